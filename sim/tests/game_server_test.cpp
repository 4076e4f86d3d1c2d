/*
 * Checks the simulated game server by reading its answers back through the client's own readers
 * and by working out its figures a second time. Day sends a seeded series of requests to one
 * GameServer and keeps requests and answers side by side, so a test can walk both by index.
 * Several tests then replay the fights line by line, either through readFight or straight from the
 * raw JSON, and compare hit points, stars, win rates and rewards with the server's own counters
 * and notes. The rest load a World from small tables, compute Rewards from handmade records, or
 * set up one player to test levels, chests and quotas. Many tests share one packaged World, while
 * each builds its own server, so no counter carries over between tests.
 */
#include "sim/game_server.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "boss/battle_record.h"
#include "client/json_depth.h"
#include "client/values.h"

namespace rec = boss::record;
using client::json;
using client::tonum;

namespace {

// A function-local static: the packaged data is loaded at the first call and the same object is
// returned from then on, so the tests share one load and must treat it as read-only.
const sim::World& world() {
    static const sim::World w = sim::World::packaged();
    return w;
}

// A day of requests in the screen's mix: mostly "pve" on the current map, the other
// fights now and then, quick battles and the stars. The map follows a won boss fight.
struct Day {
    // Public because the tests read its counters and notes after the run.
    sim::GameServer server;
    // Runs parallel to answers: requests[i] was answered by answers[i], and each has n elements
    // once the constructor ends.
    std::vector<std::pair<std::string, json>> requests;
    std::vector<client::ServerAnswer> answers;

    // The whole run happens in the constructor, so a Day is finished as soon as it exists. The
    // order of requests depends on i alone, while the map in them depends on earlier answers
    // through nowmid, so one seed leads to one run.
    Day(std::uint64_t seed, bool hostile, int n) : server(world(), options(seed, hostile)) {
        sim::Player p;
        p.level = 30;
        p.job = 2;
        p.sex = 2;
        p.vip = 1;
        p.items = {{201, 3}, {202, 3}};  // the keys of two chests of four
        std::int64_t map = 1;
        for (int i = 0; i < n; ++i) {
            // The level climbs by one every 20 requests: a run of 400 goes from 30 to 49, one of
            // 1500 up to 104.
            p.level = 30 + i / 20;
            p.umid = static_cast<double>(map);
            // Set again before each answer, so the server fights with this level and map whatever
            // it made of the player during the answer before.
            server.setPlayer(p);
            std::string name = "pve";
            json params = json::array({map, 1, 2});
            // Remainders 0, 1, 2, 4 and 12 fall to the default and stay "pve", which makes five of
            // every thirteen requests. "pvb" and "jypvb" change the name only and keep the
            // parameters of "pve".
            switch (i % 13) {
                case 3:
                    name = "pvb";
                    break;
                case 5:
                    // Since 13 is odd, i changes between odd and even each time this case comes
                    // round: 5 gives "pvp", 18 gives "getAct53Fight", 31 gives "pvp" again.
                    name = i % 2 ? "pvp" : "getAct53Fight";
                    // The braces build a one-element JSON array, not a bare number; the cases
                    // below rely on the same.
                    params = {1000 + i};
                    break;
                case 6:
                    name = "jypvb";
                    break;
                case 7:
                    name = "pvt";
                    params = {i % 5 + 1};
                    break;
                case 8:
                    name = "pva";
                    params = {i % 7 + 1};
                    break;
                case 9:
                    name = "pvz";
                    params = {i % 12 + 1};
                    break;
                case 10:
                    name = "pvequick";
                    params = json::array({map});
                    break;
                case 11:
                    name = "jystars";
                    params = json::array();
                    break;
                default:
                    break;
            }
            client::ServerAnswer a = server.answer(name, params);
            const json& record = client::at1(a.reply, 2);
            // nowmid is a number only after a won boss fight. After a lost one it is null and the
            // next requests stay on the same map.
            if (name == "pvb" && client::field(record, "nowmid").is_number()) {
                map = client::toint(client::field(record, "nowmid"));
            }
            requests.emplace_back(name, params);
            // The answer is moved away only here, after the last use of record, which may refer
            // into its reply.
            answers.push_back(std::move(a));
        }
    }
    // Static because the constructor calls it in its initializer list, before the object is
    // complete.
    static sim::Options options(std::uint64_t seed, bool hostile) {
        sim::Options o;
        o.seed = seed;
        o.hostile = hostile;
        return o;
    }
};

// Flattens a run into one text, a line for each answer, so that two runs can be compared as
// strings. A missing delay is written as -1, and the two marks keep a lost answer apart from an
// ordinary one with the same reply.
std::string transcript(const Day& r) {
    std::string out;
    for (const auto& a : r.answers) {
        out += a.reply.dump() + "|" + std::to_string(a.delay.value_or(-1)) +
               (a.networkError ? "|net" : "") + (a.noAnswer ? "|none" : "") + "\n";
    }
    return out;
}

// Reads a fight reply the way the screen does, every line included, and plays the hit
// points by the screen's rules. Throws rec::RecordError where the screen would fail.
struct Played {
    double result = 0;
    // Hit points left, by side and slot, both counted from 0 here: hp[0] is the player's team and
    // hp[1] the enemies. The readers count sides and slots from 1, hence the "- 1" at each access.
    std::vector<double> hp[2];
};
// Unwraps the reply in the order reply, record, log, copies each unit's starting hit points, then
// applies the lines in sequence. An error thrown by any reader on the way passes straight through
// to the caller.
Played readFight(const json& reply) {
    rec::Reply r = rec::readReply(reply);
    rec::BattleRecord b = rec::recordOfReply(r);
    rec::BattleLog log(b.log());
    Played out;
    out.result = log.result();
    for (int side = 1; side <= 2; ++side) {
        for (std::size_t k = 1; k <= log.teamSize(side); ++k) {
            out.hp[side - 1].push_back(log.member(side, k).hp);
        }
    }
    for (std::size_t t = 1; t <= log.turnCount(); ++t) {
        for (std::size_t e = 1; e <= log.entryCount(t); ++e) {
            const json& lines = rec::entryLines(log.entry(t, e));
            for (const json& text : lines) {
                // Parsed before any line is skipped, so that a malformed line fails even when it
                // would change no hit points.
                rec::ActionLine line = rec::ActionLine::parse(text);
                rec::ActorSlot actor = rec::actorSlot(line.actor());
                // A buff line names a holder but no target, so it must leave the loop before
                // target() is asked for.
                if (line.isBuff()) continue;
                rec::ActorSlot target = rec::actorSlot(line.target());
                // Both slots are checked before either vector is indexed; without this a bad id
                // would read past the end of a team. It covers lines of any kind except buffs, not
                // just those that do damage.
                if (actor.slot > static_cast<int>(out.hp[actor.side - 1].size()) ||
                    target.slot > static_cast<int>(out.hp[target.side - 1].size())) {
                    throw rec::RecordError("an actor id past the end of its team");
                }
                // Only an attack that crosses from one side to the other can take hit points here.
                if (line.kind() != rec::kAttack || actor.side == target.side) continue;
                double& hp = out.hp[target.side - 1][target.slot - 1];
                // For these four types the amount is not damage, so it must not be taken off. Any
                // other type falls through to the subtraction, a critical hit included.
                const int type = line.damageType();
                if (type == rec::kHeal || type == rec::kNoDamage || type == rec::kManaUp ||
                    type == rec::kManaDown) {
                    continue;
                }
                // Checked before subtracting, which keeps hit points from going below 0: with 30
                // left, a hit of 30 leaves exactly 0 and a hit of 31 is an error. Callers can
                // therefore test for 0 exactly.
                if (line.amount() > hp) throw rec::RecordError("a hit for more than is left");
                hp -= line.amount();
            }
        }
    }
    // Rewards are read for a won fight only. The values are thrown away; the calls are made so
    // that a malformed reward raises its error here.
    if (out.result == 1) {
        (void)log.exp(), (void)log.gold(), (void)log.essence(), (void)log.diamonds();
        (void)log.equipment(), (void)log.items(), (void)log.activityItems();
    }
    return out;
}

// Names the two commands whose answers carry no fight. Any other name counts as a fight, an
// unknown one too, so a new command without a fight has to be added here.
bool isFight(const std::string& name) {
    return name != "pvequick" && name != "jystars";
}

}  // namespace

