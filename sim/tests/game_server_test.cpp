#include "sim/game_server.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "boss/battle_record.h"
#include "client/json_depth.h"
#include "client/values.h"

namespace rec = boss::record;
using client::json;
using client::tonum;

namespace {

const sim::World& world() {
    static const sim::World w = sim::World::packaged();
    return w;
}

// A day of requests in the screen's mix: mostly "pve" on the current map, the other
// fights now and then, quick battles and the stars. The map follows a won boss fight.
struct Day {
    sim::GameServer server;
    std::vector<std::pair<std::string, json>> requests;
    std::vector<client::ServerAnswer> answers;

    Day(std::uint64_t seed, bool hostile, int n) : server(world(), options(seed, hostile)) {
        sim::Player p;
        p.level = 30;
        p.job = 2;
        p.sex = 2;
        p.vip = 1;
        p.items = {{201, 3}, {202, 3}};  // the keys of two chests of four
        std::int64_t map = 1;
        for (int i = 0; i < n; ++i) {
            p.level = 30 + i / 20;
            p.umid = static_cast<double>(map);
            server.setPlayer(p);
            std::string name = "pve";
            json params = json::array({map, 1, 2});
            switch (i % 13) {
                case 3:
                    name = "pvb";
                    break;
                case 5:
                    name = i % 2 ? "pvp" : "getAct53Fight";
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
            if (name == "pvb" && client::field(record, "nowmid").is_number()) {
                map = client::toint(client::field(record, "nowmid"));
            }
            requests.emplace_back(name, params);
            answers.push_back(std::move(a));
        }
    }
    static sim::Options options(std::uint64_t seed, bool hostile) {
        sim::Options o;
        o.seed = seed;
        o.hostile = hostile;
        return o;
    }
};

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
    std::vector<double> hp[2];
};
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
                rec::ActionLine line = rec::ActionLine::parse(text);
                rec::ActorSlot actor = rec::actorSlot(line.actor());
                if (line.isBuff()) continue;
                rec::ActorSlot target = rec::actorSlot(line.target());
                if (actor.slot > static_cast<int>(out.hp[actor.side - 1].size()) ||
                    target.slot > static_cast<int>(out.hp[target.side - 1].size())) {
                    throw rec::RecordError("an actor id past the end of its team");
                }
                if (line.kind() != rec::kAttack || actor.side == target.side) continue;
                double& hp = out.hp[target.side - 1][target.slot - 1];
                const int type = line.damageType();
                if (type == rec::kHeal || type == rec::kNoDamage || type == rec::kManaUp ||
                    type == rec::kManaDown) {
                    continue;
                }
                if (line.amount() > hp) throw rec::RecordError("a hit for more than is left");
                hp -= line.amount();
            }
        }
    }
    if (out.result == 1) {
        (void)log.exp(), (void)log.gold(), (void)log.essence(), (void)log.diamonds();
        (void)log.equipment(), (void)log.items(), (void)log.activityItems();
    }
    return out;
}

bool isFight(const std::string& name) {
    return name != "pvequick" && name != "jystars";
}

}  // namespace

TEST(GameServer, SameSeedSameAnswersOtherSeedOthers) {
    for (bool hostile : {false, true}) {
        const std::string a = transcript(Day(7, hostile, 120));
        EXPECT_EQ(a, transcript(Day(7, hostile, 120))) << hostile;
        EXPECT_NE(a, transcript(Day(8, hostile, 120))) << hostile;
    }
}

// Every normal answer reads cleanly through the screen's readers, line by line, and its
// hit points add up: a hit never takes more than is left, and the side that lost ends with
// nothing left.
TEST(GameServer, NormalRepliesReadCleanlyAndHealthAddsUp) {
    Day run(11, false, 400);
    for (std::size_t i = 0; i < run.answers.size(); ++i) {
        const auto& [name, params] = run.requests[i];
        const client::ServerAnswer& a = run.answers[i];
        SCOPED_TRACE(name + " #" + std::to_string(i) + ": " + a.reply.dump().substr(0, 400));
        ASSERT_FALSE(a.networkError);
        ASSERT_FALSE(a.noAnswer);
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
                EXPECT_NE(client::quickFailure(*r.raw), client::QuickFailure::Message);
            }
            continue;
        }
        ASSERT_TRUE(r.ok());
        rec::BattleRecord b = rec::recordOfReply(r);
        if (b.type == "rework") continue;
        EXPECT_EQ(b.type, name == "getAct53Fight" ? "pvp53" : name);
        if (name == "pva") {
            EXPECT_GT(client::diamondsSpent(*r.raw), 0);
        }
        Played p;
        ASSERT_NO_THROW(p = readFight(a.reply));
        rec::BattleLog log(b.log());
        const std::size_t entries = [&] {
            std::size_t n = 0;
            for (std::size_t t = 1; t <= log.turnCount(); ++t) n += log.entryCount(t);
            return n;
        }();
        EXPECT_GT(b.battletime, static_cast<double>(entries));
        EXPECT_LE(b.battletime, static_cast<double>(entries) + 4);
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
        if (p.result == 2) {
            EXPECT_FALSE(allDown(1) || allDown(2));
        }
        // The rewards the server reports are the ones the screen's reader finds.
        const sim::Rewards got = sim::rewardsOfReply(a.reply);
        if (p.result != 1) {
            EXPECT_TRUE(got.empty());
            continue;
        }
        EXPECT_EQ(got.exp, log.exp());
        EXPECT_EQ(got.gold, log.gold());
        EXPECT_EQ(got.essence, log.essence());
        EXPECT_EQ(got.diamonds, log.diamonds());
        std::map<std::int64_t, double> items;
        for (const auto& it : log.items()) items[it.itemid] += it.count;
        EXPECT_EQ(got.items, items);
    }
}

