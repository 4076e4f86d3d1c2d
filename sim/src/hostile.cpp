// The hostile mode: good replies broken on a seeded schedule, one named case at a time.
#include <algorithm>
#include <string>
#include <vector>

#include "client/json_depth.h"
#include "client/values.h"
#include "sim/game_server.h"

namespace sim {

using client::at1;
using client::field;
using client::tonum;

namespace {

// What a normal reply offers to break.
enum class Shape { Other, Stars, Record, Fight };

// Matching is exact and case-sensitive. A command missing from this list can never reach
// Shape::Fight in shapeOf, so the cases that need a battle log are never drawn for it.
bool isFightCommand(const std::string& name) {
    static const char* const kFights[] = {"pve", "pvp", "pvb", "jypvb",
                                          "pvt", "pva", "pvz", "getAct53Fight"};
    return std::any_of(std::begin(kFights), std::end(kFights),
                       [&](const char* f) { return name == f; });
}

// The lines of a fight reply, as places in its turns.
struct LinePlace {
    // Indices rather than pointers, so a place can be looked up again through the turns after it
    // was collected.
    std::size_t turn, entry, line;
};
// Walks turn, then entry, then line, so places come out in playing order. Each entry must be a map
// holding "log", because operator[] on a const json cannot insert a missing key. Entries with an
// empty log add nothing, and the result is empty when no turn has a line.
std::vector<LinePlace> linesOf(const json& turns) {
    std::vector<LinePlace> out;
    for (std::size_t t = 0; t < turns.size(); ++t) {
        for (std::size_t e = 0; e < turns[t].size(); ++e) {
            const json& lines = turns[t][e]["log"];
            for (std::size_t l = 0; l < lines.size(); ++l) out.push_back({t, e, l});
        }
    }
    return out;
}

// Keeps empty fields, so "1,,3" gives three fields and a trailing comma gives an empty last one.
// At least one field comes back in every case, which is why callers may read fields[0] unchecked.
// join reverses it exactly.
std::vector<std::string> split(const std::string& s) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (true) {
        std::size_t comma = s.find(',', start);
        out.push_back(
            s.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos) return out;
        start = comma + 1;
    }
}

std::string join(const std::vector<std::string>& fields) {
    std::string out;
    for (std::size_t i = 0; i < fields.size(); ++i) out += (i ? "," : "") + fields[i];
    return out;
}

// Decides which cases can apply. at1 counts from 1, so at1(reply, 2) is the element that misbehave
// reaches as reply[1]. Anything other than a list with status 1 and a map behind it is Other.
Shape shapeOf(const std::string& name, const json& reply) {
    if (!reply.is_array() || tonum(at1(reply, 1)) != 1 || !at1(reply, 2).is_object()) {
        return Shape::Other;
    }
    if (name == "jystars") return Shape::Stars;
    const json& record = at1(reply, 2);
    const json& log = field(record, "log");
    // Requiring at least one line is what lets misbehave draw a random place without checking for
    // an empty list. A fight reply whose log has no lines falls back to Record.
    if (isFightCommand(name) && field(record, "type") != "rework" && log.is_array() &&
        !linesOf(at1(log, 3)).empty()) {
        return Shape::Fight;
    }
    return Shape::Record;
}

}  // namespace

// Levels of arrays and objects, as json_depth.h counts them; iterative.
static int depthOf(const json& value) {
    int deepest = 0;
    // Pairs each value with the number of containers around it. An own stack replaces recursion
    // because the values measured here can be thousands of levels deep.
    std::vector<std::pair<const json*, int>> todo{{&value, 0}};
    while (!todo.empty()) {
        auto [v, d] = todo.back();
        todo.pop_back();
        if (!v->is_structured()) {
            deepest = std::max(deepest, d);
            continue;
        }
        // A container counts as one level even when empty: [] is 1, [[1]] is 2, and a bare number
        // is 0.
        deepest = std::max(deepest, d + 1);
        for (const json& c : *v) todo.emplace_back(&c, d + 1);
    }
    return deepest;
}

// Tells whether a case has something to break in a reply of this shape. misbehave relies on this
// answer and indexes into the reply without repeating the checks, so a new case must be placed
// here according to what its code touches.
static bool fits(Misbehaviour m, Shape shape) {
    using M = Misbehaviour;
    switch (m) {
        case M::Failure:
        case M::FailureLogout:
        case M::NetworkError:
        case M::NoAnswer:
        case M::LateAnswer:
        case M::OddStatus:
        case M::ReplyNotList:
        case M::DeepNesting:
        case M::NestingAtTheBound:
            return true;
        case M::WrongFieldTypes:
        case M::HugeNumbers:
        case M::MissingFields:
            return shape != Shape::Other;
        case M::RecordNotMap:
        case M::TypeNotText:
        case M::UnknownRecordType:
            return shape == Shape::Record || shape == Shape::Fight;
        // The cases left over all edit the battle log or the battle time, so they need a fight. A
        // new enumerator that is not listed above lands here too.
        default:
            return shape == Shape::Fight;
    }
}

