// orvel table SUBJECT [--set auto|auto2] [--table T] [--id N | --pos N]
//
// Prints design-table content as JSON: without --table the root entries and their kinds;
// with --table the whole table (or index, or other entry); with --id or --pos one row.
// Numbers are written without loss: whole numbers as integers, others in shortest round-trip
// form. Unknown subject, table, position or id: a message on stderr and exit status 2.
#include <charconv>
#include <cstdlib>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>

#include "command.h"
#include "designtables/designtables.h"
#include "designtables/json.h"

namespace dt = orvel::designtables;

namespace {

constexpr const char* kUsage = "table SUBJECT [--set auto|auto2] [--table T] [--id N | --pos N]";

int usage_error(const std::string& what) {
    std::cerr << "orvel table: " << what << "\nusage: orvel " << kUsage << "\n";
    return 2;
}
int not_found(const std::string& what) {
    std::cerr << "orvel table: " << what << "\n";
    return 2;
}

using dt::to_json;

nlohmann::json entry_kind(const dt::DesignTableFile& file, const dt::Member& m) {
    if (const dt::Table* t = file.find_table(m.key))
        return {{"kind", "table"}, {"rows", t->size()}};
    if (const dt::Index* ix = file.find_index(m.key))
        return {{"kind", "index"}, {"entries", ix->size()}};
    switch (m.value.kind()) {
        case dt::Value::Kind::Map:
            return {{"kind", "map"}, {"entries", m.value.size()}};
        case dt::Value::Kind::List:
            return {{"kind", "list"}, {"items", m.value.size()}};
        case dt::Value::Kind::Number:
            return {{"kind", "number"}, {"value", to_json(m.value)}};
        case dt::Value::Kind::Text:
            return {{"kind", "text"}, {"value", to_json(m.value)}};
    }
    return nullptr;
}

std::optional<std::int64_t> parse_int(const std::string& s) {
    std::int64_t v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return v;
}

int run(const std::vector<std::string>& args) {
    std::optional<std::string> subject, table;
    std::optional<std::int64_t> id, pos;
    dt::TableSet set = dt::TableSet::Base;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--set" || a == "--table" || a == "--id" || a == "--pos") {
            if (i + 1 >= args.size()) return usage_error(a + " needs a value");
            const std::string& v = args[++i];
            if (a == "--set") {
                auto s = dt::set_from_folder(v);
                if (!s) return usage_error("--set takes auto or auto2, not '" + v + "'");
                set = *s;
            } else if (a == "--table") {
                table = v;
            } else {
                auto n = parse_int(v);
                if (!n) return usage_error(a + " takes a whole number, not '" + v + "'");
                (a == "--id" ? id : pos) = n;
            }
        } else if (!a.empty() && a[0] == '-') {
            return usage_error("unknown option '" + a + "'");
        } else if (subject) {
            return usage_error("one subject only");
        } else {
            subject = a;
        }
    }
    if (!subject) return usage_error("a subject is needed");
    if (id && pos) return usage_error("--id and --pos exclude each other");
    if ((id || pos) && !table) return usage_error("--id and --pos need --table");

    const char* env = std::getenv("ORVEL_SKIN");
    dt::DesignTableStore store(env != nullptr && *env != '\0' ? env : ORVEL_SKIN_DIR, set);
    std::shared_ptr<const dt::DesignTableFile> file;
    try {
        file = store.open(*subject);
    } catch (const dt::LookupError& e) {
        return not_found(e.what());
    } catch (const dt::DesignTableError& e) {
        std::cerr << "orvel table: " << e.what() << "\n";
        return 1;
    }

    nlohmann::json out;
    if (!table) {
        out = nlohmann::json::object();
        for (const dt::Member& m : file->root().as_map())
            out[std::string(m.key)] = entry_kind(*file, m);
    } else if (const dt::Table* t = file->find_table(*table)) {
        try {
            out = id    ? to_json(t->by_id(*id))
                  : pos ? to_json(t->at(*pos))
                        : to_json(*file->root().find(*table));
        } catch (const dt::LookupError& e) {
            return not_found(e.what());
        }
    } else if (const dt::Value* entry = file->root().find(*table)) {
        if (id || pos)
            return not_found(*table + " is no design table: --id and --pos select rows of a table");
        out = to_json(*entry);
    } else {
        return not_found(std::string(file->source()) + ": no entry \"" + *table + "\"");
    }
    std::cout << out.dump(2) << "\n" << std::flush;
    if (!std::cout) {
        // A short write (full disk) must not pass for the whole table.
        std::cerr << "orvel table: cannot write the output to stdout\n";
        return 1;
    }
    return 0;
}

orvel::cli::Register r("table", kUsage, run);

}  // namespace
