#include "boss/battle_record.h"

#include <gtest/gtest.h>

#include "base/json_reader.h"

#include <deque>
#include <optional>
#include <string_view>
#include <string>
#include <vector>

using boss::record::ActionLine;
using boss::record::BattleLog;
using boss::record::RecordError;
using client::json;
namespace record = boss::record;
using namespace std::string_literals;

namespace {

// Runs fn and gives the message of the RecordError it throws ("" when it throws none).
template <class F>
std::string errorOf(F&& fn) {
    try {
        fn();
    } catch (const RecordError& e) {
        return e.what();
    }
    return "";
}

// Values outlive the views read from them: parsed texts are kept for the whole run.
const json& kept(json v) {
    static std::deque<json> values;
    return values.emplace_back(std::move(v));
}
const json& kept(const char* text) {
    return kept(json::parse(text));
}

json member(const std::string& name, int job = 1) {
    return {{"name", name}, {"lv", 3}, {"hp", 100}, {"mp", 10}, {"job", job}, {"sex", 1}};
}

// A log with one member a side and the given turns.
json logWith(json turns, json result = 1) {
    return json::array(
        {result, json::array({json::array({member("me")}), json::array({member("wolf", 0)})}),
         turns});
}

}  // namespace

TEST(BattleRecordFormat, CommandReplies) {
    json ok = json::parse(R"([1, {"type": "pva"}, "40"])");
    auto r = record::readReply(ok);
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(client::diamondsSpent(*r.raw), 40);
    EXPECT_EQ(record::recordOfReply(r).type, "pva");

    auto textStatus = record::readReply(kept(R"(["0"])"));
    EXPECT_TRUE(textStatus.failed());
    EXPECT_EQ(record::failureMessage(textStatus), "");  // message may be absent
    EXPECT_FALSE(record::loggedOut(textStatus));

    auto out = record::readReply(kept(R"([0, "服务器繁忙", 1])"));
    EXPECT_EQ(record::failureMessage(out), "服务器繁忙");
    EXPECT_TRUE(record::loggedOut(out));
    // Logged out only by a flag that reads as 1.
    const std::pair<const char*, bool> logout[] = {
        {R"([0, "x", "1"])", true}, {R"([0, "x", 0])", false},  {R"([0, "x", 2])", false},
        {R"([0, "x", -1])", false}, {R"([0, "x", 1.5])", false}, {R"([0, "x", true])", false},
    };
    for (const auto& [text, want] : logout) {
        EXPECT_EQ(record::loggedOut(record::readReply(kept(text))), want) << text;
    }

    // Quick battle failures: 1 quota used up, 2 too few diamonds (a number or a numeric
    // text, as the screen reads every number), else a message.
    const std::pair<const char*, client::QuickFailure> quick[] = {
        {"[2, 1]", client::QuickFailure::QuotaUsedUp},
        {R"([0, "1"])", client::QuickFailure::QuotaUsedUp},
        {"[0, 2]", client::QuickFailure::TooFewDiamonds},
        {R"([0, "2"])", client::QuickFailure::TooFewDiamonds},
        {"[0, 2.5]", client::QuickFailure::Message},
        {"[0, [1]]", client::QuickFailure::Message},
        {"[0, true]", client::QuickFailure::Message},
        {R"([0, "no"])", client::QuickFailure::Message},
        {"[0]", client::QuickFailure::Message},
    };
    for (const auto& [text, want] : quick) {
        EXPECT_EQ(client::quickFailure(kept(text)), want) << text;
    }

    for (const char* bad : {"{}", "1", "\"x\"", "null"}) {
        EXPECT_NE(errorOf([&] { record::readReply(kept(bad)); }).find("not a list"),
                  std::string::npos)
            << bad;
    }
    // A success whose element 2 is no map.
    auto noRecord = record::readReply(kept("[1, [1, 2]]"));
    EXPECT_NE(errorOf([&] { record::recordOfReply(noRecord); }).find("not a map"),
              std::string::npos);
}