TEST(GameServer, SameSeedSameAnswersOtherSeedOthers) {
    for (bool hostile : {false, true}) {
        // The same seed is run twice on separate servers, so equality shows that no state outside
        // the server and its options shapes the answers. Both modes are tried, as hostile answers
        // must be repeatable too.
        const std::string a = transcript(Day(7, hostile, 120));
        EXPECT_EQ(a, transcript(Day(7, hostile, 120))) << hostile;
        EXPECT_NE(a, transcript(Day(8, hostile, 120))) << hostile;
    }
}

// Every normal answer reads cleanly through the screen's readers, line by line, and its
// hit points add up: a hit never takes more than is left, and the side that lost ends with
// nothing left.
TEST(GameServer, NormalRepliesReadCleanlyAndHealthAddsUp) {
    // Seed 11 with 400 requests is also used by the two tests on fight lines and record figures,
    // so all three examine the same run from different sides.
    Day run(11, false, 400);
    for (std::size_t i = 0; i < run.answers.size(); ++i) {
        const auto& [name, params] = run.requests[i];
        const client::ServerAnswer& a = run.answers[i];
        SCOPED_TRACE(name + " #" + std::to_string(i) + ": " + a.reply.dump().substr(0, 400));
        ASSERT_FALSE(a.networkError);
        ASSERT_FALSE(a.noAnswer);
        // An ASSERT, because the next lines dereference the delay and an empty optional must end
        // the test first.
        ASSERT_TRUE(a.delay.has_value());
        EXPECT_GE(*a.delay, 0.1);
        EXPECT_LT(*a.delay, 0.5);
        rec::Reply r = rec::readReply(a.reply);
        if (name == "jystars") {
            ASSERT_TRUE(r.ok());
            for (const auto& [k, v] : r.at(2).items()) {
                EXPECT_GE(std::stoi(k), 1);
                EXPECT_TRUE(v.is_number());
            }
            continue;
        }
        if (name == "pvequick") {
            if (r.ok()) {
                EXPECT_EQ(rec::recordOfReply(r).type, "pvequick");
            } else {
                // A refused quick battle is a normal answer too, but it has to be one of the
                // refusals the client tells apart, not the Message kind.
                EXPECT_NE(client::quickFailure(*r.raw), client::QuickFailure::Message);
            }
            continue;
        }
        ASSERT_TRUE(r.ok());
        rec::BattleRecord b = rec::recordOfReply(r);
        // A "rework" record holds no fight to replay, whichever command was sent, so it leaves
        // before the type is compared with the command.
        if (b.type == "rework") continue;
        EXPECT_EQ(b.type, name == "getAct53Fight" ? "pvp53" : name);
        if (name == "pva") {
            EXPECT_GT(client::diamondsSpent(*r.raw), 0);
        }
        Played p;
        // The assignment stands inside the macro so that the replayed fight can be used below; on
        // an error the ASSERT leaves the test before p is read.
        ASSERT_NO_THROW(p = readFight(a.reply));
        rec::BattleLog log(b.log());
        // Adds up the entries of all turns, as the battle time is bounded by entries and not by
        // turns.
        const std::size_t entries = [&] {
            std::size_t n = 0;
            for (std::size_t t = 1; t <= log.turnCount(); ++t) n += log.entryCount(t);
            return n;
        }();
        // The time lies above the number of entries and at most 4 beyond it: for 30 entries, above
        // 30 and up to 34.
        EXPECT_GT(b.battletime, static_cast<double>(entries));
        EXPECT_LE(b.battletime, static_cast<double>(entries) + 4);
        // Comparing with exactly 0 is enough, since readFight never lets a unit go below it.
        auto allDown = [&](int side) {
            for (double hp : p.hp[side - 1]) {
                if (hp != 0) return false;
            }
            return true;
        };
        if (p.result == 1) {
            EXPECT_TRUE(allDown(2));
        }
        if (p.result == 0) {
            EXPECT_TRUE(allDown(1));
        }
        // In a fight that ended by running away, each side must still have at least one unit
        // standing.
        if (p.result == 2) {
            EXPECT_FALSE(allDown(1) || allDown(2));
        }
        // The rewards the server reports are the ones the screen's reader finds.
        const sim::Rewards got = sim::rewardsOfReply(a.reply);
        // Only a won fight may report rewards. The comparisons below would read reward fields that
        // matter for a victory alone, so the others stop here.
        if (p.result != 1) {
            EXPECT_TRUE(got.empty());
            continue;
        }
        EXPECT_EQ(got.exp, log.exp());
        EXPECT_EQ(got.gold, log.gold());
        EXPECT_EQ(got.essence, log.essence());
        EXPECT_EQ(got.diamonds, log.diamonds());
        // The log may list one item id in several entries while Rewards keeps a single total for
        // each id, so the entries are summed before comparing.
        std::map<std::int64_t, double> items;
        for (const auto& it : log.items()) items[it.itemid] += it.count;
        EXPECT_EQ(got.items, items);
    }
}

namespace {
// The numbers of a log line.
std::vector<std::int64_t> fieldsOf(const json& line) {
    std::vector<std::int64_t> out;
    const std::string text = line.get<std::string>();
    for (std::size_t start = 0; start <= text.size();) {
        // find returns npos when no comma is left; min turns that into the text's length, so the
        // last number is cut correctly and the next start lies past the end, which stops the loop.
        const std::size_t comma = std::min(text.find(',', start), text.size());
        out.push_back(std::stoll(text.substr(start, comma - start)));
        start = comma + 1;
    }
    return out;
}
}  // namespace

