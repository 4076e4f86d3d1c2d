// `orvel battle`: the battle screen with the working collaborators. Without --script it is
// the main job: the screen fights on its own against a simulated server and the battle report
// is printed as the player reads it. With --script FILE a recorded or written session is
// replayed against a scripted server, printed as a trace (--trace) or as the calls made.
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/ids.h"
#include "battle_main.h"
#include "battle_script.h"
#include "battle_server.h"
#include "battle_trace.h"
#include "boss/battle_ui.h"
#include "client/senders.h"
#include "client/standard.h"
#include "client/widgets.h"
#include "command.h"
#include "engine/director.h"

namespace {

using client::json;
namespace bt = orvel::cli::battle;

struct Options {
    std::optional<std::string> script;
    bool trace = false, keys = false, realtime = false, summaryJson = false, hostile = false;
    std::optional<double> seconds, minutes, hours;
    std::optional<double> level;
    std::uint64_t seed = 1;
    std::string color = "auto";
};

// Whatever went to stdout must have arrived: a full disk or a closed stdout is an error.
int writeFailed() {
    std::cerr << "orvel battle: cannot write to stdout\n";
    return 1;
}

bool stdoutOpen() {
    return fcntl(STDOUT_FILENO, F_GETFL) != -1;
}

// Lays the script's player over the client that setUpClient has filled, so it must run after it: a
// key the script leaves out keeps the value already there.
void applyPlayer(const json& p, client::StandardClient& c, const Options& o) {
    auto set = [&](const char* key, double& to) {
        if (p.contains(key)) to = p[key].get<double>();
    };
    set("ulv", c.user.ulv);
    // Has to follow the line that reads ulv: with ulv 30 in the script and --level 12, 30 is
    // stored first and then replaced by 12.
    if (o.level) c.user.ulv = *o.level;  // the command line wins
    set("umid", c.user.umid);
    set("pvk", c.user.pvk);
    set("ug", c.user.ug);
    set("ujob", c.user.ujob);
    set("usex", c.user.usex);
    set("vip", c.user.vip);
    set("pvequick", c.user.pvequick);
    set("pvp", c.user.pvp);
    set("pvz", c.user.pvz);
    if (p.contains("hz")) c.user.hz = p["hz"];
    if (p.contains("senior")) c.user.senior = p["senior"];
    if (p.contains("mapid")) c.map.mapid = p["mapid"];
    if (p.contains("items")) {
        for (const auto& [id, n] : p["items"].items()) {
            c.user.userItems[*base::parseId(id)] = n.get<double>();  // checked by the reader
        }
    }
}

// ---- A scripted session ------------------------------------------------------------------

// A fault of the script that shows only as it runs (a widget it names is not there, no
// dialog is open to answer).
struct ScriptRunError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Carries out script events on a live screen. It holds references to the client and the screen, so
// both must outlive it, and one instance must serve the whole session because it remembers which
// dialogs were answered.
class Replay {
  public:
    Replay(client::StandardClient& c, boss::BattleUI& screen) : c_(c), screen_(screen) {}

    void apply(const bt::Event& e) {
        switch (e.kind) {
            case bt::Event::Kind::Call: call(e); break;
            case bt::Event::Kind::Tap: tap(e); break;
            case bt::Event::Kind::Answer: answer(e); break;
        }
    }

  private:
    void call(const bt::Event& e) {
        const json& a = e.args;
        const std::string& n = e.name;
        if (n == "startNextBattle") screen_.startNextBattle();
        else if (n == "addPvpBattle") screen_.addPvpBattle(a[0]);
        else if (n == "addPvp53Battle") screen_.addPvp53Battle(a[0]);
        else if (n == "addPkBoss") screen_.addPkBoss(a[0]);
        else if (n == "addPkJYBoss") screen_.addPkJYBoss(a[0]);
        else if (n == "addPvt") screen_.addPvt(a[0], a[1].get<std::string>());
        else if (n == "addPva") screen_.addPva(a[0], a[1].get<std::string>());
        else if (n == "addPvz") screen_.addPvz(a[0]);
        else if (n == "onDeviceActive") screen_.onDeviceActive();
        else if (n == "onNextFightAtOnce") screen_.onNextFightAtOnce();
        else if (n == "onNextWBFightAtOnce") screen_.onNextWBFightAtOnce(a[0], a[1].get<std::string>());
        else if (n == "quickBattle") screen_.quickBattle();
        else if (n == "stopAndExit") screen_.stopAndExit();
    }