TEST(BattleRecordFormat, RecordFieldsStatisticsAndChest) {
    json full = json::parse(R"({"type": "pvb", "log": [1], "battletime": "20", "nowmid": 4,
        "stat": ["95", "x"], "box": 213, "boxitem": 0, "boxcount": 2})");
    auto r = record::readBattleRecord(full);
    EXPECT_EQ(r.type, "pvb");
    EXPECT_TRUE(r.isFightKind());
    EXPECT_EQ(r.battletime, 20);
    ASSERT_TRUE(r.nowmid.has_value());
    EXPECT_EQ(*r.nowmid, 4);
    EXPECT_TRUE(r.hasStat());
    EXPECT_EQ(r.winRate(), 95);
    EXPECT_EQ(r.log(), json::array({1}));
    // Chest 213 with no contents: left behind, its key item 203, quality 4.
    EXPECT_TRUE(r.chestFound());
    EXPECT_FALSE(r.chestOpened());
    EXPECT_EQ(r.chestKey(), 203);
    EXPECT_EQ(r.chestQuality(), 4);

    auto opened = record::readBattleRecord(
        kept(R"({"type": "pve", "box": "213", "boxitem": 301, "boxcount": 2})"));
    EXPECT_TRUE(opened.chestOpened());
    // The quality is the last digit plus one, 1 to 10, a negative id's digit counted up from
    // the next lower ten.
    struct Chest {
        double box;
        std::int64_t key, quality;
    };
    const Chest chests[] = {{210, 200, 1}, {219, 209, 10}, {220, 210, 1},
                            {-3, -13, 8},  {-10, -20, 1},  {-11, -21, 10}};
    for (const auto& c : chests) {
        auto chest = record::readBattleRecord(kept(json{{"type", "pve"}, {"box", c.box}}));
        EXPECT_EQ(chest.chestKey(), c.key) << c.box;
        EXPECT_EQ(chest.chestQuality(), c.quality) << c.box;
    }

    auto bare = record::readBattleRecord(kept(R"({"type": "rework", "stat": ""})"));
    EXPECT_FALSE(bare.isFightKind());
    EXPECT_FALSE(bare.hasStat());
    EXPECT_FALSE(bare.chestFound());
    EXPECT_FALSE(bare.nowmid.has_value());
    EXPECT_EQ(bare.battletime, 0);
    EXPECT_FALSE(record::readBattleRecord(kept(R"({"type": "pve"})")).hasStat());

    EXPECT_NE(errorOf([] { record::readBattleRecord(kept(json::array())); }).find("not a map"),
              std::string::npos);
    EXPECT_NE(errorOf([] { record::readBattleRecord(kept(R"({"log": []})")); }).find("type"),
              std::string::npos);
}

TEST(BattleRecordFormat, RoleInfo) {
    auto boss0 = record::readRoleInfo(kept(
        R"({"name": "虎王", "lv": "12", "hp": "1200", "mp": 30, "job": "0", "sex": "2",
            "isboss": 0, "hz": {"w": "3"}})"));
    EXPECT_EQ(boss0.name, "虎王");
    EXPECT_EQ(boss0.lv, 12);
    EXPECT_EQ(boss0.hp, 1200);
    EXPECT_FALSE(boss0.isPlayerCharacter());
    EXPECT_STREQ(boss0.sexLetter(), "w");
    EXPECT_TRUE(boss0.isBoss);  // any value but false, 0 included
    EXPECT_FALSE(boss0.uid.has_value());
    EXPECT_EQ(boss0.weapon(), 3);

    auto player = record::readRoleInfo(kept(R"({"name": 7, "job": 2, "uid": 0, "isboss": false})"));
    EXPECT_EQ(player.name, "7");
    EXPECT_TRUE(player.isPlayerCharacter());
    EXPECT_TRUE(player.uid.has_value());  // 0 is a uid
    EXPECT_FALSE(player.isBoss);
    EXPECT_EQ(player.hp, 0);  // no health given
    EXPECT_STREQ(player.sexLetter(), "m");
    EXPECT_EQ(player.weapon(), 0);

    EXPECT_NE(errorOf([] { record::readRoleInfo(kept(json("x"))); }).find("role info"),
              std::string::npos);

    // Sex 2 is a woman's; any other value, or none, a man's.
    const std::pair<json, const char*> sexes[] = {
        {1, "m"}, {2, "w"}, {"2", "w"}, {3, "m"}, {0, "m"}, {2.5, "m"}, {nullptr, "m"}};
    for (const auto& [sex, letter] : sexes) {
        EXPECT_STREQ(record::readRoleInfo(kept(json{{"name", "a"}, {"sex", sex}})).sexLetter(),
                     letter)
            << sex;
    }
}