std::optional<Misbehaviour> GameServer::pickMisbehaviour(const std::string& name,
                                                         const json& reply) {
    // This draw happens for each reply, broken or not, and the later draws come from the same
    // generator. Adding or removing a draw anywhere therefore shifts all the cases that follow for
    // a given seed.
    if (!hostileRng_.chance(options_.hostileRate)) return std::nullopt;
    const Shape shape = shapeOf(name, reply);
    std::vector<Misbehaviour> cases;
    // The enumerators must run from 0 to kMisbehaviourCount - 1 without gaps for this cast to
    // reach them all.
    for (int i = 0; i < kMisbehaviourCount; ++i) {
        if (fits(static_cast<Misbehaviour>(i), shape))
            cases.push_back(static_cast<Misbehaviour>(i));
    }
    // The list cannot be empty, since nine cases fit any shape. The choice is even among the
    // fitting ones: 9 for Other, 12 for Stars, 15 for Record.
    return cases[hostileRng_.between(0, static_cast<std::int64_t>(cases.size()) - 1)];
}

// Builds from the inside out, with lists and maps alternating: depth 0 is 1, depth 1 is [1], depth
// 2 is {"a":[1]}. depthOf of the result equals depth. Moving the inner value avoids copying the
// whole nest at each level.
json GameServer::deepValue(int depth) {
    json v = 1;
    for (int i = 0; i < depth; ++i) {
        json outer = (i % 2) ? json::object() : json::array();
        if (outer.is_object()) {
            outer["a"] = std::move(v);
        } else {
            outer.push_back(std::move(v));
        }
        v = std::move(outer);
    }
    return v;
}