// A fight log keeps a fight's rules line by line: buffs go on units that stand and count down
// to 0, not past it; a heal goes to the healer's side; a skill's cost goes on a foe that
// stands while one does; a lost turn is a stun (1) or a freeze (2), one for each that
// lands; no turn or entry is empty; enemies run away only when losing. The server's counters
// count the lines sent.
TEST(GameServer, FightLinesKeepTheRulesAndTheCountersCountThem) {
    Day run(11, false, 400);
    // Counted here from the lines alone and compared with the server's counters at the end. A name
    // gets an entry only once its event is met.
    std::map<std::string, std::uint64_t> seen;  // by the counter's name
    for (std::size_t i = 0; i < run.answers.size(); ++i) {
        const auto& [name, params] = run.requests[i];
        const json& record = client::at1(run.answers[i].reply, 2);
        if (!isFight(name) || client::field(record, "type") == "rework") continue;
        SCOPED_TRACE(name + " #" + std::to_string(i));
        const json& log = client::field(record, "log");
        // Keyed by the ids the lines use: side times 10 plus the position from 0, so the player's
        // first unit is 10 and the second enemy is 21. Dividing an id by 10 gives the side back,
        // which holds for teams of at most ten.
        std::map<std::int64_t, double> hp;
        double enemiesFull = 0;
        // Turns lost, and what makes a unit lose its next one: a critical normal attack or a
        // freeze that leaves it standing.
        int lost = 0, stuns = 0;
        for (int side = 1; side <= 2; ++side) {
            const json& team = log[1][side - 1];
            for (std::size_t k = 0; k < team.size(); ++k) {
                hp[side * 10 + static_cast<std::int64_t>(k)] = tonum(team[k]["hp"]);
                if (side == 2) enemiesFull += tonum(team[k]["hp"]);
            }
        }
        // Tells whether a side has a unit with hit points left, by the state at the line being
        // read. It captures hp by reference, so it follows each hit.
        auto sideStands = [&](std::int64_t side) {
            for (const auto& [id, left] : hp) {
                if (id / 10 == side && left > 0) return true;
            }
            return false;
        };
        const json& turns = log[2];
        for (const json& turn : turns) {
            EXPECT_FALSE(turn.empty());
            for (const json& entry : turn) {
                const json& lines = entry["log"];
                EXPECT_FALSE(lines.empty());
                for (const json& line : lines) {
                    const std::vector<std::int64_t> f = fieldsOf(line);
                    const std::string text = line.get<std::string>();
                    if (f[0] == 1001) {  // holder, buff, turns left
                        ++seen["line:buff"];
                        // An id that belongs to no unit is inserted by operator[] with 0 hit
                        // points, so a buff on an unknown unit fails this check as well.
                        EXPECT_GT(hp[f[1]], 0) << text;
                        EXPECT_GE(f[3], 0) << text;
                        continue;
                    }
                    // Fields up to index 5 are read below, so a shorter line must end the test
                    // before that. Buff lines are shorter and have already left the loop.
                    ASSERT_GE(f.size(), 6u) << text;
                    if (f[0] == 2) {  // a lost turn
                        EXPECT_TRUE(f[2] == 1 || f[2] == 2) << text;
                        ++lost;
                        ++seen[f[2] == 1 ? "line:stun" : "line:freeze"];
                    }
                    // Of the remaining kinds only attacks touch hit points, so the meaning given
                    // to the fields below holds for kind 1 alone.
                    if (f[0] != 1) continue;
                    const std::int64_t actor = f[1], target = f[3], type = f[4], amount = f[5];
                    switch (type) {
                        case 4:
                            EXPECT_EQ(actor / 10, target / 10) << text;
                            ++seen["line:heal"];
                            break;
                        case 7:
                            ++seen["line:mana_up"];
                            break;
                        case 17:
                            // Mana may be taken from a fallen unit only when its whole side is
                            // down; while one foe stands, the target must be standing.
                            EXPECT_TRUE(hp[target] > 0 || !sideStands(target / 10)) << text;
                            ++seen["line:mana_down"];
                            break;
                        // Any type other than 4, 7 and 17 takes its amount off the target. The
                        // labels only choose a counter, so a critical hit that also kills adds to
                        // two of them.
                        default:
                            if (type == 2) ++seen["line:critical"];
                            if (type == 3) ++seen["line:dodged"];
                            if (type == 6) ++seen["line:no_damage"];
                            if (type == 8) ++seen["line:absorbed"];
                            // Counts the step from above 0 to 0 or below, so a later line aimed at
                            // a unit already down is no second kill.
                            if (hp[target] > 0 && hp[target] - static_cast<double>(amount) <= 0) {
                                ++seen["line:kill"];
                            }
                            hp[target] -= static_cast<double>(amount);
                            // Tested after the subtraction, since only a unit left standing can
                            // lose a turn. Skills 1, 11 and 12 are the normal attacks and count
                            // when critical; 301 is the freeze and counts with any type that
                            // reaches this branch.
                            if (hp[target] > 0 && ((type == 2 && (f[2] == 1 || f[2] == 11 ||
                                                                  f[2] == 12)) ||
                                                   f[2] == 301)) {
                                ++stuns;
                            }
                            break;
                    }
                }
            }
        }
        // An upper bound and not an equality: a fight can end before a stunned unit's turn comes.
        EXPECT_LE(lost, stuns);
        const double result = tonum(log[0]);
        ++seen[result == 1 ? "result:won" : result == 0 ? "result:lost" : "result:fled"];
        if (turns.empty()) ++seen["record:no_turns"];
        // Ran away in the middle of the fight: the enemies had less than 35% of their health.
        if (result == 2 && !turns.empty() && turns.size() < 20) {
            double left = 0;
            for (const auto& [id, h] : hp) left += id / 10 == 2 ? h : 0;
            EXPECT_LT(left / enemiesFull, 0.35);
        }
    }
    // Goes through the names met in the logs, each of which must match the server's count exactly.
    for (const auto& [counter, n] : seen) EXPECT_EQ(run.server.count(counter), n) << counter;
    EXPECT_GT(seen["line:freeze"], 0u);
    // More fights fled than records without turns means that at least one fled fight had turns, so
    // the 35% rule is not left without a case by records that are empty.
    EXPECT_GT(seen["result:fled"], seen["record:no_turns"]);
}

