// The `orvel` program: one CLI11 app with a subcommand per cmd_*.cpp, one help and version,
// and every usage error as one line in our words ending with "try --help" (exit status 2).
#include <CLI/CLI.hpp>
#include <algorithm>
#include <exception>
#include <iostream>
#include <map>
#include <memory>
#include <set>

#include "command.h"
#include "engine/resources.h"

#ifndef ORVEL_VERSION
#define ORVEL_VERSION "0"
#endif

namespace {

using orvel::cli::commands;

// The registry's map yields the names sorted; "help" closes the list by hand because main handles
// it without registering it.
std::string commandNames() {
    std::string names;
    for (const auto& [name, info] : commands()) names += name + ", ";
    return names + "help";
}

// "orvel table: MESSAGE (try --help)", exit status 2.
int usageError(const std::string& command, const std::string& message) {
    // An empty command stands for the program itself, so the hint becomes "(try orvel --help)"
    // instead of "(try orvel table --help)".
    std::cerr << "orvel" << (command.empty() ? "" : " " + command) << ": " << message << " (try "
              << (command.empty() ? "orvel" : "orvel " + command) << " --help)\n";
    return 2;
}

// What follows "...: " in a library message.
std::string after(const std::string& text, const std::string& mark) {
    const auto at = text.find(mark);
    // Without the mark the whole text comes back, so a message worded differently is still shown.
    return at == std::string::npos ? text : text.substr(at + mark.size());
}

// A parse error in our words.
std::string ourWords(const CLI::ParseError& e) {
    const std::string what = e.what();
    // The null pointer passed in only carries the type to test for; it is not dereferenced. The
    // cast looks at the exception's real class behind the base reference.
    auto is = [&e](auto* type) {
        return dynamic_cast<const std::remove_pointer_t<decltype(type)>*>(&e) != nullptr;
    };
    if (is((CLI::ExtrasError*)nullptr)) {
        // The arguments left over; the library lists them last first.
        std::vector<std::string> options, stray;
        std::string rest = after(what, ": ");
        std::size_t start = 0;
        while (start < rest.size()) {
            std::size_t end = rest.find(' ', start);
            if (end == std::string::npos) end = rest.size();
            const std::string a = rest.substr(start, end - start);
            // A lone "-" counts as a stray argument, not as an option.
            if (!a.empty()) (a.size() > 1 && a[0] == '-' ? options : stray).push_back(a);
            start = end + 1;
        }
        std::reverse(options.begin(), options.end());
        std::reverse(stray.begin(), stray.end());
        auto list = [](const std::vector<std::string>& v) {
            std::string out;
            for (const auto& a : v) out += (out.empty() ? "'" : ", '") + a + "'";
            return out;
        };
        // Unknown options hide the stray arguments: in "--foo 3" the 3 is probably the value meant
        // for --foo, so only '--foo' is named.
        if (!options.empty()) {
            return (options.size() == 1 ? "unknown option " : "unknown options ") + list(options);
        }
        return (stray.size() == 1 ? "a stray argument " : "stray arguments ") + list(stray);
    }
    if (is((CLI::ExcludesError*)nullptr)) {
        // "--minutes excludes --seconds"
        const auto at = what.find(" excludes ");
        if (at != std::string::npos) {
            // 10 is the length of " excludes " with both its spaces, as it is of " requires "
            // below. The example becomes "--minutes and --seconds exclude each other".
            return what.substr(0, at) + " and " + what.substr(at + 10) + " exclude each other";
        }
    }
    if (is((CLI::RequiresError*)nullptr)) {
        const auto at = what.find(" requires ");
        if (at != std::string::npos) {
            return what.substr(0, at) + " needs " + what.substr(at + 10);
        }
    }
    if (is((CLI::ArgumentMismatch*)nullptr)) {
        // The name ends at the first colon or space, whichever comes first: "--id: ..." gives
        // "--id".
        const std::string name = what.substr(0, what.find_first_of(": "));
        if (what.find("flag") != std::string::npos) return name + " takes no value";
        return name + " needs a value";
    }
    if (is((CLI::ValidationError*)nullptr)) return what;  // our validators' own words
    if (is((CLI::ConversionError*)nullptr)) return "a value cannot be read: " + after(what, ": ");
    // Any other kind, or a message without the expected mark, keeps the library's wording.
    return what;
}

// Help as "  --minutes M    virtual minutes to run (default 10)": the value's name and the
// default, without the library's type names and lists of exclusions.
class Help : public CLI::Formatter {
  public:
    std::string make_option_opts(const CLI::Option* opt) const override {
        // A type size of 0 marks a flag, which takes no value and so shows no value name.
        if (opt->get_type_size() == 0 || opt->get_type_name().empty()) return {};
        return " " + opt->get_type_name();
    }
    std::string make_option_desc(const CLI::Option* opt) const override {
        std::string d = opt->get_description();
        if (!opt->get_default_str().empty()) d += " (default " + opt->get_default_str() + ")";
        return d;
    }
};

// The same single option twice ("table --id 1 --id 2") is refused rather than one taken.
std::string repeatedOption(CLI::App& sub, const std::vector<std::string>& args) {
    // Counted by option rather than by spelling, so a short and a long name of the same option add
    // up.
    std::map<const CLI::Option*, int> seen;
    for (const auto& a : args) {
        // What follows "--" is positional, even if it starts with a dash.
        if (a == "--") break;
        if (a.size() < 2 || a[0] != '-') continue;
        // Cutting at "=" makes "--id=1 --id 2" count as two uses of --id.
        const std::string name = a.substr(0, a.find('='));
        const CLI::Option* o = sub.get_option_no_throw(name);
        // A dashed text that names no option, such as a negative number, is passed over here and
        // left to the parser. Help may be repeated.
        if (o == nullptr || o == sub.get_help_ptr()) continue;
        if (++seen[o] == 2) return o->get_name() + " is given more than once";
    }
    return {};
}

}  // namespace