// Over a few hundred answers every branch that the screen has for a normal answer occurs.
TEST(GameServer, EveryFeatureOccursOverAFewHundredAnswers) {
    Day run(3, false, 600);
    for (const std::string& f : sim::GameServer::fightFeatures()) {
        EXPECT_GT(run.server.count(f), 0u) << f;
    }
    for (const char* c : {"pve", "pvp", "getAct53Fight", "pvb", "jypvb", "pvt", "pva", "pvz",
                          "pvequick", "jystars"}) {
        EXPECT_GT(run.server.count(std::string("command:") + c), 0u) << c;
    }
    EXPECT_EQ(run.server.answerCount(), 600u);
    EXPECT_EQ(run.server.answers().size(), 600u);
    sim::Rewards sum;
    for (const auto& n : run.server.answers()) sum += n.rewards;
    EXPECT_EQ(sum, run.server.rewardsSent());
    EXPECT_GT(sum.exp, 0);
}

// The screen finds a skill only under its id's one spelling; the server takes no other either.
TEST(World, KeysThatAreNoIdAreRefusedNamingThem) {
    const json tables = {{"cfg_skill", {{"101", json::object()}}}, {"cfg_item", json::object()},
                         {"cfg_buff", json::object()}, {"cfg_map", {{"1", json::object()}}}};
    EXPECT_NO_THROW(sim::World::load(ORVEL_SKIN_DIR, tables, {{"101", {{"lr", 1}}}}));
    for (const char* key : {"0101", "+101", " 101", "101 ", "", "1e2"}) {
        try {
            sim::World::load(ORVEL_SKIN_DIR, tables, {{key, {{"lr", 1}}}});
            ADD_FAILURE() << "no error for '" << key << "'";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), "the table key \"" + std::string(key) + "\" is no id");
        }
    }
}

TEST(GameServer, UnknownCommandFailsWithAMessage) {
    sim::GameServer server(world(), {});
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
        auto fullRead = [&] {
            rec::Reply r = rec::readReply(a.reply);
            if (!r.ok()) return;
            if (note.command == "jystars") {
                for (const auto& [k, v] : r.at(2).items()) {
                    std::size_t used = 0;
                    double id = 0;
                    try {
                        id = std::stod(k, &used);
                    } catch (const std::exception&) {
                        throw rec::RecordError("a star key that is no number");
                    }
                    const double stars = tonum(v);
                    if (used != k.size() || id < 1 || id > 1e6 || !v.is_number() || stars > 3) {
                        throw rec::RecordError("a bad star entry");
                    }
                }
                if (!r.at(2).is_object()) throw rec::RecordError("no star map");
                return;
            }
            rec::BattleRecord b = rec::recordOfReply(r);
            if (!b.isFightKind()) {
                if (!b.log().is_object() || !b.boxs().is_array()) {
                    throw rec::RecordError("a summary of the wrong shape");
                }
                return;
            }
            static const std::set<std::string> kinds = {"pve", "pvp", "pvb", "jypvb",
                                                        "pvt", "pva", "pvz", "pvp53"};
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
            case M::LongTeam:
                EXPECT_NO_THROW(fullRead());
                break;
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
            case M::DeepNesting:
                EXPECT_FALSE(client::withinDepth(a.reply));
                EXPECT_TRUE(client::withinDepth(a.reply, 5100));
                break;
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
                    fullRead();
                } catch (const rec::RecordError&) {
                }
                break;
            default:
                // Every malformed reply, record and log fails somewhere in a full read.
                EXPECT_THROW(fullRead(), rec::RecordError);
                break;
        }
    }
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
            if (log.is_array() && client::at1(log, 3).is_array()) {
                EXPECT_LE(client::at1(log, 3).size(), 21u);
            }
        }
    }
}