TEST(BattleRecordFormat, LogFrameAndOutcome) {
    EXPECT_EQ(BattleLog(kept(logWith(json::array(), 1))).outcome(), record::Outcome::Won);
    EXPECT_EQ(BattleLog(kept(logWith(json::array(), "0"))).outcome(), record::Outcome::Lost);
    EXPECT_EQ(BattleLog(kept(logWith(json::array(), 2))).outcome(), record::Outcome::Fled);
    BattleLog log(kept(logWith(json::array())));
    EXPECT_EQ(log.turnCount(), 0u);  // an empty fight is a valid log
    EXPECT_EQ(log.teamSize(1), 1u);
    EXPECT_EQ(log.member(2, 1).name, "wolf");
    EXPECT_NE(errorOf([&] { log.member(2, 2); }).find("no entry 2"), std::string::npos);

    json four = logWith(json::array());
    four[1][1] = json::array({member("a"), member("b"), member("c"), member("d")});
    EXPECT_EQ(BattleLog(four).teamSize(2), 3u);  // the first three play
    json emptyTeam = logWith(json::array());
    emptyTeam[1][0] = json::array();
    json notMap = logWith(json::array());
    notMap[1][1][0] = "wolf";
    struct Case {
        json log;
        const char* says;
    };
    const std::vector<Case> bad = {
        {json::object(), "not a list"},
        {json::array(), "result"},
        {json::array({1, json::array({json::array({member("me")})}), json::array()}),
         "two team lists"},
        {json::array({1, json::array({json::array({member("me")}), "x"}), json::array()}),
         "team list 2"},
        {emptyTeam, "0 entries"},
        {notMap, "entry 1 of team list 2"},
        {logWith(nullptr), "turns"},
    };
    for (const auto& c : bad) {
        EXPECT_NE(errorOf([&] { BattleLog l(c.log); }).find(c.says), std::string::npos)
            << c.log.dump();
    }
}

TEST(BattleRecordFormat, TurnsAndActorEntriesAreCheckedWhenRead) {
    json turns = json::parse(R"([
        [{"log": ["1,10,11,20,1,50"]}, {"log": []}],
        [],
        ["not an entry"],
        "not a turn"])");
    json data = logWith(turns);
    BattleLog log(data);
    EXPECT_EQ(log.turnCount(), 4u);
    EXPECT_EQ(log.entryCount(1), 2u);
    EXPECT_EQ(record::entryLines(log.entry(1, 1)).size(), 1u);
    EXPECT_NE(errorOf([&] { record::entryLines(log.entry(1, 2)); }).find("no line"),
              std::string::npos);
    EXPECT_NE(errorOf([&] { record::entryLines(json::object()); }).find("not a list"),
              std::string::npos);
    EXPECT_NE(errorOf([&] { log.entry(1, 3); }).find("no actor entry 3"), std::string::npos);
    EXPECT_NE(errorOf([&] { log.entryCount(2); }).find("holds no actor entry"), std::string::npos);
    EXPECT_NE(errorOf([&] { log.entry(3, 1); }).find("not a map"), std::string::npos);
    EXPECT_NE(errorOf([&] { log.entryCount(4); }).find("not a list"), std::string::npos);
    EXPECT_NE(errorOf([&] { log.entryCount(5); }).find("no turn 5"), std::string::npos);
}