int main(int argc, char** argv) {
    // The packaged resources: from the environment, the installed data or the source tree.
    engine::Resources::instance().setRoot(orvel::cli::resDir().string());

    CLI::App app{
        "The core of the phone game client, run headless: data-model trees, design "
        "tables, scene modules and the battle screen.",
        "orvel"};
    app.set_version_flag("--version", std::string("orvel ") + ORVEL_VERSION, "print the version");
    app.set_help_flag("-h,--help", "print this help (and `orvel COMMAND --help` for a command's)");
    app.footer("Commands: " + commandNames() +
               ". `orvel help COMMAND` is `orvel COMMAND --help`.\n");
    // This and the formatter must be set before the subcommands are added: add_subcommand copies
    // both from the parent on creation, so a later change would not reach them.
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::Throw);
    auto help = std::make_shared<Help>();
    help->column_width(26);
    app.formatter(help);

    std::map<std::string, orvel::cli::Runner> runners;
    std::map<std::string, CLI::App*> subs;
    for (const auto& [name, info] : commands()) {
        CLI::App* sub = app.add_subcommand(name, info.description);
        sub->set_help_flag("-h,--help", "print this help");
        // Clears the footer inherited from the program, which lists all the commands.
        sub->footer("");
        // Setup runs for every command on each start, whichever one is asked for; only the
        // returned runner waits until parsing has filled the options.
        runners[name] = info.setup(*sub);
        subs[name] = sub;
    }

    std::vector<std::string> args(argv + 1, argv + argc);
    // `orvel help [COMMAND]`.
    if (!args.empty() && args[0] == "help") {
        if (args.size() > 2) return usageError("help", "one command at most");
        if (args.size() == 2) {
            auto it = subs.find(args[1]);
            if (it == subs.end()) {
                return usageError(
                    "", "no command '" + args[1] + "'; the commands are " + commandNames());
            }
            // The prefix makes the usage line read "orvel COMMAND" rather than the command's name
            // alone.
            std::cout << it->second->help("orvel");
        } else {
            std::cout << app.help();
        }
        return orvel::cli::flushStdout("help") ? 0 : 1;
    }
    if (args.empty()) return usageError("", "a command is needed: " + commandNames());
    const std::string& first = args[0];
    // An empty first argument is refused here too, as first[0] is then the terminating zero. Texts
    // with a leading dash go on to the parser, which handles --version and --help.
    if (first[0] != '-' && !subs.count(first)) {
        return usageError("", "no command '" + first + "'; the commands are " + commandNames());
    }
    std::string command;
    // The command stays empty when an option comes first, and errors are then reported for the
    // program as a whole.
    if (subs.count(first)) {
        command = first;
        // Repeats have to be caught before parsing: the library reports them as an
        // ArgumentMismatch, which ourWords would turn into "needs a value".
        const std::string repeated =
            repeatedOption(*subs[command], std::vector<std::string>(args.begin() + 1, args.end()));
        if (!repeated.empty()) return usageError(command, repeated);
    }

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        std::cout << app.help();  // the subcommand's own when one was named
        return orvel::cli::flushStdout(command.empty() ? "--help" : command) ? 0 : 1;
    } catch (const CLI::CallForVersion& e) {
        std::cout << e.what() << "\n";
        return orvel::cli::flushStdout("--version") ? 0 : 1;
    } catch (const CLI::ParseError& e) {
        // The help and version exceptions are ParseErrors as well, so this handler has to come
        // after theirs; otherwise --help would end with status 2.
        return usageError(command, ourWords(e));
    }
    // Parsing can succeed without a command when the first argument starts with a dash. Going on
    // would make runners[command] insert an empty function, and calling that throws.
    if (command.empty()) return usageError("", "a command is needed: " + commandNames());
    try {
        return runners[command]();
    } catch (const orvel::cli::UsageError& e) {
        // UsageError is itself a std::exception, so it is caught first to get status 2 and the
        // help hint.
        return usageError(command, e.what());
    } catch (const std::exception& e) {
        // A failure while running is not a usage mistake: it gets status 1 and no hint.
        std::cerr << "orvel " << command << ": " << e.what() << "\n";
        return 1;
    }
}