    void tap(const bt::Event& e) {
        // A missing widget, or a screen without nativeUI, ends the session through ScriptRunError;
        // a widget that is there but refuses the tap gives a warning and the replay goes on.
        auto w = screen_.nativeUI ? screen_.nativeUI->seekWidgetByName(e.name) : nullptr;
        if (!w) throw ScriptRunError(e.where + ".tap: no widget named '" + e.name + "'");
        if (!w->tap()) {
            std::cerr << "orvel battle: " << e.where << ".tap: '" << e.name
                      << "' takes no touches now\n";
        }
    }

    // Presses a button of the dialog opened last that is still open.
    void answer(const bt::Event& e) {
        auto& dialogs = c_.alerts.dialogs;
        // Dialogs opened since the last answer get a false flag here; the older flags keep their
        // places, since answered_ goes by the same index as dialogs.
        answered_.resize(dialogs.size(), false);
        // Walks back over answered dialogs from the newest. With three dialogs of which the last
        // is answered, i goes from 3 to 2 and the decrement below gives index 1; if all are
        // answered or none was opened, i reaches 0.
        std::size_t i = dialogs.size();
        while (i > 0 && answered_[i - 1]) --i;
        if (i == 0) throw ScriptRunError(e.where + ".answer: no dialog is open");
        --i;
        const std::string& kind = dialogs[i].kind;
        // The two sides differ when just one of the button and the dialog is "ok". So "yes" on an
        // ok dialog and "ok" on a yes/no dialog are both refused, while "yes" and "no" pass for a
        // dialog of another kind.
        if ((e.name == "ok") != (kind == "ok")) {
            throw ScriptRunError(e.where + ".answer: the open dialog \"" + dialogs[i].title +
                                 "\" has no '" + e.name + "' button (it is " +
                                 (kind == "ok" ? "an ok" : "a yes/no") + " dialog)");
        }
        answered_[i] = true;
        if (e.name == "no") {
            // Answering no presses nothing; the closing is written to the log here, while yes and
            // ok both go through press.
            c_.log.add("AlertManager", "close", {i});
        } else {
            c_.alerts.press(i);
        }
    }