// What a record says besides its fight follows the fights: "stat" holds the win rate of the
// map's last twenty "pve" fights and its fights, wins and losses; the stars give each map
// reached one star for every three "pve" wins there, three at most; a boss won moves the map
// on; a quick battle wins no more fights than it fought; rewards count whole and the counters
// of essence and diamonds count the fights that award them.
TEST(GameServer, RecordFiguresFollowTheFights) {
    Day run(11, false, 400);
    const std::int64_t maps = world().mapCount;
    std::map<std::int64_t, std::vector<bool>> won;  // "pve" results by map
    // Follows the run's current map independently of the nowmid in the answers. It starts at 1 as
    // Day does and moves only on a boss won, so both stay in step.
    std::int64_t map = 1;
    std::uint64_t withEssence = 0, withDiamonds = 0, stars = 0, stats = 0;
    for (std::size_t i = 0; i < run.answers.size(); ++i) {
        const auto& [name, params] = run.requests[i];
        const json& reply = run.answers[i].reply;
        const json& record = client::at1(reply, 2);
        SCOPED_TRACE(name + " #" + std::to_string(i) + ": " + reply.dump().substr(0, 300));
        if (name == "jystars") {
            json want = json::object();
            std::int64_t all = 0;
            // Only maps reached so far are listed. A map with no fights yet gets an empty result
            // list from operator[] and so 0 stars.
            for (std::int64_t m = 1; m <= map; ++m) {
                const auto& results = won[m];
                // Integer division rounds down before the limit applies: 7 wins give 2 stars, 12
                // wins would give 4 and are held at 3.
                const auto s = std::min<std::int64_t>(
                    3, std::count(results.begin(), results.end(), true) / 3);
                want[std::to_string(m)] = s;
                all += s;
            }
            EXPECT_EQ(record, want);
            // The total a player could have covers every map of the world, not just those reached:
            // 3 for each.
            EXPECT_EQ(client::at1(reply, 3), (json{{"allstar", all}, {"maxstar", 3 * maps}}));
            ++stars;
            continue;
        }
        if (name == "pvequick") {
            if (client::at1(reply, 1) != 1) continue;
            const double fights = tonum(record["log"]["fights"]);
            const double wins = tonum(record["log"]["win"]);
            // At least half of the fights are won, rounded down: of 7 fights, between 3 and 7.
            EXPECT_GE(wins, std::floor(fights / 2));
            EXPECT_LE(wins, fights);
            continue;
        }
        if (client::field(record, "type") == "rework") continue;
        const json& log = client::field(record, "log");
        const bool victory = log[0] == 1;
        if (name == "pve") {
            auto& results = won[client::toint(params[0])];
            // Added before the stat is checked, because the figures in a record already include
            // its own fight. It also keeps the divisor below from being 0.
            results.push_back(victory);
            const json& stat = client::field(record, "stat");
            if (stat.is_array()) {
                const auto n = static_cast<std::int64_t>(results.size());
                const auto recent = std::min<std::int64_t>(n, 20);
                const auto wins = std::count(results.begin(), results.end(), true);
                // Looks at the tail of the list only. With 25 fights, 15 wins and 13 of them in
                // the last twenty, the stat is 65, 25, 15, 10. The rate is cut to a whole number,
                // so 2 wins of 3 give 66.
                const auto recentWins = std::count(results.end() - recent, results.end(), true);
                EXPECT_EQ(stat, json::array({100 * recentWins / recent, n, wins, n - wins}));
                // Counts only the cases where the last twenty differ from all fights; up to
                // twenty, both windows are the same and would prove less.
                stats += n > 20;
            } else {
                EXPECT_EQ(stat, "");
            }
        }
        if (name == "pvb") {
            // A loss must carry null, which is how Day knows to stay. A win on the last map
            // repeats that map's number.
            EXPECT_EQ(client::field(record, "nowmid"),
                      victory ? json(std::min(map + 1, maps)) : json());
            // Moved after the check, as the record is compared with the map on which the fight
            // took place.
            if (victory) map = std::min(map + 1, maps);
        }
        if (!victory) continue;
        const double essence = tonum(log[6]), diamonds = tonum(log[7]);
        withEssence += essence > 0;
        withDiamonds += diamonds > 0;
        EXPECT_LE(essence, 20);
        EXPECT_LE(diamonds, 10);
        if (name == "pva") {
            EXPECT_GE(diamonds, 1);
        }
        for (const json& item : log[8]) {
            EXPECT_GE(tonum(item["count"]), 1) << item;
        }
    }
    EXPECT_EQ(run.server.count("reward:essence"), withEssence);
    EXPECT_EQ(run.server.count("reward:diamonds"), withDiamonds);
    EXPECT_GT(stars, 0u);
    EXPECT_GT(stats, 0u);  // a map with more than twenty fights
    // At least two bosses must have been beaten, or the star lists and the move to the next map
    // would hardly be tried.
    EXPECT_GT(map, 2);
}

// A boss won opens the next map; on the last map it opens none and stays there.
TEST(GameServer, ABossWonOpensTheNextMapUpToTheLast) {
    const std::int64_t last = world().mapCount;
    // One request map with the nowmid a win there must report, and whether the win counts as
    // opening a map.
    struct Case {
        std::int64_t map;  // asked for
        std::int64_t nowmid;
        bool opens;
    };
    // Maps outside the range act like the nearest valid one: 0 gives the same result as map 1, and
    // last + 1 the same as the last map.
    const Case cases[] = {
        {0, 2, true},         {1, 2, true},          {last - 1, last, true},
        {last, last, false},  {last + 1, last, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.map);
        sim::GameServer server(world(), {});
        int wins = 0;
        // Fights are won or lost by chance, so it asks again until three wins, with a limit of 200
        // that keeps a run of losses from looping forever. Too few wins fail the ASSERT below.
        for (int i = 0; i < 200 && wins < 3; ++i) {
            // The reply is kept in a variable of its own because record refers into it.
            const json reply = server.answer("pvb", json::array({c.map, 1, 2})).reply;
            const json& record = client::at1(reply, 2);
            if (client::field(record, "log")[0] != 1) continue;
            ++wins;
            EXPECT_EQ(client::field(record, "nowmid"), c.nowmid);
        }
        ASSERT_EQ(wins, 3);
        // The counter rises once for each win that opens a map, and not at all where nowmid merely
        // repeats the last map.
        EXPECT_EQ(server.count("record:nowmid_up"), c.opens ? 3u : 0u);
    }
}

namespace {
// A skin folder of the test's own whose "pve" design-table file is `pve`.
struct SkinWith {
    // The process id keeps test processes that run at the same time apart. Within one process the
    // name is always the same, so two of these objects must not exist together: the first one
    // destroyed would take the other's files.
    std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                ("orvel_sim_skin_" + std::to_string(::getpid()));
    explicit SkinWith(const json& pve) {
        std::filesystem::create_directories(dir / "auto");
        // The stream is a temporary, so the file is flushed and closed when this statement ends,
        // before any load reads it.
        std::ofstream(dir / "auto" / "pve.json") << pve.dump();
    }
    // Runs however the test ends, by a return from a failed ASSERT or by an exception too, so no
    // folder is left behind.
    ~SkinWith() { std::filesystem::remove_all(dir); }
};
// Client tables with one map and nothing else.
const json& bareTables() {
    static const json tables = {{"cfg_skill", json::object()},
                                {"cfg_item", json::object()},
                                {"cfg_buff", json::object()},
                                {"cfg_map", {{"1", json::object()}}}};
    return tables;
}
}  // namespace

// Without a stage row no "pve" fight can be made: the world refuses such tables, naming the
// table that lacks rows.
TEST(World, PveTablesWithoutAStageAreRefused) {
    const SkinWith skin({{"smallPve", json::array()},
                         {"bigPve", json::array({{{"_id", 0}, {"id", 1}, {"bossname", "寨主"},
                                                  {"hp", 900}}})}});
    try {
        sim::World::load(skin.dir, bareTables(), json::object());
        // Reached only if load did not throw; without it a load that accepts the tables would pass
        // unnoticed.
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "smallPve has no row");
    }
}