TEST(BattleRecordFormat, Rewards) {
    json data = json::parse(R"([1, [[{"name": "me"}], [{"name": "wolf"}]], [], 120, "30",
        [[1, {"star": 3, "name": "刀"}], [2, 4, 500, 0], [3, "ignored"], "ignored too"],
        0, 5, [{"itemid": "512", "count": 2}, {"itemid": 1000, "count": 1}],
        [{"name": "灯笼", "count": 3, "colour": 2}]])");
    BattleLog log(data);
    EXPECT_EQ(log.exp(), 120);
    EXPECT_EQ(log.gold(), 30);
    EXPECT_EQ(log.essence(), 0);
    EXPECT_EQ(log.diamonds(), 5);
    auto equipment = log.equipment();
    ASSERT_EQ(equipment.size(), 2u);
    EXPECT_EQ(equipment[0].kind, 1);
    EXPECT_EQ((*equipment[0].equipment)["star"], 3);
    EXPECT_EQ(equipment[1].kind, 2);
    EXPECT_EQ(equipment[1].star, 4);
    EXPECT_EQ(equipment[1].gold, 500);
    EXPECT_EQ(equipment[1].essence, 0);
    auto items = log.items();
    ASSERT_EQ(items.size(), 2u);
    EXPECT_TRUE(items[0].isHeroCard());
    EXPECT_EQ(items[0].hero(), 12);
    EXPECT_EQ(items[0].count, 2);
    EXPECT_FALSE(items[1].isHeroCard());
    // Hero cards are the ids strictly between 500 and 1000.
    for (const auto& [id, card] : std::vector<std::pair<std::int64_t, bool>>{
             {500, false}, {501, true}, {999, true}, {1000, false}}) {
        EXPECT_EQ((record::ItemEntry{id, 1}.isHeroCard()), card) << id;
    }
    auto activity = log.activityItems();
    ASSERT_EQ(activity.size(), 1u);
    EXPECT_EQ(activity[0].name, "灯笼");
    EXPECT_EQ(activity[0].colour, 2);

    // A lost fight carries no reward lists; absent lists count as empty.
    json lost = logWith(json::array(), 0);
    BattleLog bare(lost);
    EXPECT_TRUE(bare.equipment().empty());
    EXPECT_TRUE(bare.items().empty());
    EXPECT_TRUE(bare.activityItems().empty());
    EXPECT_EQ(bare.exp(), 0);

    json badItems = logWith(json::array());
    badItems.push_back(0);
    badItems.push_back(0);
    badItems.push_back(json::array());
    badItems.push_back(0);
    badItems.push_back(0);
    badItems.push_back(json::array({7}));
    EXPECT_NE(errorOf([&] { BattleLog(badItems).items(); }).find("item entry 1"),
              std::string::npos);
    badItems[8] = "x";
    EXPECT_NE(errorOf([&] { BattleLog(badItems).items(); }).find("not a list"), std::string::npos);
}