    client::StandardClient& c_;
    boss::BattleUI& screen_;
    std::vector<bool> answered_;
};

// Replays one session from start to end: reads the script, builds the client, plays the events on
// the screen, then runs on until the stop time. Returns 0, 1 when stdout failed, or 2 for a script
// fault, found either while reading or during the run.
int runScript(const Options& o) {
    bt::Script script;
    try {
        script = bt::readScript(*o.script);
    } catch (const bt::ScriptError& e) {
        std::cerr << "orvel battle: " << e.what() << "\n";
        return 2;
    }

    auto& clock = engine::Director::instance();
    clock.reset();
    client::StandardClient c;
    bt::setUpClient(c, o.keys, o.level);
    applyPlayer(script.player, c, o);
    auto sender = std::make_unique<bt::ScriptSender>(&c.log, std::move(script.replies),
                                                     std::move(script.quick));
    // Kept because the sender itself moves into the client on the next line; the end of the run
    // still needs lastAnswerAt, and the reference holds as long as the client keeps this sender.
    const bt::ScriptSender& answers = *sender;
    c.setSender(std::move(sender));

    // Calls are printed as they come, so a long session needs no memory for them.
    bool first = true;
    if (o.trace) {
        std::cout << bt::traceHeader() << '\n';
        c.log.setSink(
            [](const client::Call& call, double t) {
                if (auto line = bt::traceLine(call, t)) std::cout << *line << '\n';
            },
            false);
    } else {
        std::cout << "{\"calls\": [";
        // The separator goes before a call, not after it: the first gets a line break, later ones
        // a comma and a line break, so the array stays valid JSON even with no calls. Unlike the
        // trace, this list leaves out just ML and RTE and shows globalInfoAndFunc and edition.
        c.log.setSink(
            [&first](const client::Call& call, double) {
                if (call.who == "ML" || call.who == "RTE") return;
                std::cout << (first ? "\n  " : ",\n  ") << "{\"who\":" << bt::jsonText(call.who)
                          << ",\"what\":" << bt::jsonText(call.what)
                          << ",\"args\":" << bt::jsonText(call.args) << "}";
                first = false;
            },
            false);
    }

    int status = 0;
    json end;
    {
        boss::BattleUI screen(c.context());
        if (o.trace) screen.trace = &c.log;
        screen.create();
        if (script.autostart) screen.startNextBattle();
        clock.advance(0);
        Replay replay(c, screen);
        const double limit = o.seconds.value_or(bt::kLongestRun);
        double lastEvent = 0;
        try {
            for (const auto& e : script.events) {
                // An event at exactly the limit still runs; the first one past it ends the loop,
                // as does a failed write, since playing on would print to nowhere.
                if (e.at > limit || !std::cout) break;
                clock.advance(std::max(0.0, e.at - clock.now()));
                replay.apply(e);
                clock.advance(0);
                lastEvent = e.at;
            }
            // Until 5 s after the last event or answer; an answer handed out meanwhile
            // moves the end.
            for (;;) {
                // Worked out anew on each pass. With the last event at 12 and the last answer at
                // 14 the stop is 19; an answer handed out at 17 moves it to 22. A given --seconds
                // stays fixed, and otherwise the limit caps it.
                const double stop =
                    o.seconds ? *o.seconds
                              : std::min(std::max(lastEvent, answers.lastAnswerAt()) + 5, limit);
                if (clock.now() >= stop - 1e-9 || !std::cout) break;
                // Goes in steps of at most 60 s, so 150 s take 60, 60 and 30, and both the moving
                // stop time and the state of stdout are looked at in between.
                clock.advance(std::min(stop - clock.now(), 60.0));
            }
        } catch (const ScriptRunError& e) {
            // The fault ends the replay but not the output: the end values are still collected and
            // the JSON is closed before 2 is returned.
            std::cerr << "orvel battle: " << e.what() << "\n";
            status = 2;
        }
        end = {{"time", clock.now()}, {"battleState", screen.battleState},
               {"inChatMode", screen.inChatMode}};
        // Detached while the screen still exists, so a call logged during its destruction does not
        // reach stdout after the last line.
        c.log.setSink(nullptr, false);
    }
    clock.reset();
    if (!o.trace) {
        std::cout << "\n ],\n \"time\": " << bt::jsonText(end["time"])
                  << ", \"battleState\": " << bt::jsonText(end["battleState"])
                  << ", \"inChatMode\": " << bt::jsonText(end["inChatMode"]) << "}\n";
    }
    std::cout << std::flush;
    if (!std::cout) return writeFailed();
    return status;
}

// ---- The main job ------------------------------------------------------------------------

volatile std::sig_atomic_t interruptedFlag = 0;
extern "C" void onInterrupt(int) {
    interruptedFlag = 1;
}

int runMain(const Options& o) {
    bt::MainJob job;
    // The parser lets through at most one of the three, so their order here decides nothing; 2
    // hours become 7200, and none at all gives 600, the 10 minutes that the help shows.
    job.seconds = o.seconds ? *o.seconds
                  : o.hours ? *o.hours * 3600
                  : o.minutes ? *o.minutes * 60
                              : 600;
    job.seed = o.seed;
    job.realtime = o.realtime;
    job.keys = o.keys;
    job.level = o.level;
    job.summaryJson = o.summaryJson;
    const bool terminal = isatty(STDOUT_FILENO) == 1;
    job.color =
        bt::colorDepth(o.color, terminal, [](const char* name) { return std::getenv(name); });
    // A function and not a number, so each call asks the terminal for its present width; 0 stands
    // for a width that could not be had, as when stdout is a pipe.
    job.columns = [] {
        winsize w{};
        return ioctl(STDOUT_FILENO, TIOCGWINSZ, &w) == 0 ? std::size_t{w.ws_col} : std::size_t{0};
    };
    job.inPlace = terminal;
    job.hostile = o.hostile;
    // Ctrl-C ends the run between steps: the summary of what was played, then 130.
    struct sigaction action {};
    // The braces left sa_flags at 0, so SA_RESTART is off and a blocking system call in progress
    // returns on Ctrl-C and does not resume.
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    job.interrupted = [] { return interruptedFlag != 0; };
    const bt::RunSummary summary = bt::runMainJob(job, std::cout);
    std::cout << std::flush;
    if (!std::cout) return writeFailed();
    // Checked before the soak's result: an interrupted run returns 130 even if it saw violations.
    if (interruptedFlag) return 130;
    if (summary.soak.is_object() && !summary.soak["violations"].empty()) {
        std::cerr << "orvel battle: the soak saw " << summary.soak["violations"].size()
                  << " violation(s)\n";
        return 1;
    }
    return 0;
}

int run(const Options& o) {
    if (!stdoutOpen()) return writeFailed();
    return o.script ? runScript(o) : runMain(o);
}

orvel::cli::Register r(
    "battle", "the battle screen fights a simulated server: the report, then a summary",
    [](CLI::App& app) -> orvel::cli::Runner {
        using namespace orvel::cli;
        // Shared because the parser writes into these fields after this lambda has returned and
        // the runner reads them later still; the runner's copy of the pointer keeps the object
        // alive.
        auto o = std::make_shared<Options>();
        auto* script = app.add_option("--script", o->script,
                                      "replay this scripted session (- for standard input)")
                           ->type_name("FILE");
        auto* trace = app.add_flag("--trace", o->trace, "with --script: the trace, as JSON Lines")
                          ->needs(script);
        app.add_flag("--keys", o->keys, "language keys in place of texts");
        auto* secs =
            app.add_option("--seconds", o->seconds,
                           "virtual seconds to run (of a script: until 5 s after its last event)")
                ->type_name("N")
                ->transform(numberWithin(0, bt::kLongestRun));
        auto* mins = app.add_option("--minutes", o->minutes, "virtual minutes to run")
                         ->type_name("M")
                         ->transform(numberWithin(0, bt::kLongestRun / 60))
                         ->default_str("10")
                         ->excludes(secs, script);
        app.add_option("--hours", o->hours, "virtual hours to run")
            ->type_name("H")
            ->transform(numberWithin(0, bt::kLongestRun / 3600))
            ->excludes(secs, mins, script);
        app.add_option("--level", o->level, "the player's level (wins over a script's ulv)")
            ->type_name("N")
            ->transform(wholeWithin(0, 9999))
            ->default_str("10");
        app.add_option("--seed", o->seed,
                       "the simulated server's seed: the same seed, the same run")
            ->type_name("N")
            ->transform(unsignedNumber())
            ->capture_default_str()
            ->excludes(script);
        app.add_flag("--realtime", o->realtime, "pace the run to the wall clock")->excludes(script);
        app.add_flag("--hostile", o->hostile, "the soak: a misbehaving server and client, watched")
            ->excludes(script);
        app.add_option("--color", o->color, "colours: auto (on a terminal), always or never")
            ->type_name("WHEN")
            ->check(oneOf({"auto", "always", "never"}))
            ->capture_default_str()
            ->excludes(script);
        app.add_flag("--summary-json", o->summaryJson, "print only the summary, as JSON")
            ->excludes(script, trace);
        app.footer(
            "One of --seconds, --minutes and --hours; a script excludes the main job's options.\n"
            "Colours follow NO_COLOR, CLICOLOR_FORCE and TERM=dumb; 24-bit where COLORTERM is "
            "truecolor or 24bit. Ctrl-C ends the run with its summary (exit status 130). The "
            "script and trace formats: cli/BATTLE.md.\n");
        return [o] { return run(*o); };
    });

}  // namespace