// A stage won gives its item entries of a count above nought: a count, or an amount formula
// of the stage's values and the player's level; an entry that comes to nought, or whose
// formula cannot be worked out, gives none.
TEST(GameServer, AStageWonGivesItsItemsThatComeToMoreThanNought) {
    // Each entry takes one path: a count of 0, a plain count, an entry with "id" in place of
    // "itemid", a formula that comes to 0, one that works out, and one with an unknown name.
    const json rwd = json::array({{{"itemid", 2}, {"count", 0}},
                                  {{"itemid", 5}, {"count", 3}},
                                  {{"id", 6}, {"count", 1}},
                                  {{"itemid", 7}, {"type", "$e1*0"}},
                                  {{"itemid", 8}, {"type", "$lv*2+$e2"}},
                                  {{"itemid", 9}, {"type", "$nosuch*2"}}});
    const json pve = {
        {"smallPve", json::array({{{"_id", 0},
                                   {"bmap", 1},
                                   {"name", "山贼"},
                                   {"army", 40},
                                   {"ep1", 6},
                                   {"rwd", rwd}}})},
        {"bigPve", json::array({{{"_id", 0}, {"id", 1}, {"bossname", "寨主"}, {"hp", 900}}})}};
    const SkinWith skin(pve);
    // Loaded while skin still exists, and declared before the server so that it outlives it.
    const sim::World w = sim::World::load(skin.dir, bareTables(), json::object());

    sim::GameServer server(w, {});
    sim::Player p;
    p.level = 20;
    server.setPlayer(p);
    // Item 6 comes back under "itemid" though the table said "id". Item 8 is worked out at level
    // 20: 20 * 2 plus 40 for $e2, the figure the row has as its army, makes 80.
    const json want = json::array({{{"itemid", 5}, {"count", 3}},
                                   {{"itemid", 6}, {"count", 1}},
                                   {{"itemid", 8}, {"count", 80}}});
    int wins = 0;
    for (int i = 0; i < 100; ++i) {
        // Copied by value, because the answer it comes from is a temporary that is gone after this
        // statement.
        const json record = client::at1(server.answer("pve", json::array({1, 0, 0})).reply, 2);
        const json& log = client::field(record, "log");
        if (!log.is_array() || log[0] != 1) continue;
        ++wins;
        EXPECT_EQ(log[8], want);
    }
    // Lost fights are skipped above, so without this a run with no win would pass having compared
    // nothing.
    EXPECT_GT(wins, 0);
}

// Over a few hundred answers every branch that the screen has for a normal answer occurs.
TEST(GameServer, EveryFeatureOccursOverAFewHundredAnswers) {
    Day run(3, false, 600);
    // The names come from the server's own list, so a feature added there is demanded here without
    // a change to the test.
    for (const std::string& f : sim::GameServer::fightFeatures()) {
        EXPECT_GT(run.server.count(f), 0u) << f;
    }
    for (const char* c : {"pve", "pvp", "getAct53Fight", "pvb", "jypvb", "pvt", "pva", "pvz",
                          "pvequick", "jystars"}) {
        EXPECT_GT(run.server.count(std::string("command:") + c), 0u) << c;
    }
    EXPECT_EQ(run.server.answerCount(), 600u);
    EXPECT_EQ(run.server.answers().size(), 600u);
    // The notes kept for each answer must add up to the total the server keeps, so a reward noted
    // in one place and not in the other shows here.
    sim::Rewards sum;
    for (const auto& n : run.server.answers()) sum += n.rewards;
    EXPECT_EQ(sum, run.server.rewardsSent());
    EXPECT_GT(sum.exp, 0);
}

// The screen finds a skill only under its id's one spelling; the server takes no other either.
TEST(World, KeysThatAreNoIdAreRefusedNamingThem) {
    const json tables = {{"cfg_skill", {{"101", json::object()}}}, {"cfg_item", json::object()},
                         {"cfg_buff", json::object()}, {"cfg_map", {{"1", json::object()}}}};
    // The plain spelling is loaded first, which shows that the refusals below come from the key
    // and not from the rest of the tables.
    EXPECT_NO_THROW(sim::World::load(ORVEL_SKIN_DIR, tables, {{"101", {{"lr", 1}}}}));
    // Several of these would pass a lenient number parser as 101, such as the one with a leading
    // zero or a sign. Accepting them would make two keys mean one skill.
    for (const char* key : {"0101", "+101", " 101", "101 ", "", "1e2"}) {
        try {
            sim::World::load(ORVEL_SKIN_DIR, tables, {{key, {{"lr", 1}}}});
            ADD_FAILURE() << "no error for '" << key << "'";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), "the table key \"" + std::string(key) + "\" is no id");
        }
    }
}

// The skills are the ids of either table but the normal attacks 1, 11 and 12: named by
// cfg_skill's text, ranged where the configuration says lr 1.
TEST(World, SkillsAreTheIdsOfBothTablesButTheNormalAttacks) {
    const json tables = {{"cfg_skill",
                          {{"1", {{"sname", "普攻"}}},
                           {"11", json::object()},
                           {"12", json::object()},
                           {"13", json::object()},
                           {"101", {{"sname", "火"}}},
                           {"203", {{"sname", 5}}}}},
                         {"cfg_item", json::object()},
                         {"cfg_buff", json::object()},
                         {"cfg_map", {{"1", json::object()}}}};
    // Covers an id that is in this table alone (102), a normal attack that must stay out even
    // though it is marked ranged (11), an lr other than 1 (101) and an lr given as text (203).
    const json cfg = {
        {"11", {{"lr", 1}}}, {"102", {{"lr", 1}}}, {"101", {{"lr", 2}}}, {"203", {{"lr", "1"}}}};
    const sim::World w = sim::World::load(ORVEL_SKIN_DIR, tables, cfg);
    std::vector<std::tuple<std::int64_t, std::string, bool>> got;
    for (const sim::Skill& s : w.skills) got.emplace_back(s.id, s.name, s.ranged);
    // In rising order of id. Skill 13 stays in with no name, 102 has none because cfg_skill lacks
    // it, and 203 has none because its sname is a number; its lr "1" as text still counts as 1.
    const std::vector<std::tuple<std::int64_t, std::string, bool>> want = {
        {13, "", false}, {101, "火", false}, {102, "", true}, {203, "", true}};
    EXPECT_EQ(got, want);
}

TEST(GameServer, UnknownCommandFailsWithAMessage) {
    sim::GameServer server(world(), {});
    // An unknown command is answered with a failed reply and not with an exception, and the
    // message repeats the command's name.
    client::ServerAnswer a = server.answer("nosuch", json::array());
    rec::Reply r = rec::readReply(a.reply);
    EXPECT_TRUE(r.failed());
    EXPECT_NE(rec::failureMessage(r).find("nosuch"), std::string::npos);
}

