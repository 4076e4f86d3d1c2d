#include "client/collaborators.h"

#include <fmt/format.h>

#include <stdexcept>

#include "base/ids.h"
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
}  // namespace

// `take`: the document is the caller's to give up (load(json&&)), so rows are moved out of it.
void ConfigTables::fill(const json& tables, bool take) {
    if (!tables.is_object()) throw std::runtime_error("configuration tables: not an object");
    // Fill a copy, so a malformed document changes nothing.
    ConfigTables next = *this;
    std::pair<const char*, Table*> named[] = {
        {"cfg_map", &next.cfg_map},
        {"cfg_vip", &next.cfg_vip},
        {"cfg_skill", &next.cfg_skill},
        {"cfg_item", &next.cfg_item},
        {"cfg_buff_senior", &next.cfg_buff_senior},
        {"cfg_buff", &next.cfg_buff},
    };
    for (auto [name, table] : named) {
        auto it = tables.find(name);
        if (it == tables.end()) continue;
        if (!it->is_object()) {
            throw std::runtime_error(fmt::format("configuration table {}: not an object", name));
        }
        Table loaded;
        for (const auto& [key, value] : it->get_ref<const json::object_t&>()) {
            // One spelling per row: "01" or "+1" beside "1" would drop a row unseen.
            const auto id = base::parseId(key);
            if (!id) {
                throw std::runtime_error(
                    fmt::format("configuration table {}: row key {} is no id (a plain decimal "
                                "whole number)",
                                name, shownKey(key)));
            }
            // Rows are kept (copied from a document not given up): a row nested past the bound
            // would take the stack with it.
            if (!withinDepth(value)) {
                throw DepthError(
                    fmt::format("configuration table {}: row {}: nested deeper than {} levels",
                                name, shownKey(key), kMaxJsonDepth));
            }
            loaded[*id] = take ? std::move(const_cast<json&>(value)) : value;
        }
        *table = std::move(loaded);
    }
    *this = std::move(next);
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