TEST(BattleRecordFormat, ActionLines) {
    // A critical normal attack of the main character on enemy 1 for 350.
    auto a = ActionLine::parse(json("1,10,1,20,2,350"));
    EXPECT_FALSE(a.isBuff());
    EXPECT_EQ(a.kind(), record::kAttack);
    EXPECT_EQ(a.actor(), 10);
    EXPECT_EQ(a.skill(), 1);
    EXPECT_EQ(a.target(), 20);
    EXPECT_EQ(a.damageType(), record::kCritical);
    EXPECT_EQ(a.amount(), 350);
    EXPECT_EQ(a.group(), 0);  // six fields: no group

    auto grouped = ActionLine::fromText("1,20,101,11,1,75,3");
    EXPECT_EQ(grouped.group(), 3);

    auto buff = ActionLine::fromText("1001,21,7,0");
    EXPECT_TRUE(buff.isBuff());
    EXPECT_EQ(buff.actor(), 21);
    EXPECT_EQ(buff.buffId(), "7");
    EXPECT_EQ(buff.turnsLeft(), "0");
    EXPECT_EQ(buff.group(), 0);
    EXPECT_EQ(ActionLine::fromText("1001,21,7,2,5").group(), 5);

    // Fields read as numbers: a non-numeric field counts 0; past the end "" and 0.
    auto odd = ActionLine::fromText("203,12,x,10,6,1.5,");
    EXPECT_EQ(odd.kind(), record::kDrain);
    EXPECT_EQ(odd.skill(), 0);
    EXPECT_EQ(odd.amount(), 1.5);
    EXPECT_EQ(odd.group(), 0);
    EXPECT_EQ(odd.text(9), "");
    EXPECT_EQ(odd.num(9), 0);

    struct Case {
        json line;
        const char* says;
    };
    const std::vector<Case> bad = {
        {"1,10,1,20,2", "5 fields, fewer than 6"},
        {"1001,20,5", "buff line \"1001,20,5\" has 3 fields, fewer than 4"},
        {"", "1 fields"},
        {42, "not a text"},
        {json::array({1, 10}), "not a text"},
        // Narrowed to int these would wrap into a buff line (1001) and a critical hit (2).
        {"4294968297,10,3,20,2,40", "field 1 (kind) 4294968297 is no whole number in the int"},
        {"1,10,1,20,4294967298,350", "field 5 (damage type) 4294967298 is no whole number"},
        {"-2147483649,10,1,20,2,350", "field 1 (kind) -2147483649"},
        {"1001.5,21,7,0", "field 1 (kind) 1001.5"},
        {"1,10,1,20,2.5,350", "field 5 (damage type) 2.5"},
        {"1,10,1," + std::string(5000, '7'), "\"1,10,1,777"},
    };
    for (const auto& c : bad) {
        const std::string says = errorOf([&] { ActionLine::parse(c.line); });
        EXPECT_NE(says.find(c.says), std::string::npos) << says;
        EXPECT_LT(says.size(), 200u) << says;  // a long line is quoted by its start
    }
    // The ends of the int range are kinds and damage types still (of no known meaning).
    EXPECT_EQ(ActionLine::fromText("2147483647,10,1,20,-2147483648,1").kind(), INT32_MAX);
    EXPECT_EQ(ActionLine::fromText("2147483647,10,1,20,-2147483648,1").damageType(), INT32_MIN);
}

TEST(BattleRecordFormat, EquipmentKindsOutOfRangeAndGainsWithoutARecordAreRefused) {
    struct Case {
        const char* list;
        const char* says;
    };
    const Case cases[] = {
        {R"([[4294967297, {"star": 1}]])", "equipment entry 1: the kind 4294967297 is no whole"},
        {R"([[2, 4, 500, 0], [-4294967295, {}]])", "equipment entry 2: the kind -4294967295"},
        {R"([["1.5", {}]])", "the kind 1.5"},
        {"[[1]]", "equipment entry 1: the gained equipment is nothing, not a map"},
        {"[[1, [1]]]", "the gained equipment is a list, not a map"},
        {R"([[1, "刀"]])", "the gained equipment is a text, not a map"},
    };
    for (const auto& c : cases) {
        json data = logWith(json::array());
        data.push_back(0);
        data.push_back(0);
        data.push_back(json::parse(c.list));
        EXPECT_NE(errorOf([&] { BattleLog(data).equipment(); }).find(c.says), std::string::npos)
            << c.list << ": " << errorOf([&] { BattleLog(data).equipment(); });
    }
}