// Breaks reply or answer in place according to m, which must fit the reply's shape as
// pickMisbehaviour ensures. The first switch deals with cases open to any shape; what remains is
// split into star maps, records without battle lines, and fights.
void GameServer::misbehave(Misbehaviour m, const std::string& name, json& reply,
                           client::ServerAnswer& answer) {
    using M = Misbehaviour;
    Rng& r = hostileRng_;
    // Taken before anything is changed, because the edits below can turn the reply into another
    // shape.
    const Shape shape = shapeOf(name, reply);
    // Returns a copy of one option, each equally likely; between includes both ends.
    auto pick = [&](std::initializer_list<json> options) {
        return *(options.begin() + r.between(0, options.size() - 1));
    };
    switch (m) {
        case M::Failure:
            reply = r.chance(0.3) ? json::array({0}) : json::array({0, "服务器繁忙，请稍后再试"});
            return;
        case M::FailureLogout:
            reply = json::array({0, "您的账号已在别处登录", 1});
            return;
        case M::NetworkError:
            answer.networkError = true;
            reply = json();
            return;
        case M::NoAnswer:
            answer.noAnswer = true;
            return;
        case M::LateAnswer:
            answer.delay = r.range(options_.lateMin, options_.lateMax);
            return;
        case M::OddStatus:
            // Gives a reply without a first element one to overwrite. Otherwise the good record
            // stays behind the odd status, and none of the statuses offered is the number 1.
            if (!reply.is_array() || reply.empty()) reply = json::array({1});
            reply[0] = pick({2, -1, 3, 0.5, 1e9, "2"});
            return;
        case M::ReplyNotList:
            // The map variant keeps the real record under a name, so only the outer form of the
            // reply is wrong.
            reply = pick({json{{"status", 1}, {"record", at1(reply, 2)}}, "ok", 1, json(), true});
            return;
        case M::DeepNesting:
        case M::NestingAtTheBound: {
            // One place in the reply takes the deep value.
            if (!reply.is_array()) reply = json::array({1});
            json* slot = nullptr;
            // Six equal chances. A fight puts the deep value inside its record for 0 to 3 and in
            // the reply's third element for 4 and 5; a star reply uses its map for 0 to 2. Other
            // shapes always use the third element.
            const std::int64_t where = r.between(0, 5);
            if (shape == Shape::Fight && where <= 3) {
                json& record = reply[1];
                json& log = record["log"];
                if (where == 0) slot = &record["stat"];
                if (where == 1) slot = &record["boxs"];
                if (where == 2) {
                    // The pair is appended first and the pointer taken afterwards, since growing
                    // the list could move its elements. The null is only a placeholder for the
                    // deep value.
                    log[5].push_back(json::array({1, nullptr}));
                    slot = &log[5].back()[1];
                }
                if (where == 3) slot = &log[1][0][0]["senior"];
            } else if (shape == Shape::Stars && where <= 2) {
                slot = &reply[1]["1"];
            } else {
                while (reply.size() < 3) reply.push_back(nullptr);
                slot = &reply[2];
            }
            // Measure how deep the place lies (with a value deeper than the rest of the
            // reply), then make the value as deep as wanted: exactly at the client's bound,
            // just past it, or some thousands past it.
            constexpr int kProbe = 200;
            *slot = deepValue(kProbe);
            // What is left is the number of containers around the slot. A third reply element has
            // 1, so the probe measures 201 - 200. A fighter's "senior" has 6: reply, record, log,
            // teams, team and fighter.
            const int base = depthOf(reply) - kProbe;
            int want = client::kMaxJsonDepth;
            if (m == M::DeepNesting) {
                want = r.chance(0.5)
                           ? client::kMaxJsonDepth + 1
                           : std::clamp(options_.deepNesting, client::kMaxJsonDepth + 1, 5000);
            }
            *slot = deepValue(std::max(1, want - base));
            return;
        }
        default:
            break;
    }
    if (shape == Shape::Stars) {
        json& stars = reply[1];
        if (m == M::WrongFieldTypes) {
            stars["abc"] = 3;
            stars[""] = 2;
            stars["0x1"] = 1;
            stars["1"] = "三";
        } else if (m == M::HugeNumbers) {
            stars["1"] = 1e308;
            // This key is 2^32 + 1, which would become 1 if cut to 32 bits.
            stars["4294967297"] = 3;
        } else {
            reply = json::array({1});  // no star map at all
        }
        return;
    }
    // Only Record and Fight shapes get this far, so the second element is a map. The next three
    // cases need nothing more than that.
    json& record = reply[1];
    switch (m) {
        case M::RecordNotMap:
            record = pick({json::array({1, 2}), "record", 7, json()});
            return;
        case M::TypeNotText:
            if (r.chance(0.3)) {
                record.erase("type");
            } else {
                record["type"] = pick({5, json::array({"pve"}), json()});
            }
            return;
        case M::UnknownRecordType:
            // Near misses of real types, differing by a letter, by case or by a suffix, to catch
            // loose comparison.
            record["type"] = pick({"pvx", "", "PVE", "rework2"});
            return;
        default:
            break;
    }
    if (shape != Shape::Fight) {
        // A record without a battle log (quick battle, summary): its fields go wrong instead.
        if (m == M::HugeNumbers) {
            record["log"] = {{"exp", 1e308}, {"fights", 4294967297.0}};
        } else if (m == M::MissingFields) {
            record.erase("log");
            record.erase("boxs");
        } else {
            record["log"] = "log";
            record["boxs"] = 7;
        }
        return;
    }
    // References into the reply, counted from 0: log[1] holds the teams and log[2] the turns. Once
    // a case replaces or erases the log they no longer hold, so each case returns right after its
    // edit.
    json& log = record["log"];
    json& turns = log[2];
    const auto places = linesOf(turns);
    auto lineAt = [&](const LinePlace& p) -> json& {
        return turns[p.turn][p.entry]["log"][p.line];
    };
    // Drawn even for cases that do not use it, so it is part of the seeded sequence. The place
    // exists because a Fight has at least one line.
    const LinePlace& some = places[r.between(0, places.size() - 1)];
    switch (m) {
        case M::LogNotList:
            if (r.chance(0.25)) {
                record.erase("log");
            } else {
                log = pick({json{{"1", 1}}, "log", 0});
            }
            return;
        case M::BadTeams:
            // Each variant breaks one check of playable in world.cpp, so such a fight earns no
            // rewards there.
            switch (r.between(0, 5)) {
                case 0:
                    log[1] = json();
                    return;
                case 1:
                    log[1] = json::array();
                    return;
                case 2:
                    log[1].erase(1);
                    return;
                case 3:
                    log[1][0].push_back("x");
                    return;
                case 4:
                    log[1][1] = json::array();
                    return;
                default:
                    log[1][1] = json::array({1, 2});
                    return;
            }
        case M::LongTeam: {
            const std::int64_t n = r.between(4, 6);
            // Fills the second team with copies of its first fighter up to 4, 5 or 6, which needs
            // one fighter to copy. A team already that long stays as it is. The log still counts
            // as playable.
            while (static_cast<std::int64_t>(log[1][1].size()) < n) {
                log[1][1].push_back(log[1][1][0]);
            }
            return;
        }
        case M::TurnsNotList:
            turns = pick({json{{"1", json::array()}}, "turns", 3});
            return;
        case M::WrongFieldTypes:
            // Variants 3 and 4 put a non-list where the finish expects one, so rewardsOfRecord
            // reports finishFails for a won fight. Most others leave the frame intact and spoil a
            // single value.
            switch (r.between(0, 7)) {
                case 0:
                    log[1][0][0]["hp"] = "abc";
                    return;
                case 1:
                    log[3] = "十";
                    return;
                case 2:
                    log[8] = json::array({{{"itemid", 101}, {"count", json::array({1})}}});
                    return;
                case 3:
                    log[8] = {{"a", 1}};
                    return;
                case 4:
                    log[5] = "装备";
                    return;
                case 5:
                    record["battletime"] = "soon";
                    return;
                case 6:
                    log[0] = "胜";
                    return;
                default:
                    log[1][1][0]["lv"] = json::array({1});
                    return;
            }
        case M::MissingFields:
            switch (r.between(0, 3)) {
                case 0:
                    record.erase("battletime");
                    return;
                case 1:
                    while (log.size() > 3) log.erase(log.size() - 1);
                    return;
                case 2:
                    log[8] = json::array({{{"count", 2}}});
                    return;
                default:
                    log[1][0][0].erase("name");
                    log[1][0][0].erase("hp");
                    return;
            }
        case M::ShortLine: {
            json& line = lineAt(some);
            auto fields = split(line.get<std::string>());
            // Keeps one to three leading fields: "1,10,1,20,2,40" with 2 becomes "1,10". The
            // minimum stops resize from lengthening a line that is already shorter.
            fields.resize(std::min<std::size_t>(fields.size(), r.between(1, 3)));
            line = join(fields);
            return;
        }
        case M::LineNotText:
            lineAt(some) = pick({42, json::array({"1", "10"}), json(), json{{"a", 1}}});
            return;
        case M::UnknownActor: {
            json& line = lineAt(some);
            auto fields = split(line.get<std::string>());
            // A line starting with 1001 is only changed at index 1, and no chance is drawn for it;
            // other lines need at least four fields. With index 3 and "33", "1,10,1,20,2,40"
            // becomes "1,10,1,33,2,40".
            const std::size_t at = (fields[0] == "1001" || r.chance(0.5)) ? 1 : 3;
            fields[at] = pick({"33", "9", "-1", "1000000000", "13", "abc"}).get<std::string>();
            line = join(fields);
            return;
        }
        case M::EmptyTurn: {
            // The upper end is the size itself, so the empty turn may also go after the last one.
            // The other variants add an odd entry to a turn that has real lines.
            const std::size_t t = r.between(0, turns.size());
            switch (r.between(0, 3)) {
                case 0:
                    turns.insert(turns.begin() + t, json::array());
                    return;
                case 1:
                    turns[some.turn].push_back({{"log", json::array()}});
                    return;
                case 2:
                    turns[some.turn].push_back(json::object());
                    return;
                default:
                    turns[some.turn].push_back("x");
                    return;
            }
        }
        case M::HugeNumbers:
            switch (r.between(0, 8)) {
                case 0:
                    log[3] = 1e300;
                    return;
                case 1:
                    log[4] = 1e308;
                    return;
                case 2:
                    log[7] = -1e308;
                    return;
                case 3:
                    // The first field is 2^32 + 1001, which 32-bit truncation would turn into
                    // 1001. The next variant does the same with 2^32 + 2 in the fifth field.
                    lineAt(some) = "4294968297,10,3,20,2,40";
                    return;
                case 4:
                    lineAt(some) = "1,10,1,20,4294967298,40";
                    return;
                case 5:
                    // This kind lies beyond the int range, so wholeInt rejects it and a won fight
                    // ends in finishFails.
                    log[5].push_back(json::array({4294967297.0, {{"id", 1}, {"star", 1}}}));
                    return;
                case 6:
                    log[8].push_back({{"itemid", 1e20}, {"count", 1}});
                    return;
                case 7:
                    log[1][1][0]["hp"] = 1e308;
                    return;
                default:
                    lineAt(some) = "1,10,1,20,1,1e308";
                    return;
            }
        case M::HugeBattletime:
            record["battletime"] = 1e18;
            return;
        default:
            return;
    }
}

}  // namespace sim