TEST(Rewards, OfRecordsAsTheFinishReadsThem) {
    const json teams =
        json::array({json::array({{{"name", "我"}}}), json::array({{{"name", "敌"}}})});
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
    fails.finishFails = true;
    sim::Rewards chest = full;
    chest.bag = {{203, -1}, {301, 2}};
    sim::Rewards equip = full;
    equip.equipmentGained = 1;
    const json gained = json::array({1, {{"star", 2}}});
    struct Case {
        const char* what;
        json record;
        sim::Rewards want;
    };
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
        {"equipment", pve(wonWith(5, json::array({gained, json::array({2, 3, 100, 0}), 7}))),
         equip},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sim::rewardsOfRecord(c.record).toJson(), c.want.toJson()) << c.what;
        EXPECT_EQ(sim::rewardsOfReply(json::array({1, c.record})), c.want) << c.what;
        EXPECT_TRUE(sim::rewardsOfReply(json::array({0, c.record})).empty()) << c.what;
    }
    EXPECT_TRUE(sim::rewardsOfReply(json{{"a", 1}}).empty());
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
    server.setPlayerSource([&] {
        ++reads;
        return p;
    });
    client::ServerAnswer a = server.answer("pve", json::array({1, 0, 0}));
    EXPECT_EQ(reads, 1);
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
        for (int i = 0; i < 400; ++i) {
            const json reply = server.answer("pve", json::array({1, 0, 0})).reply;
            const json& record = client::at1(reply, 2);
            const double box = client::tonum(client::field(record, "box"));
            if (box == 0) continue;
            ++chests;
            const bool open = client::tonum(client::field(record, "boxitem")) != 0 &&
                              client::tonum(client::field(record, "boxcount")) != 0;
            opened += open;
            const auto key = c.items.find(static_cast<std::int64_t>(box) - 10);
            if (open) {
                EXPECT_TRUE(key != c.items.end() && key->second >= 1) << c.what << " box " << box;
            }
        }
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
    server.setLevelSink([&](double level) {
        told.push_back(level);
        p.level = level;
    });
    const json reply = server.answer("pve", json::array({1, 0, 0})).reply;
    EXPECT_EQ(told, std::vector<double>{2});
    EXPECT_EQ(client::field(client::at1(reply, 2), "log")[1][0][0]["lv"], 2);
    server.answer("pve", json::array({1, 0, 0}));
    EXPECT_EQ(told.size(), 1u);  // once only
}

// Player values of any size make ordinary fights; request parameters of any shape too.
TEST(GameServer, OddPlayersAndParametersStillMakeFights) {
    const double nan = std::nan(""), inf = std::numeric_limits<double>::infinity();
    const sim::Player odd[] = {
        {nan, nan, nan, nan, nan, "", nan, {}},
        {inf, -inf, 7, 1e300, -5, "x", inf, {{201, inf}}},
        {-1, 1e18, 0, -3, 1e18, "y", -1e300, {{202, nan}}},
    };
    const json params[] = {json::array({1, 0, 0}), json(), json{{"a", 1}},
                           json::array({1e300, "x", json::array()}),
                           json::array({-9223372036854775807LL})};
    sim::GameServer server(world(), {});
    for (const sim::Player& p : odd) {
        server.setPlayer(p);
        for (const json& ps : params) {
            for (const char* name : {"pve", "pvb", "pvz", "pvp", "pvequick", "jystars"}) {
                client::ServerAnswer a = server.answer(name, ps);
                rec::Reply r = rec::readReply(a.reply);
                if (!isFight(name) || !r.ok()) continue;
                if (rec::recordOfReply(r).type == "rework") continue;
                EXPECT_NO_THROW(readFight(a.reply)) << name << " " << ps.dump();
            }
        }
    }
    std::uint64_t sent = 0;
    for (const auto& [k, v] : server.counts()) {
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
    const Case cases[] = {{-1, 3}, {0, 3}, {1, 5}, {2.5, 7}, {14, 31}, {15, 33}, {16, 33}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.vip);
        sim::GameServer server(world(), {});
        sim::Player p;
        p.vip = c.vip;
        server.setPlayer(p);
        int won = 0;
        for (int i = 0; i < 100; ++i) {
            const json reply = server.answer("pvequick", json::array({1})).reply;
            const rec::Reply r = rec::readReply(reply);
            if (r.ok()) {
                ++won;
                continue;
            }
            if (client::quickFailure(*r.raw) == client::QuickFailure::QuotaUsedUp) break;
        }
        EXPECT_EQ(won, c.quota);
    }
}