// Hostile mode gives every case, each as stated: the malformed ones fail the screen's
// readers, the rest arrive as marked.
TEST(GameServer, HostileModeGivesEveryCaseAsNamed) {
    Day run(5, true, 1500);
    std::map<sim::Misbehaviour, int> seen;
    for (std::size_t i = 0; i < run.answers.size(); ++i) {
        // The server keeps a note for every answer in the order given, so the same index finds
        // what was meant to go wrong in this one.
        const sim::AnswerNote& note = run.server.answers()[i];
        const client::ServerAnswer& a = run.answers[i];
        if (!note.misbehaviour) {
            EXPECT_FALSE(a.networkError || a.noAnswer);
            continue;
        }
        const sim::Misbehaviour m = *note.misbehaviour;
        ++seen[m];
        SCOPED_TRACE(std::string(sim::misbehaviourName(m)) + " " + note.command + ": " +
                     a.reply.dump().substr(0, 300));
        using M = sim::Misbehaviour;
        // Reads an answer as deeply as its command allows and throws RecordError at the first
        // thing out of place. A reply whose status is not ok returns quietly, as it has no record
        // to read.
        auto fullRead = [&] {
            rec::Reply r = rec::readReply(a.reply);
            if (!r.ok()) return;
            if (note.command == "jystars") {
                for (const auto& [k, v] : r.at(2).items()) {
                    std::size_t used = 0;
                    double id = 0;
                    try {
                        // stod stops at the first character it cannot use and reports how many it
                        // took; comparing that with the key's length catches a key such as "3x".
                        id = std::stod(k, &used);
                    } catch (const std::exception&) {
                        // The standard exception is turned into a RecordError because the
                        // malformed cases below accept that type only.
                        throw rec::RecordError("a star key that is no number");
                    }
                    const double stars = tonum(v);
                    if (used != k.size() || id < 1 || id > 1e6 || !v.is_number() || stars > 3) {
                        throw rec::RecordError("a bad star entry");
                    }
                }
                // The loop above passes over an empty list or a null without a word, so the shape
                // is checked once more after it.
                if (!r.at(2).is_object()) throw rec::RecordError("no star map");
                return;
            }
            rec::BattleRecord b = rec::recordOfReply(r);
            // Kinds without a fight have a summary object as their log, which the log reader
            // cannot take; only its outer shape is checked.
            if (!b.isFightKind()) {
                if (!b.log().is_object() || !b.boxs().is_array()) {
                    throw rec::RecordError("a summary of the wrong shape");
                }
                return;
            }
            static const std::set<std::string> kinds = {"pve", "pvp", "pvb", "jypvb",
                                                        "pvt", "pva", "pvz", "pvp53"};
            // The record of "getAct53Fight" has type "pvp53", so the set holds record types and
            // not command names.
            if (!kinds.count(b.type)) throw rec::RecordError("an unknown record type");
            readFight(a.reply);
        };
        switch (m) {
            case M::NetworkError:
                EXPECT_TRUE(a.networkError);
                break;
            case M::NoAnswer:
                EXPECT_TRUE(a.noAnswer);
                break;
            // A team longer than usual is still well formed: the whole fight must read, with four
            // to six enemies.
            case M::LongTeam: {
                EXPECT_NO_THROW(fullRead());
                const json& enemies = client::field(client::at1(a.reply, 2), "log")[1][1];
                EXPECT_GE(enemies.size(), 4u);
                EXPECT_LE(enemies.size(), 6u);
                break;
            }
            // Only the arrival is late; the content must still read in full, and for fights that
            // is checked.
            case M::LateAnswer:
                EXPECT_GE(*a.delay, 35);
                if (isFight(note.command)) {
                    EXPECT_NO_THROW(fullRead());
                }
                break;
            case M::Failure:
            case M::FailureLogout:
                EXPECT_TRUE(rec::readReply(a.reply).failed());
                EXPECT_EQ(rec::loggedOut(rec::readReply(a.reply)), m == M::FailureLogout);
                break;
            case M::OddStatus: {
                const double s = rec::readReply(a.reply).status;
                EXPECT_TRUE(s != 0 && s != 1);
                break;
            }
            // Too deep for the default bound, yet within 5100 levels, so the nesting itself has a
            // limit.
            case M::DeepNesting:
                EXPECT_FALSE(client::withinDepth(a.reply));
                EXPECT_TRUE(client::withinDepth(a.reply, 5100));
                break;
            // Sits exactly on the bound: allowed at the default depth and refused with one level
            // less.
            case M::NestingAtTheBound:
                EXPECT_TRUE(client::withinDepth(a.reply));
                EXPECT_FALSE(client::withinDepth(a.reply, client::kMaxJsonDepth - 1));
                break;
            case M::WrongFieldTypes:
            case M::MissingFields:
            case M::HugeNumbers:
            case M::HugeBattletime:
                // Values a reader may take as 0 or as they are: reading fails cleanly or not
                // at all.
                try {
                    // Only RecordError is accepted. Any other exception leaves the try and fails
                    // the test, so these odd values may not upset the readers in another way.
                    fullRead();
                } catch (const rec::RecordError&) {
                }
                break;
            // A kind of misbehaviour added later lands here and must then fail a full read; one
            // that is meant to read cleanly needs a case of its own.
            default:
                // Every malformed reply, record and log fails somewhere in a full read.
                EXPECT_THROW(fullRead(), rec::RecordError);
                break;
        }
    }
    // Counts from 0, so the kinds must be numbered without gaps. A kind that never came up is
    // inserted with 0 by operator[] and fails the first check.
    for (int i = 0; i < sim::kMisbehaviourCount; ++i) {
        const auto m = static_cast<sim::Misbehaviour>(i);
        EXPECT_GT(seen[m], 0) << sim::misbehaviourName(m);
        EXPECT_EQ(run.server.count(std::string("misbehaviour:") + sim::misbehaviourName(m)),
                  static_cast<std::uint64_t>(seen[m]));
    }
}

