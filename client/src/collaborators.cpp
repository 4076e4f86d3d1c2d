#include "client/collaborators.h"

#include <fmt/format.h>

#include <exception>
#include <optional>
#include <span>
#include <stdexcept>

#include "base/ids.h"
#include "base/json_reader.h"
#include "base/utf8.h"
#include "client/json_depth.h"

namespace client {

json* ConfigTables::row(Table& table, std::int64_t id) {
    auto it = table.find(id);
    return it == table.end() ? nullptr : &it->second;
}

const json* ConfigTables::row(const Table& table, std::int64_t id) {
    auto it = table.find(id);
    return it == table.end() ? nullptr : &it->second;
}

namespace {
// A row key as a message quotes it: a long one by its start.
std::string shownKey(const std::string& key) {
    constexpr std::size_t kShown = 40;
    if (key.size() <= kShown) return "'" + key + "'";
    return fmt::format("'{}...' ({} bytes)", base::utf8::cut(key, kShown), key.size());
}

// A table as the document names it, and what the client reads of each of its rows: the
// fields of a map, or (no fields) the first two elements of a list.
struct TableKind {
    const char* name;
    ConfigTables::Table ConfigTables::*table;
    std::vector<const char*> fields;
};
const std::vector<TableKind>& tableKinds() {
    static const std::vector<TableKind> kinds = {
        {"cfg_map", &ConfigTables::cfg_map, {"mid", "mname"}},
        {"cfg_vip", &ConfigTables::cfg_vip, {"quickpve"}},
        {"cfg_skill", &ConfigTables::cfg_skill, {"sname"}},
        {"cfg_item", &ConfigTables::cfg_item, {"name"}},
        {"cfg_buff_senior", &ConfigTables::cfg_buff_senior, {"bname", "debuff"}},
        {"cfg_buff", &ConfigTables::cfg_buff, {}},
    };
    return kinds;
}

// What is kept of a row: the fields read, each taken out of a row given up or copied.
json kept(const TableKind& kind, json& row, bool take) {
    auto keep = [take](json& v) { return take ? std::move(v) : v; };
    if (kind.fields.empty()) {
        if (!row.is_array()) return json();
        json out = json::array();
        for (std::size_t i = 0; i < 2 && i < row.size(); ++i) out.push_back(keep(row[i]));
        return out;
    }
    if (!row.is_object()) return json();
    json out = json::object();
    for (const char* f : kind.fields) {
        if (auto it = row.find(f); it != row.end()) out[f] = keep(*it);
    }
    return out;
}

// The rows of one table as they are read, or its first faulty row in the order of the keys.
struct TableRows {
    ConfigTables::Table rows;
    std::string faultKey;
    std::exception_ptr fault;

    void add(const TableKind& kind, const std::string& key, json& value, bool take) {
        try {
            // One spelling per row: "01" or "+1" beside "1" would drop a row unseen.
            const auto id = base::parseId(key);
            if (!id) {
                throw std::runtime_error(
                    fmt::format("configuration table {}: row key {} is no id (a plain decimal "
                                "whole number)",
                                kind.name, shownKey(key)));
            }
            // Rows are kept (copied from a document not given up): a row nested past the bound
            // would take the stack with it.
            if (!withinDepth(value)) {
                throw DepthError(
                    fmt::format("configuration table {}: row {}: nested deeper than {} levels",
                                kind.name, shownKey(key), kMaxJsonDepth));
            }
            if (!fault) rows[*id] = kept(kind, value, take);
        } catch (const std::runtime_error&) {
            if (!fault || key < faultKey) {
                faultKey = key;
                fault = std::current_exception();
                rows.clear();
            }
        }
    }
};

// Puts the rows read into `tables` once every check holds, in the order the tables are named:
// `doc` is the document with the rows left out, `read` what came of each table.
void apply(ConfigTables& tables, const json& doc, std::vector<TableRows>& read) {
    if (!doc.is_object()) throw std::runtime_error("configuration tables: not an object");
    // Fill a copy, so a malformed document changes nothing.
    ConfigTables next = tables;
    const auto& kinds = tableKinds();
    for (std::size_t k = 0; k < kinds.size(); ++k) {
        auto it = doc.find(kinds[k].name);
        if (it == doc.end()) continue;
        if (!it->is_object()) {
            throw std::runtime_error(
                fmt::format("configuration table {}: not an object", kinds[k].name));
        }
        if (read[k].fault) std::rethrow_exception(read[k].fault);
        next.*kinds[k].table = std::move(read[k].rows);
    }
    tables = std::move(next);
}

// Takes each row of a table as the reader hands it over.
class RowTaker : public base::JsonTaker {
  public:
    std::vector<TableRows> read = std::vector<TableRows>(tableKinds().size());