TEST(BattleRecordFormat, ActorIdsAndPanels) {
    struct Case {
        double id;
        int side, slot;
        const char* panel;
    };
    const std::vector<Case> named = {
        {10, 1, 1, "ui_player"}, {11, 1, 2, "ui_hire"},   {12, 1, 3, "ui_hire3"},
        {20, 2, 1, "ui_enemy1"}, {21, 2, 2, "ui_enemy2"}, {22, 2, 3, "ui_enemy3"},
    };
    for (const auto& c : named) {
        auto a = record::actorSlot(c.id);
        EXPECT_EQ(a.side, c.side) << c.id;
        EXPECT_EQ(a.slot, c.slot) << c.id;
        EXPECT_STREQ(record::panelName(c.id), c.panel);
    }
    for (double id : {0.0, 9.0, 13.0, 19.0, 23.0, 30.0, 10.5, -10.0, 1e300}) {
        EXPECT_FALSE(record::findActor(id).has_value()) << id;
        EXPECT_EQ(record::panelName(id), nullptr) << id;
        EXPECT_NE(errorOf([&] { record::actorSlot(id); }).find("names no unit"), std::string::npos);
    }
    EXPECT_TRUE(record::sameSide(21, 20));
    EXPECT_TRUE(record::sameSide(10, 12));
    EXPECT_FALSE(record::sameSide(10, 20));
}

namespace {
// A log whose count of one kind is `n`, every other one small.
json logCounting(const std::string& what, std::size_t n) {
    const json line = "1,10,1,20,1,5";
    json lines = json::array({line});
    json entries = json::array({{{"log", lines}}});
    json turns = json::array({entries});
    json own = json::array({member("me")});
    json list = json::array();
    if (what == "lines") turns[0][0]["log"] = json(std::vector<json>(n, line));
    if (what == "entries") turns[0] = json(std::vector<json>(n, {{"log", lines}}));
    if (what == "turns") turns = json(std::vector<json>(n, entries));
    if (what == "units") own = json(std::vector<json>(n, member("me")));
    if (what == "equipment") list = json(std::vector<json>(n, json::array({2, 1, 5, 0})));
    if (what == "items") list = json(std::vector<json>(n, {{"itemid", 2}, {"count", 1}}));
    if (what == "activity") list = json(std::vector<json>(n, {{"name", "x"}, {"count", 1}}));
    json log = json::array({1, json::array({own, json::array({member("wolf", 0)})}), turns, 0, 0,
                            json::array(), 0, 0, json::array(), json::array()});
    if (what == "equipment") log[5] = list;
    if (what == "items") log[8] = list;
    if (what == "activity") log[9] = list;
    return log;
}

// Reads what a kind of count drives: the log, turn 1, entry 1's lines, the lists.
void readCounted(const json& log) {
    BattleLog b(log);
    b.entryCount(1);
    record::entryLines(b.entry(1, 1));
    b.equipment();
    b.items();
}
}  // namespace

