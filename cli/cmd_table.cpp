// `orvel table SUBJECT [--set auto|auto2] [--table T] [--id N | --pos N]`
// Prints design-table content as JSON: without --table the root entries and their kinds;
// with --table the whole table (or index, or other entry); with --id or --pos one row.
// Numbers are written without loss: whole numbers as integers, others in shortest round-trip
// form. Unknown subject, table, position or id: a message on stderr and exit status 2.
#include <fmt/format.h>

#include <filesystem>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>

#include "command.h"
#include "designtables/designtables.h"
#include "designtables/json.h"

namespace dt = orvel::designtables;

namespace {

using dt::to_json;

// Asks the file for a table or an index of this key before looking at the value, whose kind would
// tell only how the entry is stored. Containers are described by their size alone, numbers and
// texts with their value, so the listing of a large file stays short.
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

// The subjects of a set: its files and, for the variant set, the base set's too.
std::string subjects(const std::filesystem::path& skin, dt::TableSet set) {
    // A sorted set, so a subject present in both folders, or met twice because the base set was
    // asked for, is named once.
    std::set<std::string> names;
    for (const dt::TableSet s : {dt::TableSet::Base, set}) {
        std::error_code ec;
        // With an error code given, a folder that is not there yields an empty range and no
        // exception, so a set without files ends as "none".
        for (const auto& e : std::filesystem::directory_iterator(skin / dt::set_folder(s), ec)) {
            if (e.path().extension() == ".json") names.insert(e.path().stem().string());
        }
    }
    std::string out;
    for (const auto& n : names) out += (out.empty() ? "" : ", ") + n;
    return out.empty() ? "none" : out;
}

// The tables of a file, then its other entries.
std::string entries(const dt::DesignTableFile& file) {
    std::string tables, others;
    for (const dt::Member& m : file.root().as_map()) {
        std::string& to = file.find_table(m.key) ? tables : others;
        to += (to.empty() ? "" : ", ") + std::string(m.key);
    }
    return fmt::format("its tables are {}{}", tables.empty() ? "none" : tables,
                       others.empty() ? "" : "; its other entries " + others);
}

struct Options {
    std::string subject, set = "auto", table;
    std::optional<std::int64_t> id, pos;
};

// Picks one of four outputs: the list of root entries, a whole table, one row of it, or another
// entry as it stands. A wrong choice by the user is thrown as a UsageError, mostly with the valid
// names added; a file that fails to load prints its error and returns 1.
int run(const Options& o) {
    if (o.subject.empty()) {
        throw orvel::cli::UsageError("a subject is needed: " +
                                     subjects(orvel::cli::skinDir(), dt::TableSet::Base));
    }
    // The result is taken as present without a test: the parser lets only auto and auto2 through,
    // and the default is auto.
    const dt::TableSet set = *dt::set_from_folder(o.set);
    const std::filesystem::path skin = orvel::cli::skinDir();
    dt::DesignTableStore store(skin, set);
    std::shared_ptr<const dt::DesignTableFile> file;
    try {
        file = store.open(o.subject);
    } catch (const dt::LookupError& e) {
        throw orvel::cli::UsageError(std::string(e.what()) + "; the subjects are " +
                                     subjects(skin, set));
    } catch (const dt::DesignTableError& e) {
        std::cerr << "orvel table: " << e.what() << "\n";
        return 1;
    }

    nlohmann::json out;
    if (o.table.empty()) {
        // Made an object first, since a default JSON value would print as null for a file with an
        // empty root.
        out = nlohmann::json::object();
        for (const dt::Member& m : file->root().as_map())
            out[std::string(m.key)] = entry_kind(*file, m);
    } else if (const dt::Table* t = file->find_table(o.table)) {
        try {
            // The id is looked at first, but the parser refuses --id together with --pos, so the
            // order decides nothing. With neither, the table is printed from its root entry.
            out = o.id    ? to_json(t->by_id(*o.id))
                  : o.pos ? to_json(t->at(*o.pos))
                          : to_json(*file->root().find(o.table));
        } catch (const dt::LookupError& e) {
            throw orvel::cli::UsageError(e.what());
        }
    } else if (const dt::Value* entry = file->root().find(o.table)) {
        // An index, a list or a single value is printed whole, so a row selector is refused here
        // and not silently dropped.
        if (o.id || o.pos) {
            throw orvel::cli::UsageError(o.table +
                                         " is no design table: --id and --pos select "
                                         "rows of a table; " +
                                         entries(*file));
        }
        out = to_json(*entry);
    } else {
        throw orvel::cli::UsageError(
            fmt::format("{}: no entry \"{}\"; {}", file->source(), o.table, entries(*file)));
    }
    std::cout << out.dump(2) << "\n";
    return orvel::cli::flushStdout("table") ? 0 : 1;
}

orvel::cli::Register r(
    "table", "a design-table file's entries, a table, an index or one row as JSON",
    [](CLI::App& app) -> orvel::cli::Runner {
        // The parser writes into this object and the returned runner reads it afterwards; the
        // runner's copy of the pointer keeps it alive once this lambda has returned.
        auto o = std::make_shared<Options>();
        app.add_option("SUBJECT", o->subject, "the design-table subject, e.g. pve or hero")
            ->type_name("");
        app.add_option("--set", o->set, "the table set: auto (base) or auto2 (variant)")
            ->type_name("SET")
            ->check(orvel::cli::oneOf({"auto", "auto2"}))
            ->capture_default_str();
        auto* table = app.add_option("--table", o->table, "print this table (or other entry)")
                          ->type_name("T");
        // Needing the table option refuses a row selector on its own, so run may ignore id and pos
        // while it lists the root. The transform accepts 1e2 and passes it on as 100.
        auto* id = app.add_option("--id", o->id, "only the row of this id (needs --table)")
                       ->type_name("N")
                       ->transform(orvel::cli::wholeNumber())
                       ->needs(table);
        app.add_option("--pos", o->pos,
                       "only the row at this position, from 0 (needs --table; not with --id)")
            ->type_name("N")
            ->transform(orvel::cli::wholeNumber())
            ->needs(table)
            ->excludes(id);
        app.footer("ORVEL_SKIN=DIR reads another skin folder (DIR/auto, DIR/auto2).\n");
        return [o] { return run(*o); };
    });

}  // namespace