    void open(std::span<const base::JsonStep> path) override {
        // A table given twice: the last one counts.
        if (auto k = kindAt(path)) read[*k] = {};
    }
    bool take(std::span<const base::JsonStep> path, json& value) override {
        const auto k = kindAt(path);
        if (!k || !path[1].member) return false;  // not a row of a table
        read[*k].add(tableKinds()[*k], std::string(path[1].key), value, true);
        return true;
    }

  private:
    static std::optional<std::size_t> kindAt(std::span<const base::JsonStep> path) {
        if (!path[0].member) return std::nullopt;
        const auto& kinds = tableKinds();
        for (std::size_t k = 0; k < kinds.size(); ++k) {
            if (path[0].key == kinds[k].name) return k;
        }
        return std::nullopt;
    }
};
}  // namespace

// `take`: the document is the caller's to give up (load(json&&)), so rows are moved out of it.
void ConfigTables::fill(const json& tables, bool take) {
    std::vector<TableRows> read(tableKinds().size());
    if (tables.is_object()) {
        const auto& kinds = tableKinds();
        for (std::size_t k = 0; k < kinds.size(); ++k) {
            auto it = tables.find(kinds[k].name);
            if (it == tables.end() || !it->is_object()) continue;
            for (const auto& [key, value] : it->get_ref<const json::object_t&>()) {
                read[k].add(kinds[k], key, const_cast<json&>(value), take);
            }
        }
    }
    apply(*this, tables, read);
}

json ConfigTables::loadText(std::string_view text, std::string_view source, std::size_t largest) {
    RowTaker taker;
    json rest = base::readJson(text, source, largest, 2, taker);
    apply(*this, rest, taker.read);
    return rest;
}

bool ServerSwitches::isSet(const std::string& name) const {
    const json& v = field(values, name);
    return !v.is_null() && v != json(false);
}

void Context::check() const {
    std::pair<const void*, const char*> parts[] = {
        {User, "User"},
        {ConfigData, "ConfigData"},
        {ConfigServer, "ConfigServer"},
        {commands, "sendCommand"},
        {language, "ML"},
        {richText, "RTE"},
        {GameUI, "GameUI"},
        {AlertManager, "AlertManager"},
        {DialogManager, "DialogManager"},
        {MessageManager, "MessageManager"},
        {UICommon, "UICommon"},
        {globalInfoAndFunc, "globalInfoAndFunc"},
        {Map, "Map"},
        {MainUI, "MainUI"},
        {BagUI, "BagUI"},
        {PvpUI, "PvpUI"},
        {HeroCall, "HeroCall"},
        {UI_Chat, "UI/Chat"},
        {UI_BattleStatistics, "UI/BattleStatistics"},
        {UI_Dialog_BattleSet, "UI/Dialog/BattleSet"},
        {UI_BattleOffline, "UI/BattleOffline"},
        {UI_Dialog_WorldBossBattleMask, "UI/Dialog/WorldBossBattleMask"},
        {edition, "edition"},
        {errors, "error reporter"},
        {analytics, "analytics"},
    };
    for (auto [p, name] : parts) {
        if (!p) throw std::logic_error(fmt::format("client context: {} is not set", name));
    }
}

}  // namespace client
