// Loading what the simulated server knows of the game, and reading rewards back.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <stdexcept>

#include "base/ids.h"
#include "base/utf8.h"
#include "client/values.h"
#include "designtables/designtables.h"
#include "designtables/json.h"
#include "engine/resources.h"
#include "sim/game_server.h"

#ifndef ORVEL_SKIN_DIR
// A relative path, so without a definition from the build the directory is looked up from where
// the process was started.
#define ORVEL_SKIN_DIR "skin"
#endif

namespace sim {

using client::at1;
using client::field;
using client::toint;
using client::tonum;
namespace dt = orvel::designtables;

namespace {

// Throws for a missing table as well as for one that is not a map, so the loops in load can take
// keys and values without checking.
const json& table(const json& tables, const char* name) {
    const json& t = field(tables, name);
    if (!t.is_object()) throw std::runtime_error(fmt::format("the tables have no {}", name));
    return t;
}

// Keys as the screen reads them: "0101" or "+101" names no skill there, so none here either.
std::int64_t idOf(const std::string& key) {
    // A bad key stops the load instead of being skipped. The message shows only a shortened key,
    // however long the real one is.
    if (auto id = base::parseId(key)) return *id;
    throw std::runtime_error(fmt::format("the table key \"{}\" is no id",
                                         base::utf8::cut(key, 40)));
}

}  // namespace

// Fills a local World and returns it only at the end, so an exception leaves no half-loaded one
// behind. Stages, bosses, skills, items, buffs and maps are required tables; only the level curve
// may be absent.
World World::load(const std::filesystem::path& skinDir, const json& clientTables,
                  const json& skillCfg) {
    World w;
    dt::DesignTableStore store(skinDir);
    auto pve = store.open("pve");
    // Keeps the opened table file alive with the world, which matters because each stage is given
    // rwd as a pointer to a value in its rows.
    w.pve = pve;
    for (const dt::Row& row : pve->table("smallPve").rows()) {
        const dt::Value* bmap = row.find("bmap");
        const dt::Value* name = row.find("name");
        const dt::Value* army = row.find("army");
        const dt::Value* ep1 = row.find("ep1");
        const dt::Value* rwd = row.find("rwd");
        // rwd is left out of this check because a stage may have none; its pointer is then null.
        if (!bmap || !bmap->whole() || !name || !army || !ep1) {
            throw std::runtime_error("a smallPve row lacks bmap, name, army or ep1");
        }
        // Rows with the same bmap add up to one list, in table order.
        w.stages[*bmap->whole()].push_back(
            Stage{std::string(name->as_text()), army->as_number(), ep1->as_number(), rwd});
    }
    // A "pve" fight is made against the stages of its map, or of the first map without any.
    if (w.stages.empty()) throw std::runtime_error("smallPve has no row");
    for (const dt::Row& row : pve->table("bigPve").rows()) {
        const dt::Value* id = row.find("id");
        const dt::Value* boss = row.find("bossname");
        const dt::Value* hp = row.find("hp");
        if (!id || !id->whole() || !boss || !hp) {
            throw std::runtime_error("a bigPve row lacks id, bossname or hp");
        }
        // If two rows share an id, the later one replaces the earlier.
        w.bosses[*id->whole()] = Boss{std::string(boss->as_text()), hp->as_number()};
    }

    const json& skills = table(clientTables, "cfg_skill");
    if (!skillCfg.is_object()) throw std::runtime_error("the skill configuration is no map");
    // Joins the ids of both sources, so a skill named in either is loaded once, and the skills end
    // up in ascending id order.
    std::set<std::int64_t> ids;
    for (const auto& [k, v] : skills.items()) ids.insert(idOf(k));
    for (const auto& [k, v] : skillCfg.items()) ids.insert(idOf(k));
    for (std::int64_t id : ids) {
        // These three ids are never put into the skill list, even when both sources hold them.
        if (id == 1 || id == 11 || id == 12) continue;
        Skill s{id, "", false};
        // Turning the id back into text finds the original key only because idOf refuses other
        // spellings of the same number.
        const std::string key = std::to_string(id);
        // A skill known only to the configuration has no row here and keeps an empty name.
        if (const json& row = field(skills, key); row.is_object()) {
            s.name = field(row, "sname").is_string() ? field(row, "sname").get<std::string>() : "";
        }
        s.ranged = tonum(field(field(skillCfg, key), "lr")) == 1;
        w.skills.push_back(std::move(s));
    }
    for (const auto& [k, v] : table(clientTables, "cfg_item").items()) {
        const json& name = field(v, "name");
        // An item whose name is not text is still recorded, with an empty name, so its id remains
        // known.
        w.items[idOf(k)] = name.is_string() ? name.get<std::string>() : "";
    }
    for (const auto& [k, v] : table(clientTables, "cfg_buff").items()) w.buffs.push_back(idOf(k));
    // Keys are text, and text order would put "10" before "2"; sorting afterwards gives numeric
    // order.
    std::sort(w.buffs.begin(), w.buffs.end());
    // The level curve, where the tables hold one.
    std::shared_ptr<const dt::DesignTableFile> player;
    // Only a failed lookup is tolerated. Any other error from opening the file still ends the
    // load. Without a curve, levelExp stays empty and levelReached returns the level it was given.
    try {
        player = store.open("player");
    } catch (const dt::LookupError&) {
    }
    if (player) {
        if (const dt::Table* curve = player->find_table("playerLevel")) {
            for (const dt::Row& row : curve->rows()) {
                const dt::Value* id = row.find("id");
                const dt::Value* exp = row.find("exp");
                if (!id || !id->whole() || !exp) {
                    throw std::runtime_error("a playerLevel row lacks id or exp");
                }
                w.levelExp[*id->whole()] = exp->as_number();
            }
        }
    }
    w.mapCount = static_cast<int>(table(clientTables, "cfg_map").size());
    if (w.mapCount < 1) throw std::runtime_error("cfg_map has no row");
    return w;
}

// Climbs one level at a time while exp meets the threshold of the current level. Nothing is
// subtracted on the way, so the thresholds are totals: with 100 for level 1 and 300 for level 2,
// level 1 with 350 exp reaches 3, where no row is left. Exactly 100 is enough for level 2.
double World::levelReached(double level, double exp) const {
    if (!std::isfinite(level) || !std::isfinite(exp)) return level;
    for (int steps = 0; steps < 100000; ++steps) {
        // A fractional level matches no row. The limit of 1e15 keeps the cast to a 64-bit integer
        // in range and lets adding 1 stay exact in a double. The loop bound caps the climb at
        // 100000 levels.
        if (std::trunc(level) != level || std::fabs(level) > 1e15) break;
        const auto row = levelExp.find(static_cast<std::int64_t>(level));
        if (row == levelExp.end() || exp < row->second) break;
        level += 1;
    }
    return level;
}

World World::packaged() {
    return packaged(ORVEL_SKIN_DIR);
}

// skinDir only chooses the design tables; the client tables and skill configuration always come
// from the engine's resources.
World World::packaged(const std::filesystem::path& skinDir) {
    auto& res = engine::Resources::instance();
    return load(skinDir, res.readJson("cfg/client_tables.json"), res.readJson("cfg/skillCfg.json"));
}

// ---- Rewards ----

Rewards& Rewards::operator+=(const Rewards& o) {
    exp += o.exp;
    gold += o.gold;
    essence += o.essence;
    diamonds += o.diamonds;
    // An id not seen before starts at zero, so sums need no prior entry.
    for (const auto& [id, n] : o.items) items[id] += n;
    for (const auto& [id, n] : o.bag) bag[id] += n;
    equipmentGained += o.equipmentGained;
    // Once one part has failed, the total stays marked as failed.
    finishFails = finishFails || o.finishFails;
    return *this;
}

// Items and bag appear even when empty, while finishFails is written only when true, so a reader
// must take its absence as false. Ids become text because JSON map keys must be strings.
json Rewards::toJson() const {
    json out = {{"exp", exp},
                {"gold", gold},
                {"essence", essence},
                {"diamonds", diamonds},
                {"items", json::object()},
                {"bag", json::object()},
                {"equipmentGained", equipmentGained}};
    for (const auto& [id, n] : items) out["items"][std::to_string(id)] = n;
    for (const auto& [id, n] : bag) out["bag"][std::to_string(id)] = n;
    if (finishFails) out["finishFails"] = true;
    return out;
}

namespace {

// The frame the screen needs before it plays a log: a result, two team lists of maps (one or
// more; the screen plays the first three) and a list of turns.
bool playable(const json& log) {
    if (!log.is_array()) return false;
    const json& result = at1(log, 1);
    if (!result.is_number() && !result.is_string()) return false;
    const json& teams = at1(log, 2);
    // Further teams are tolerated, but only the first two are checked below.
    if (!teams.is_array() || teams.size() < 2) return false;
    for (int side = 1; side <= 2; ++side) {
        const json& t = at1(teams, side);
        if (!t.is_array() || t.empty()) return false;
        for (const json& e : t) {
            if (!e.is_object()) return false;
        }
    }
    return at1(log, 3).is_array();
}

// An optional list of the log: absent, or a list whose every entry passes `ok`.
template <class Ok>
bool listOk(const json& log, std::size_t i, Ok ok) {
    const json& v = at1(log, i);
    // Null counts as absent and passes, and so does an empty list. Anything else that is not a
    // list fails.
    if (v.is_null()) return true;
    if (!v.is_array()) return false;
    return std::all_of(v.begin(), v.end(), ok);
}

bool wholeInt(double v) {
    // NaN fails because it is unequal to itself, and infinity fails the range. 1.5 and 4294967297
    // are refused too.
    return v == std::trunc(v) && v >= std::numeric_limits<int>::min() &&
           v <= std::numeric_limits<int>::max();
}

}  // namespace

// Returns empty rewards for a record that pays nothing: no map, a type that is not text, "rework"
// or "pvequick", a log that cannot be played, or a result other than 1. finishFails is set only
// for a won, playable fight.
Rewards rewardsOfRecord(const json& record) {
    Rewards r;
    if (!record.is_object()) return r;
    const json& type = field(record, "type");
    if (!type.is_string() || type == "rework" || type == "pvequick") return r;
    const json& log = field(record, "log");
    if (!playable(log) || tonum(at1(log, 1)) != 1) return r;
    // The finish reads every list before it applies anything.
    auto isMap = [](const json& e) { return e.is_object(); };
    auto equipmentOk = [](const json& e) {
        const double kind = tonum(at1(e, 1));
        // Kind 1 must carry a map as its second element; other kinds only need to be whole numbers
        // within int.
        return wholeInt(kind) && (kind != 1 || at1(e, 2).is_object());
    };
    // One bad list voids the whole reward, exp and gold included, so nothing may be added to r
    // before this point.
    if (!listOk(log, 9, isMap) || !listOk(log, 10, isMap) || !listOk(log, 6, equipmentOk)) {
        r.finishFails = true;
        return r;
    }
    // Positions count from 1 here, so at1(log, 4) is the element that misbehave writes as log[3].
    r.exp = tonum(at1(log, 4));
    r.gold = tonum(at1(log, 5));
    r.essence = tonum(at1(log, 7));
    r.diamonds = tonum(at1(log, 8));
    // Entries with the same itemid add up: counts of 2 and 3 give 5. An absent list is null, which
    // iterates zero times.
    for (const json& e : at1(log, 9))
        r.items[toint(field(e, "itemid"))] += tonum(field(e, "count"));
    for (const json& e : at1(log, 6)) {
        // Kinds 1, 2 and 1 give two pieces; other kinds pass the check but are not counted.
        if (tonum(at1(e, 1)) == 1) ++r.equipmentGained;
    }
    const double box = tonum(field(record, "box"));
    const double boxitem = tonum(field(record, "boxitem"));
    const double boxcount = tonum(field(record, "boxcount"));
    // All three values must be non-zero. With box 15, boxitem 201 and boxcount 3, the bag loses
    // one of id 5 and gains three of id 201. Both lines use the same map, so equal ids net out.
    if (box != 0 && boxitem != 0 && boxcount != 0) {
        r.bag[client::wholeOf(box - 10)] -= 1;
        r.bag[client::wholeOf(boxitem)] += boxcount;
    }
    return r;
}

// A status other than 1 gives empty rewards, even when a complete record follows it.
Rewards rewardsOfReply(const json& reply) {
    if (!reply.is_array() || tonum(at1(reply, 1)) != 1) return {};
    return rewardsOfRecord(at1(reply, 2));
}

// Returns string literals, so the caller has nothing to free. The switch has no default, which
// lets a compiler warn when an enumerator lacks a name; a value outside the enum yields "unknown".
const char* misbehaviourName(Misbehaviour m) {
    switch (m) {
        case Misbehaviour::Failure:
            return "failure";
        case Misbehaviour::FailureLogout:
            return "failure_logout";
        case Misbehaviour::NetworkError:
            return "network_error";
        case Misbehaviour::NoAnswer:
            return "no_answer";
        case Misbehaviour::LateAnswer:
            return "late_answer";
        case Misbehaviour::OddStatus:
            return "odd_status";
        case Misbehaviour::UnknownRecordType:
            return "unknown_record_type";
        case Misbehaviour::ReplyNotList:
            return "reply_not_list";
        case Misbehaviour::RecordNotMap:
            return "record_not_map";
        case Misbehaviour::TypeNotText:
            return "type_not_text";
        case Misbehaviour::LogNotList:
            return "log_not_list";
        case Misbehaviour::BadTeams:
            return "bad_teams";
        case Misbehaviour::LongTeam:
            return "long_team";
        case Misbehaviour::TurnsNotList:
            return "turns_not_list";
        case Misbehaviour::WrongFieldTypes:
            return "wrong_field_types";
        case Misbehaviour::MissingFields:
            return "missing_fields";
        case Misbehaviour::ShortLine:
            return "short_line";
        case Misbehaviour::LineNotText:
            return "line_not_text";
        case Misbehaviour::UnknownActor:
            return "unknown_actor";
        case Misbehaviour::EmptyTurn:
            return "empty_turn";
        case Misbehaviour::DeepNesting:
            return "deep_nesting";
        case Misbehaviour::NestingAtTheBound:
            return "nesting_at_the_bound";
        case Misbehaviour::HugeNumbers:
            return "huge_numbers";
        case Misbehaviour::HugeBattletime:
            return "huge_battletime";
    }
    return "unknown";
}

}  // namespace sim