// A log holding more than a battle can show is refused where the count is read, at one past
// each bound, and read at the bound.
TEST(BattleRecordFormat, CountsPastWhatALogHoldsAreRefused) {
    struct Case {
        const char* what;
        std::size_t most;
        const char* says;
    };
    const Case cases[] = {
        {"units", record::kMostTeamEntries, "team list 1 holds 17 entries, more than the 16"},
        {"turns", record::kMostTurns, "the battle log holds 1001 turns, more than the 1000"},
        {"entries", record::kMostActorEntries, "turn 1 holds 65 actor entries, more than the 64"},
        {"lines", record::kMostLines, "an actor entry holds 257 lines, more than the 256"},
        {"equipment", record::kMostListEntries,
         "the equipment list holds 1001 entries, more than the 1000"},
        {"items", record::kMostListEntries, "the item list holds 1001 entries, more than the 1000"},
        {"activity", record::kMostListEntries,
         "the activity item list holds 1001 entries, more than the 1000"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(errorOf([&] { readCounted(logCounting(c.what, c.most)); }), "") << c.what;
        EXPECT_NE(errorOf([&] { readCounted(logCounting(c.what, c.most + 1)); }).find(c.says),
                  std::string::npos)
            << errorOf([&] { readCounted(logCounting(c.what, c.most + 1)); });
    }
}

// Only the fields a line's kind reads are kept; the others are counted.
TEST(BattleRecordFormat, ALineKeepsTheFieldsItsKindReads) {
    std::string text = "1,10,1,20,2,350,4";
    for (int i = 0; i < 100000; ++i) text += ",9";
    const auto a = ActionLine::fromText(text);
    EXPECT_EQ(a.size(), 100007u);
    EXPECT_EQ(a.kept(), ActionLine::kKeptFields);
    EXPECT_EQ(a.amount(), 350);
    EXPECT_EQ(a.group(), 4);
    EXPECT_EQ(a.text(8), "");
    const std::pair<const char*, std::size_t> counts[] = {
        {"1,10,1,20,2,350", 6}, {"1,10,1,20,2,350,", 7}, {"1,10,1,20,2,350,4,", 8}, {",,,,,,,,", 9}};
    for (const auto& [line, n] : counts) EXPECT_EQ(ActionLine::fromText(line).size(), n) << line;
}

// A line's texts are its own: a copy reads them after the line it was copied from is gone,
// short ones kept in place and long ones alike.
TEST(BattleRecordFormat, ALineCopiedKeepsItsTexts) {
    const std::string longId(70, '7');
    const std::string lines[] = {"1001,21,7,0", "1001,21," + longId + ",12345678901234567890,3"};
    for (const auto& text : lines) {
        std::optional<ActionLine> line = ActionLine::fromText(text);
        const ActionLine copy = *line;
        line.reset();
        const std::string expected = text.substr(8, text.find(',', 8) - 8);
        EXPECT_EQ(copy.buffId(), expected) << text;
        EXPECT_EQ(copy.text(1), "1001") << text;
        EXPECT_EQ(copy.text(2), "21") << text;
        EXPECT_EQ(copy.text(copy.kept() + 1), "") << text;
    }
    EXPECT_EQ(ActionLine::fromText(lines[1]).turnsLeft(), "12345678901234567890");
    EXPECT_EQ(ActionLine::fromText(lines[1]).group(), 3);
}

namespace {

// Everything a view of the log in `reply` (the record's `log`) gives: each turn's count of
// actor entries and each entry, one past the end of each too, or the message that refuses it.
// With `checked`, the view is one of a log checked already.
std::vector<std::string> readThrough(const json& reply, bool checked = false) {
    std::vector<std::string> seen;
    auto tried = [&](auto&& fn) {
        try {
            return fn();
        } catch (const RecordError& e) {
            seen.push_back(e.what());
        }
        return std::size_t{0};
    };
    const json& log = reply[1]["log"];
    tried([&] {
        const BattleLog view = checked ? BattleLog(log, BattleLog::Checked{}) : BattleLog(log);
        for (std::size_t t = 0; t <= view.turnCount() + 1; ++t) {
            const std::size_t n = tried([&] { return view.entryCount(t); });
            seen.push_back(std::to_string(t) + ": " + std::to_string(n));
            for (std::size_t e = 0; e <= n + 1; ++e) {
                tried([&] {
                    seen.push_back(view.entry(t, e).dump());
                    return std::size_t{0};
                });
            }
        }
        return std::size_t{0};
    });
    return seen;
}

json readText(const std::string& text) {
    return record::readReplyText(text, "the reply", 1 << 20);
}

}  // namespace

TEST(BattleRecordFormat, AFightsTurnsReadFromTextAreReadAsTheirValues) {
    const std::string teams = R"([[{"name": "me", "job": 1}], [{"name": "wolf"}]])";
    auto fight = [&](const std::string& turns, const std::string& type = "pve") {
        return R"([1, {"type": ")" + type + R"(", "log": [1, )" + teams + ", " + turns +
               R"(, 120, 30]}])";
    };
    // Fight kinds' successes: the same turns, entries and refusals as the document gives.
    const std::vector<std::string> staged = {
        fight(R"([[{"log": ["1,10,11,20,1,50", "1001,20,7,2"]}, {"log": ["1,20,1,10,2,8"]}],
                  [{"log": ["1,10,11,20,1,50"], "extra": {"x": [1, 2.5, -0.0, 1e300]}}]])"),
        fight(R"([[{"log": []}], [], ["not an entry"], "not a turn", 7, {"log": ["1"]}])"),
        fight(R"([[{"log": ["\u00e9\ud83d\ude00 \"quoted\""]}]])", ""),
        fight("[]"),
        fight(R"([[{"log": ["1,10,11,20,1,50"]}]])") + " ",
        // A log given twice: the later one counts, with or without turns of its own.
        R"([1, {"type": "pve", "log": [1, [], [[{"log": ["a"]}]]], "log": [1, )" + teams +
            R"(, [[{"log": ["b"]}]]]}])",
        R"([1, {"type": "pve", "log": [1, )" + teams +
            R"(, [[{"log": ["a"]}]]], "log": [1, )" + teams + R"(, []]}])",
        R"([1, {"type": "pve", "log": [1, )" + teams +
            R"(, [[{"log": ["a"]}]]], "log": [1, )" + teams + R"(, "no turns"]}])",
    };
    for (const std::string& text : staged) {
        const json plain = base::readJson(text, "the reply", 1 << 20);
        EXPECT_EQ(readThrough(readText(text)), readThrough(plain)) << text;
        // A log that passes the check reads the same through a view that does not check.
        if (readThrough(plain).size() > 1) {
            EXPECT_EQ(readThrough(readText(text), true), readThrough(plain)) << text;
            EXPECT_EQ(readThrough(plain, true), readThrough(plain)) << text;
        }
    }
    // One of another shape has no turns.
    for (const json& odd : {json(), json::array({1, 2}), json::array({1, 2, "turns"})}) {
        const BattleLog view(odd, BattleLog::Checked{});
        EXPECT_EQ(view.turnCount(), 0u);
        EXPECT_THROW(view.entryCount(1), RecordError);
    }
    const json read = readText(staged.front());
    EXPECT_TRUE(read[1]["log"][2].is_binary());  // kept as text, not as values
    // Turns read in any order, the ones that are none among them, give what the values give.
    {
        const json plain = base::readJson(staged.front(), "the reply", 1 << 20);
        const BattleLog fromText(read[1]["log"]), fromValues(plain[1]["log"]);
        for (std::size_t t : {2, 0, 1, 3, 2, 0, 3, 1}) {
            std::size_t a = 0, b = 0;
            EXPECT_EQ(errorOf([&] { a = fromText.entryCount(t); }),
                      errorOf([&] { b = fromValues.entryCount(t); }))
                << t;
            EXPECT_EQ(a, b) << t;
            if (a > 0) {
                EXPECT_EQ(fromText.entry(t, a), fromValues.entry(t, b)) << t;
            }
        }
    }
    EXPECT_EQ(BattleLog(read[1]["log"]).exp(), 120);

    // Every other reply is the document itself.
    const std::vector<std::string> whole = {
        fight(R"([[{"log": ["1,10,11,20,1,50"]}]])", "rework"),
        fight(R"([[{"log": ["1,10,11,20,1,50"]}]])", "pvequick"),
        R"([0, {"type": "pve", "log": [1, [], [[{"log": ["a"]}]]]}])",
        R"(["1", {"log": [1, [], [[{"log": ["a"]}]]]}])",
        R"([1, {"type": 5, "log": [1, [], [[{"log": ["a"]}]]]}])",
        R"([1, [0, 1, [[{"log": ["a"]}]]]])",
        R"({"log": [1, [], [[{"log": ["a"]}]]]})",
        "[1]",
        "7",
    };
    for (const std::string& text : whole) {
        EXPECT_EQ(readText(text), base::readJson(text, "the reply", 1 << 20)) << text;
    }
    // Numeric text as the status is a success, as the screen reads it.
    EXPECT_TRUE(readText(R"(["1", {"type": "pve", "log": [1, [], [[]]]}])")[1]["log"][2].is_binary());

    // The reader's own refusals stand.
    EXPECT_THROW(readText(fight(R"([[{"log": ["a"]}]])") + "\0"s), base::JsonError);
    EXPECT_THROW(readText(fight(R"([[{"log": ["a"]}])")), base::JsonError);
}