TEST(GameServer, SizesStayBounded) {
    for (bool hostile : {false, true}) {
        Day run(21, hostile, 500);
        for (const auto& a : run.answers) {
            EXPECT_LT(a.reply.dump().size(), 200'000u);
            const json& log = client::field(client::at1(a.reply, 2), "log");
            // at1 counts from 1, so element 3 is the list of turns, which other tests read as
            // log[2]. A hostile log may have another shape and is then not measured.
            if (log.is_array() && client::at1(log, 3).is_array()) {
                EXPECT_LE(client::at1(log, 3).size(), 21u);
            }
        }
    }
}

TEST(Rewards, OfRecordsAsTheFinishReadsThem) {
    const json teams =
        json::array({json::array({{{"name", "我"}}}), json::array({{{"name", "敌"}}})});
    // Builds a won log by position from 0: result, teams, turns, exp, gold, equipment, essence,
    // diamonds, items. The two item entries name 301 once as a number and once as text and must
    // merge into a count of 3.
    auto won = [&](json extra) {
        json log = json::array(
            {1, teams, json::array(), 10, 20, json::array(), 3, 4,
             json::array({{{"itemid", 301}, {"count", 2}}, {{"itemid", "301"}, {"count", "1"}}})});
        for (auto& [k, v] : extra.items()) log[std::stoi(k)] = v;
        return log;
    };
    // The won log with element i (from 0) replaced.
    auto wonWith = [&](std::size_t i, json v) {
        json l = won({});
        // Index 9, the activity items, is one past the nine elements built above; operator[] on a
        // JSON array that is not const grows it to fit.
        l[i] = std::move(v);
        return l;
    };
    auto pve = [](json log) { return json{{"type", "pve"}, {"log", std::move(log)}}; };
    const json teamOfFour =
        json::array({teams[0], json::array({teams[1][0], teams[1][0], teams[1][0], teams[1][0]})});
    sim::Rewards full;
    full.exp = 10;
    full.gold = 20;
    full.essence = 3;
    full.diamonds = 4;
    full.items = {{301, 3}};
    sim::Rewards fails;  // the finish fails before it applies anything
    // Every other field keeps its default, so a failing finish must report no exp, gold or items,
    // not even those that stand before the bad entry.
    fails.finishFails = true;
    sim::Rewards chest = full;
    // Chest 213 takes one of its key, 203, and puts two of item 301 in the bag. The bag is kept
    // apart from items, which stays at 3.
    chest.bag = {{203, -1}, {301, 2}};
    sim::Rewards equip = full;
    equip.equipmentGained = 1;
    const json gained = json::array({1, {{"star", 2}}});
    struct Case {
        const char* what;
        json record;
        sim::Rewards want;
    };
    // A record that is no won fight of the right shape gives nothing, while a bad entry in a won
    // one makes the finish fail. The equipment kinds 4294967297 and its negative lie beyond a
    // 32-bit int; cut to 32 bits the first would become 1, the kind of a gained piece. In the last
    // case only the first of three entries counts as gained, and the 7, which is no list, is
    // passed over.
    const Case cases[] = {
        {"won", pve(won({})), full},
        {"lost", pve(wonWith(0, 0)), {}},
        {"fled", {{"type", "pvp"}, {"log", wonWith(0, 2)}}, {}},
        {"result as text", pve(wonWith(0, "1")), full},
        {"summary", {{"type", "rework"}, {"log", won({})}}, {}},
        {"quick", {{"type", "pvequick"}, {"log", won({})}}, {}},
        {"type no text", {{"type", 1}, {"log", won({})}}, {}},
        {"log no list", pve("x"), {}},
        {"no turns list", pve(wonWith(2, 1)), {}},
        {"no enemies", pve(wonWith(1, json::array({teams[0], json::array()}))), {}},
        {"four enemies", pve(wonWith(1, teamOfFour)), full},
        {"item entry no map", pve(wonWith(8, json::array({{{"itemid", 301}, {"count", 2}}, 5}))),
         fails},
        {"items no list", pve(wonWith(8, "x")), fails},
        {"activity entry no map", pve(wonWith(9, json::array({1}))), fails},
        {"equipment kind past int", pve(wonWith(5, json::array({json::array({4294967297.0})}))),
         fails},
        {"gained equipment no map", pve(wonWith(5, json::array({json::array({1, 1})}))), fails},
        {"chest opened",
         {{"type", "pve"}, {"box", 213}, {"boxitem", 301}, {"boxcount", 2}, {"log", won({})}},
         chest},
        {"chest left",
         {{"type", "pve"}, {"box", 213}, {"boxitem", 0}, {"boxcount", 2}, {"log", won({})}},
         full},
        {"chest of none",
         {{"type", "pve"}, {"box", 213}, {"boxitem", 301}, {"boxcount", 0}, {"log", won({})}},
         full},
        {"equipment kind below int",
         pve(wonWith(5, json::array({json::array({-4294967297.0})}))), fails},
        {"equipment", pve(wonWith(5, json::array({gained, json::array({2, 3, 100, 0}), 7}))),
         equip},
    };
    for (const Case& c : cases) {
        // Compared as JSON first, which makes a mismatch readable in the output, then as values
        // through the reply.
        EXPECT_EQ(sim::rewardsOfRecord(c.record).toJson(), c.want.toJson()) << c.what;
        EXPECT_EQ(sim::rewardsOfReply(json::array({1, c.record})), c.want) << c.what;
        // The same record in a reply with status 0 gives nothing, so the status is looked at
        // before the record.
        EXPECT_TRUE(sim::rewardsOfReply(json::array({0, c.record})).empty()) << c.what;
    }
    EXPECT_TRUE(sim::rewardsOfReply(json{{"a", 1}}).empty());
    // The diamonds spent are the reply's third element; a reply that is no list counts as 0.
    EXPECT_EQ(client::diamondsSpent(json::array({1, json::object(), 12})), 12);
    EXPECT_EQ(client::diamondsSpent(json("x")), 0);
}

TEST(GameServer, ReadsThePlayerFromItsSourceBeforeEveryAnswer) {
    sim::GameServer server(world(), {});
    sim::Player p;
    p.level = 5;
    p.job = 3;
    p.sex = 2;
    p.name = "小明";
    int reads = 0;
    // The lambda hands over the current p at each call, so a change to p reaches the server
    // without another setPlayer.
    server.setPlayerSource([&] {
        ++reads;
        return p;
    });
    client::ServerAnswer a = server.answer("pve", json::array({1, 0, 0}));
    EXPECT_EQ(reads, 1);
    // The first unit of the player's team. It refers into the reply, so the answer has to stay
    // alive while it is read.
    const json& me = client::field(client::at1(a.reply, 2), "log")[1][0][0];
    EXPECT_EQ(me["name"], "小明");
    EXPECT_EQ(me["lv"], 5);
    EXPECT_EQ(me["job"], 3);
    EXPECT_EQ(me["sex"], 2);
}

// A chest opens only with its key in hand (item box - 10); without one it is left behind.
TEST(GameServer, OpensAChestOnlyWithItsKey) {
    struct Case {
        const char* what;
        std::map<std::int64_t, double> items;  // the player's
        bool everyChestOpens, someChestOpens;
    };
    // The keys are 201 to 204, so 200 and 205 sit just outside. A count of 0.5 is less than a
    // whole key and opens nothing. The last case must show both an opened chest and one left
    // behind.
    const Case cases[] = {
        {"no keys", {}, false, false},
        {"a key of no chest", {{200, 5}, {205, 5}}, false, false},
        {"none left", {{201, 0}, {202, 0.5}, {203, -1}, {204, 0}}, false, false},
        {"one key each", {{201, 1}, {202, 1}, {203, 1}, {204, 1}}, true, true},
        {"only the iron key", {{202, 4}}, false, true},
    };
    for (const Case& c : cases) {
        sim::GameServer server(world(), {});
        sim::Player p;
        p.level = 20;
        p.items = c.items;
        server.setPlayer(p);
        int chests = 0, opened = 0;
        // In the case with one of each key every chest must open, and more than ten turn up, so
        // opening does not use up the key in the server's own copy of the player.
        for (int i = 0; i < 400; ++i) {
            const json reply = server.answer("pve", json::array({1, 0, 0})).reply;
            const json& record = client::at1(reply, 2);
            const double box = client::tonum(client::field(record, "box"));
            // A box of 0 means the fight gave no chest.
            if (box == 0) continue;
            ++chests;
            // A chest left behind still names its box, so opening is told by its content: item and
            // count must both be other than 0.
            const bool open = client::tonum(client::field(record, "boxitem")) != 0 &&
                              client::tonum(client::field(record, "boxcount")) != 0;
            opened += open;
            // Box 212 needs item 202, and so on. The id is looked up with find, so a key the
            // player lacks is not added.
            const auto key = c.items.find(static_cast<std::int64_t>(box) - 10);
            if (open) {
                EXPECT_TRUE(key != c.items.end() && key->second >= 1) << c.what << " box " << box;
            }
        }
        // Enough chests for both flags to mean something: with none, opened would equal chests and
        // the first flag would pass for nothing.
        ASSERT_GT(chests, 10) << c.what;
        EXPECT_EQ(opened == chests, c.everyChestOpens) << c.what;
        EXPECT_EQ(opened > 0, c.someChestOpens) << c.what;
        EXPECT_EQ(server.count("reward:chest_opened"), static_cast<std::uint64_t>(opened))
            << c.what;
        EXPECT_EQ(server.count("reward:chest_left"), static_cast<std::uint64_t>(chests - opened))
            << c.what;
    }
}

// The player goes up a level for each level of the curve whose exp is reached; the server
// tells the sink and fights at the new level.
TEST(GameServer, LevelsThePlayerUpByTheCurve) {
    const sim::World& w = world();
    ASSERT_FALSE(w.levelExp.empty());
    const double first = w.levelExp.begin()->second;  // the exp that ends level 1
    const auto last = std::prev(w.levelExp.end());
    struct Case {
        double level, exp, want;
    };
    // One exp figure is held against each row in turn and nothing is subtracted, so the last row's
    // exp carries level 1 to one past the last row, which is also the highest level. A level
    // without a row, such as 2.5, and an exp that is not a number leave the level as it is.
    const Case cases[] = {
        {1, 0, 1},
        {1, first - 1, 1},
        {1, first, 2},
        {1, last->second, static_cast<double>(last->first) + 1},  // past the curve's end
        {1, 1e300, static_cast<double>(last->first) + 1},
        {static_cast<double>(last->first), last->second - 1, static_cast<double>(last->first)},
        {static_cast<double>(last->first) + 1, 1e300, static_cast<double>(last->first) + 1},
        {2.5, 1e300, 2.5},  // no row: as it is
        {1, std::nan(""), 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(w.levelReached(c.level, c.exp), c.want) << c.level << " " << c.exp;
    }

    sim::GameServer server(w, {});
    sim::Player p;
    p.level = 1;
    p.exp = first;
    server.setPlayerSource([&] { return p; });
    std::vector<double> told;
    // Writes the new level back into the player that the source returns. The second answer then
    // starts at level 2 with an exp that no longer lifts it, so the sink is called once.
    server.setLevelSink([&](double level) {
        told.push_back(level);
        p.level = level;
    });
    const json reply = server.answer("pve", json::array({1, 0, 0})).reply;
    // The fight of the same answer already shows level 2, so the level is raised before the fight
    // is made.
    EXPECT_EQ(told, std::vector<double>{2});
    EXPECT_EQ(client::field(client::at1(reply, 2), "log")[1][0][0]["lv"], 2);
    server.answer("pve", json::array({1, 0, 0}));
    EXPECT_EQ(told.size(), 1u);  // once only

    // Without a source, the server keeps the level reached for the next answers.
    sim::GameServer kept(w, {});
    sim::Player q;
    q.level = 1;
    q.exp = first;
    kept.setPlayer(q);
    std::vector<double> keptTold;
    kept.setLevelSink([&](double level) { keptTold.push_back(level); });
    // The player is set only once, so the second answer at level 2 and the single call to the sink
    // show that the server changed its own copy.
    for (int i = 0; i < 2; ++i) {
        const json r = kept.answer("pve", json::array({1, 0, 0})).reply;
        EXPECT_EQ(client::field(client::at1(r, 2), "log")[1][0][0]["lv"], 2) << i;
    }
    EXPECT_EQ(keptTold, std::vector<double>{2});
}

// Player values of any size make ordinary fights; request parameters of any shape too.
TEST(GameServer, OddPlayersAndParametersStillMakeFights) {
    const double nan = std::nan(""), inf = std::numeric_limits<double>::infinity();
    // Values that do not convert to an integer or do not fit one: not a number, infinities,
    // numbers far out of range, and item counts of the same sort.
    const sim::Player odd[] = {
        {nan, nan, nan, nan, nan, "", nan, {}},
        {inf, -inf, 7, 1e300, -5, "x", inf, {{201, inf}}},
        {-1, 1e18, 0, -3, 1e18, "y", -1e300, {{202, nan}}},
    };
    // A proper list, null, an object in place of a list, a list with wrong element types, and a
    // number near the lowest 64-bit integer.
    const json params[] = {json::array({1, 0, 0}), json(), json{{"a", 1}},
                           json::array({1e300, "x", json::array()}),
                           json::array({-9223372036854775807LL})};
    // One server takes all 90 requests, so what earlier ones used up carries over; a refused
    // answer is therefore accepted below and only its fight is skipped.
    sim::GameServer server(world(), {});
    for (const sim::Player& p : odd) {
        server.setPlayer(p);
        for (const json& ps : params) {
            for (const char* name : {"pve", "pvb", "pvz", "pvp", "pvequick", "jystars"}) {
                client::ServerAnswer a = server.answer(name, ps);
                // Outside any guard on purpose of the check: a reply that does not read at all
                // throws and ends the test, even for commands without a fight.
                rec::Reply r = rec::readReply(a.reply);
                if (!isFight(name) || !r.ok()) continue;
                if (rec::recordOfReply(r).type == "rework") continue;
                EXPECT_NO_THROW(readFight(a.reply)) << name << " " << ps.dump();
            }
        }
    }
    std::uint64_t sent = 0;
    for (const auto& [k, v] : server.counts()) {
        // Won, lost and fled sort fights that are already counted under another "sent:" name, so
        // adding them would count those answers twice. What is left must come to exactly one for
        // each answer.
        if (k.rfind("sent:", 0) == 0 && k != "sent:won" && k != "sent:lost" && k != "sent:fled") {
            sent += v;
        }
    }
    EXPECT_EQ(sent, server.answerCount());
}

// Quick battles succeed until the level's quota is used up, and the next one is refused
// as over the quota; a refusal for diamonds uses none of it.
TEST(GameServer, QuickBattlesStopAtTheQuotaOfTheVipLevel) {
    struct Case {
        double vip;
        int quota;
    };
    // The quotas fit 3 plus 2 for each whole level, with the level held between 0 and 15: 2.5
    // counts as 2 and gives 7, 14 gives 31, and both 15 and 16 give 33.
    const Case cases[] = {{-1, 3}, {0, 3}, {1, 5}, {2.5, 7}, {14, 31}, {15, 33}, {16, 33}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.vip);
        sim::GameServer server(world(), {});
        sim::Player p;
        p.vip = c.vip;
        server.setPlayer(p);
        int won = 0;
        // Leaves room for refusals between the successes: the largest quota is 33, so up to 67 of
        // the requests may fail for another reason.
        for (int i = 0; i < 100; ++i) {
            const json reply = server.answer("pvequick", json::array({1})).reply;
            const rec::Reply r = rec::readReply(reply);
            if (r.ok()) {
                ++won;
                continue;
            }
            // Only the quota's own refusal ends the loop. After any other the next request is
            // tried, and if such a refusal used up a battle, the count of successes would fall
            // short of the quota.
            if (client::quickFailure(*r.raw) == client::QuickFailure::QuotaUsedUp) break;
        }
        EXPECT_EQ(won, c.quota);
    }
}
