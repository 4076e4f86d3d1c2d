#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

#include "playback.h"

using namespace play;
using ::testing::ElementsAre;

namespace {
void expectTimes(const std::vector<double>& got, const std::vector<double>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-9) << "at " << i;
}
}  // namespace

// One battle from the reply to the next request: encounter, three attacks (melee, an
// enemy's critical hit with a buff, a ranged skill with every effect that kills), the
// finish with its rewards and the rest.
TEST_F(Playback, AWholeBattleFromReplyToTheNextRequest) {
    json log = battleLog(json::array({hero()}), json::array({member("Wolf", 500)}),
                         json::array({
                             turn({entry({"1,10,11,20,1,200"})}),
                             turn({entry({"1,20,11,10,2,150", "1001,10,1,2"})}),
                             turn({entry({"1,10,101,20,1,300"})}),
                         }));
    log[kExp] = 10;
    log[kGold] = 20;
    log[kDiamonds] = 5;
    log[kItems] = json::array({{{"itemid", 101}, {"count", 2}}});
    play(record("pve", log, 10));

    EXPECT_THAT(errors(), ElementsAre());
    EXPECT_EQ(b().battleState, "playing");
    EXPECT_FALSE(b().isOver);
    advance(3.97);
    EXPECT_EQ(b().battleState, "playing");
    advance(0.01);
    EXPECT_EQ(b().battleState, "rest");
    EXPECT_TRUE(b().isOver);
    EXPECT_THAT(lines(),
                ElementsAre("ui_Battle_Meet 等级5 Wolf (生命:500)\n\n",
                            "[1]Hero ui_Battle_Use ui_Battle_PuTongGongJi ui_Battle_To Wolf "
                            "ui_Battle_ZaoCheng 200 ui_Battle_ShangHai\n",
                            "[2]Wolf ui_Battle_Use ui_Battle_PuTongGongJi ui_Battle_To Hero "
                            "ui_Battle_ZaoCheng 150 ui_Battle_ShangHaiBaoJi\n",
                            "[3]Hero ui_Battle_Use 烈火诀  ui_Battle_To Wolf ui_Battle_ZaoCheng "
                            "300 ui_Battle_ShangHai\n",
                            "ui_Battle_Success\nui_Battle_GetEx10\nui_Battle_GetGold20\n"
                            "ui_Battle_GetDiamond5\nui_Battle_Get小还丹 * 2\n\n",
                            "ui_Battle_FindForEnemy(8)"));
    // The enemy's name in the enemies' colour.
    EXPECT_EQ(elementsOf(b().richtextlist.front()),
              (std::vector<client::RichElement>{plain("ui_Battle_Meet 等级5 "),
                                                {"Wolf", 25, {0, 102, 255}},
                                                plain(" (生命:500)"), plain("\n"), plain("\n")}));
    // Melee: the next step as the target's reaction completes, 1.04 s after the step; the
    // ranged skill ends with the death animation.
    expectTimes(lineTimes(), {0, 0, 1.04, 2.08, 3.98, 3.98});

    // The melee attack: dash 0.04 s, then the attack animation, the hit at 0.64 s.
    EXPECT_THAT(animsAt(0.04), ElementsAre("ui_player body 1_m_1_attack",
                                           "ui_player weapon 1_m_1_attack",
                                           "ui_player shadow 1_m_1_attack"));
    EXPECT_THAT(animsAt(0.64),
                ElementsAre("ui_player body 1_m_1_stand", "ui_player weapon 1_m_1_stand",
                            "ui_player shadow 1_m_1_stand", "ui_enemy1 body gw1_2_hit",
                            "ui_enemy1 shadow 1_m_1_hit"));
    EXPECT_THAT(animsAt(1.04), ::testing::Contains("ui_enemy1 body gw1_2_stand"));
    // The ranged skill of a player character: "_skill", start effect and aura at once, the
    // flying effect when both are done (0.8 s), the hit 0.3 s later with the hit effect.
    // At 2.08 the Hero's reaction to the critical hit ends in the stand pose first.
    EXPECT_THAT(animsAt(2.08), ElementsAre("ui_player body 1_m_1_stand", "ui_player weapon 1_m_1_stand",
                                           "ui_player shadow 1_m_1_stand",
                                           "ui_player body 1_m_1_skill",
                                           "ui_player weapon 1_m_1_skill",
                                           "ui_player shadow 1_m_1_attack",
                                           "ui_player skill 1_1", "ui_player aura 2"));
    EXPECT_THAT(animsAt(2.88), ElementsAre("ui_player skill 1_1"));
    EXPECT_THAT(animsAt(3.18),
                ElementsAre("ui_player body 1_m_1_stand", "ui_player weapon 1_m_1_stand",
                            "ui_player shadow 1_m_1_stand", "ui_enemy1 body gw1_2_hit",
                            "ui_enemy1 shadow 1_m_1_hit", "ui_enemy1 body gw1_2_death",
                            "ui_enemy1 shadow 1_m_1_death", "ui_player skill 1_1"));

    // Labels rise over every action.
    std::vector<std::string> labels;
    for (const auto& s : shown("label")) labels.push_back(s.args["text"]);
    EXPECT_THAT(labels, ElementsAre("", "", "烈火诀 "));

    // Health, buffs and rewards.
    EXPECT_EQ(b().roleListNew[1][1]->hp[1], 850);
    EXPECT_EQ(b().roleListNew[2][1]->hp[1], 0);
    EXPECT_EQ(b().roleListNew[1][1]->buff, (std::map<std::int64_t, std::int64_t>{{1, 2}}));
    EXPECT_TRUE(b().ui_player->ui->find("pnl_buff")->children().empty());  // emptied at the end
    EXPECT_EQ(client.gameUI.exp, 10);
    EXPECT_EQ(client.gameUI.coin, 20);
    EXPECT_EQ(client.user.ug, 5);
    EXPECT_EQ(client.user.userItems[101], 2);
    EXPECT_EQ(client.log.count("BagUI", "refreshUI"), 1u);
    EXPECT_EQ(client.log.count("GameUI", "loadUinfo"), 1u);

    // Rest of 10 - 3 + 1 = 8 s: the ticks at 4 .. 11 count down, the one at 12 asks again.
    advance(8.0);
    EXPECT_EQ(sender->requests.size(), 1u);
    advance(0.1);
    ASSERT_EQ(sender->requests.size(), 2u);
    EXPECT_EQ(sender->requests[1].name, "pve");
    EXPECT_EQ(b().battleState, "req");
}

// The pacing of one step of each kind, read off the finish line of a one-turn battle.
TEST_F(Playback, EachKindOfActionSetsTheNextStep) {
    struct Case {
        const char* line;
        double next;
        int targetSide;  // whose health to look at: 1 Hero, 2 Wolf
        double targetHp;
    };
    const Case cases[] = {
        {"1,10,11,20,1,10", 1.04, 2, 490},      // melee, no effects: dash, attack, reaction
        {"1,10,101,20,1,10", 1.6, 2, 490},      // ranged, all effects: ends with the hit effect
        {"1,10,101,10,4,100", 1.6, 1, 1000},    // on itself: no reaction, no health change
        {"1,10,102,20,1,10", 1.34, 2, 490},     // melee "_skill" with a hit effect
        {"1,10,301,20,1,10", 1.5, 2, 490},      // ranged with a flying effect only
        {"1,10,11,20,1,99999", 1.44, 2, 0},     // a kill ends with the death animation
        {"1,20,203,10,1,10", 1.0, 1, 990},      // an enemy plays "_attack" whatever `ks` says
        {"2,10,1,10,6,0", 0.8, 1, 1000},        // stunned
        {"203,10,0,20,1,5", 0.8, 2, 500},       // drain: no health change on the stage
        {"0,10,0,20,1,5", 0.8, 2, 500},         // unreported
        {"1,10,100016,20,1,10", 1.34, 2, 490},  // six digits: the entry ending in 0
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        restart();
        play(oneOnOne(json::array({turn({entry({c.line})})})));
        advance(c.next - 0.001);
        EXPECT_EQ(b().battleState, "playing");
        advance(0.001);
        EXPECT_EQ(b().battleState, "rest");
        EXPECT_EQ(b().roleListNew[c.targetSide][1]->hp[1], c.targetHp);
    }
}

TEST_F(Playback, SkillEntryFallsBackByRangeThenToTheDefault) {
    // Entries of the test's own at the edges of the ranges: 99 below the four-digit ids and
    // 100 at their start; then 1000, which a five-digit id must not fall back to.
    for (const char* key : {"99", "100"}) b().skillCfg[key] = b().skillCfg["11"];
    const std::pair<double, const char*> cases[] = {
        {101, "101"},  {100016, "100010"}, {100019, "100010"}, {100020, "11"}, {3011, "301"},
        {105, "11"},   {77, "11"},         {999, "11"},        {1000, "100"},  {1009, "100"},
        {1010, "101"}, {9999, "11"},       {10000, "11"},      {10009, "11"},
    };
    for (const auto& [id, key] : cases) {
        EXPECT_EQ(&b().skillEntry(id), &b().skillCfg[key]) << id;
    }
    b().skillCfg["1000"] = b().skillCfg["11"];
    EXPECT_EQ(&b().skillEntry(10000), &b().skillCfg["11"]);
}

TEST_F(Playback, StepsGroupAreaActionsAndCollectBuffLines) {
    json enemies = json::array(
        {member("Wolf", 10000), member("Fox", 10000), member("Bear", 10000)});
    json turns = json::array({
        turn({entry({"1,10,11,20,1,10", "1001,10,1,2", "1001,10,2,3"})}),  // 0: A B1 B2
        turn({entry({"1001,20,3,1"})}),                                     // 1.04: B alone
        turn({entry({"1,10,11,20,1,10,5", "1,10,11,21,1,10,5", "1,10,11,22,1,10,5",
                     "1,10,11,20,1,10"})}),                                 // 2.04 area, 3.08
        turn({entry({"1,10,11,20,1,10,5", "1001,21,1,2,5", "1,10,11,21,1,10,5"})}),  // 4.12
        turn({entry({"1,10,11,20,1,10,5", "1,10,11,21,1,10,6"})}),          // 5.16, 6.20
        turn({entry({"2,10,1,10,6,0,7"})}),                                 // 7.24 area kind 2
        turn({entry({"203,10,0,20,1,50"})}),                                // 8.04
        turn({entry({"0,10,0,20,1,0"})}),                                   // 8.84
    });
    play(record("pve", battleLog(json::array({hero()}), enemies, turns), 20));
    advance(9.63);
    EXPECT_EQ(b().battleState, "playing");
    // The first action's buff lines show in its hit stage.
    EXPECT_EQ(b().roleListNew[1][1]->buff, (std::map<std::int64_t, std::int64_t>{{1, 2}, {2, 3}}));
    EXPECT_EQ(b().roleListNew[2][1]->buff, (std::map<std::int64_t, std::int64_t>{{3, 1}}));
    EXPECT_EQ(b().roleListNew[2][2]->buff, (std::map<std::int64_t, std::int64_t>{{1, 2}}));
    advance(0.01);
    EXPECT_EQ(b().battleState, "rest");
    EXPECT_THAT(errors(), ElementsAre());

    std::vector<double> labelTimes;
    for (const auto& s : shown("label")) labelTimes.push_back(s.t);
    expectTimes(labelTimes, {0, 2.04, 3.08, 4.12, 5.16, 6.20, 7.24, 8.04, 8.84});
    // Five paced steps: A, B alone, the plain line after the first group, the drain and
    // the unreported line; area actions count none. Rest: 20 - 5 + 1.
    EXPECT_EQ(b().playCount, 5);
    EXPECT_EQ(lines().back(), "ui_Battle_FindForEnemy(16)");
    // The area action of three: every target reacts in the one hit stage, each health
    // change shows at once.
    EXPECT_THAT(animsAt(2.68), ::testing::IsSupersetOf({"ui_enemy1 body gw1_2_hit",
                                                        "ui_enemy2 body gw1_2_hit",
                                                        "ui_enemy3 body gw1_2_hit"}));
    EXPECT_EQ(b().roleListNew[2][3]->hp[1], 9990);
    // The kind-2 area action and the drain are told; the unreported line is not.
    const auto all = lines();
    EXPECT_EQ(std::count_if(all.begin(), all.end(),
                            [](const std::string& l) { return l.rfind("[6]", 0) == 0; }),
              1);
    EXPECT_EQ(std::count_if(all.begin(), all.end(),
                            [](const std::string& l) { return l.rfind("[8]", 0) == 0; }),
              0);
}

TEST_F(Playback, AnAreaActionClosingATurnIsToldWithThatTurn) {
    json enemies = json::array({member("Wolf", 10000), member("Fox", 10000)});
    play(record("pve",
                battleLog(json::array({hero()}), enemies,
                          json::array({turn({entry({"1,10,11,20,1,10,5", "1,10,11,21,1,10,5"})}),
                                       turn({entry({"1,10,11,20,1,10"})})}))));
    advance(5);
    ASSERT_GE(lines().size(), 3u);
    EXPECT_EQ(lines()[1].substr(0, 3), "[1]");
    EXPECT_EQ(lines()[2].substr(0, 3), "[2]");
}

// A ranged area action that hits an enemy and heals its actor: only the enemy reacts, and
// the line on the actor's own side neither plays a hit on it nor holds the attack.
TEST_F(Playback, AnAreaActionOnBothSidesPlaysThrough) {
    json turns = json::array({turn({entry({"1,10,101,20,1,10,5", "1,10,101,10,4,50,5"})})});
    play(record("pve", battleLog(json::array({hero()}), json::array({member("Wolf", 500)}), turns)));
    b().roleListNew[1][1]->hp[1] = 900;
    advance(1.6);
    EXPECT_THAT(errors(), ElementsAre());
    EXPECT_EQ(b().battleState, "rest");
    EXPECT_EQ(b().roleListNew[1][1]->hp[1], 950);
    EXPECT_EQ(b().roleListNew[2][1]->hp[1], 490);
    std::vector<std::string> hits;
    for (const auto& s : shown("anim")) {
        const std::string name = s.args["name"];
        if (name.ends_with("_hit")) hits.push_back(s.args["panel"].get<std::string>() + " " + name);
    }
    EXPECT_THAT(hits, ElementsAre("ui_enemy1 gw1_2_hit", "ui_enemy1 1_m_1_hit"));
}

// A group cut by two buff lines in a row goes on after both: each ends a step of its own,
// and the group is one area action after them.
TEST_F(Playback, AGroupCutByBuffLinesInARowGoesOnAfterThem) {
    json enemies = json::array({member("Wolf", 10000), member("Fox", 10000)});
    json turns = json::array({turn({entry(
        {"1,10,11,20,1,10,5", "1001,10,1,2", "1001,10,2,3", "1,10,11,21,1,10,5"})})});
    play(record("pve", battleLog(json::array({hero()}), enemies, turns)));
    EXPECT_EQ(b().roleListNew[1][1]->buff, (std::map<std::int64_t, std::int64_t>{{1, 2}}));
    advance(1);
    EXPECT_EQ(b().roleListNew[1][1]->buff, (std::map<std::int64_t, std::int64_t>{{1, 2}, {2, 3}}));
    EXPECT_EQ(b().roleListNew[2][1]->hp[1], 10000);
    advance(1.64);  // the group's one hit stage
    EXPECT_EQ(b().roleListNew[2][1]->hp[1], 9990);
    EXPECT_EQ(b().roleListNew[2][2]->hp[1], 9990);
    advance(1);
    EXPECT_EQ(b().battleState, "rest");
    EXPECT_THAT(errors(), ElementsAre());
    std::vector<double> labelTimes;
    for (const auto& s : shown("label")) labelTimes.push_back(s.t);
    expectTimes(labelTimes, {2});
    EXPECT_EQ(b().playCount, 2);
}

TEST_F(Playback, ALogWithoutTurnsFinishesAtOnce) {
    play(oneOnOne(json::array()));
    EXPECT_EQ(b().battleState, "rest");
    EXPECT_EQ(b().playCount, 0);
    EXPECT_THAT(lines(), ElementsAre("ui_Battle_Meet 等级5 Wolf (生命:500)\n\n",
                                     "ui_Battle_Success\n\n", "ui_Battle_FindForEnemy(11)"));
}

// A line that first fails at a later step ends the playback through the failure path:
// reported, 30 s rest, no finish, no step of it afterwards, and the clock goes on.
TEST_F(Playback, AnErrorInALaterStepTakesTheFailurePath) {
    struct Case {
        const char* what;
        std::vector<std::string> second;
    };
    const Case cases[] = {
        {"too few fields", {"1,10,11"}},
        {"an actor id naming no unit", {"1,13,11,20,1,10"}},
        {"a buff holder naming no unit", {"1001,29,1,2"}},
        {"a buff line closing an empty group", {"1001,10,1,2,5"}},
        {"a line that is no text", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        restart();
        json second = c.second.empty() ? json{{"log", json::array({42})}} : entry(c.second);
        play(oneOnOne(json::array({turn({entry({"1,10,11,20,1,10"})}), turn({second})})));
        EXPECT_EQ(b().battleState, "playing");
        advance(1.04);  // the second step fails
        EXPECT_EQ(b().battleState, "rest");
        EXPECT_EQ(errors().size(), 1u);
        EXPECT_FALSE(b().isOver);
        EXPECT_EQ(lines().back(), "ui_Battle_SomethingFailed(30)");
        EXPECT_EQ(client.log.count("MessageManager", "show"), 1u);
        const std::size_t written = lines().size();
        advance(5);
        EXPECT_EQ(lines().size(), written);  // nothing more of that battle
        EXPECT_EQ(client.log.count("GameUI", "loadUinfo"), 0u);
        // The failure rest ran on no stage: its ticks show the stand pose, no map steps.
        EXPECT_EQ(b().waitCount, 25);
    }
}

// An error inside an animation or action callback (an effect file the data lacks) reaches
// the failure path the same way, never the clock's caller.
TEST_F(Playback, AnErrorInsideACallbackTakesTheFailurePath) {
    const char* fields[] = {"ff", "mf", "qf"};
    for (const char* f : fields) {
        SCOPED_TRACE(f);
        restart();
        b().skillCfg["11"][f] = 9;  // "s9" has no animation data
        play(oneOnOne(json::array({turn({entry({"1,10,11,20,1,10"})})})));
        EXPECT_NO_THROW(advance(3));
        EXPECT_EQ(b().battleState, "rest");
        ASSERT_EQ(errors().size(), 1u);
        EXPECT_NE(errors()[0].find("s9"), std::string::npos);
    }
}

// An interrupt finishes the battle once; nothing it had pending acts afterwards, and the
// next set-up starts clean although the last one was cut short during a dash and a death.
TEST_F(Playback, ACutShortBattleIsFinishedOnceAndTheNextStartsClean) {
    json turns = json::array({turn({entry({"1,10,11,20,1,500"})}),  // a kill at 0.64
                              turn({entry({"1,10,11,20,1,10"})})});
    json first = oneOnOne(turns);
    first["log"][kExp] = 7;
    play(first);
    advance(0.7);  // the death blink runs, the dash is still coming back
    b().onNextFightAtOnce();
    advance(0.1);
    EXPECT_EQ(client.log.count("GameUI", "addUserExp"), 1u);
    EXPECT_EQ(b().battleState, "req");
    EXPECT_TRUE(b().isOver);
    sender->replyLast(play::reply(oneOnOne(json::array({turn({entry({"1,20,11,10,1,10"})})}))));
    // The panels stand where the formation puts them, full and shown.
    EXPECT_EQ(b().ui_player->nativeUI->position(), (engine::Vec2{200, 300}));
    auto wolf = b().roleListNew[2][1];
    EXPECT_TRUE(wolf->img_face->isVisible());
    EXPECT_EQ(wolf->Bar_before_hp->percent(), 100);
    EXPECT_EQ(wolf->bar_hp->percent(), 100);
    advance(2);
    EXPECT_TRUE(wolf->img_face->isVisible());
    EXPECT_EQ(client.log.count("GameUI", "addUserExp"), 1u);
    EXPECT_EQ(client.log.count("MainUI", "battleFinish"), 2u);
    EXPECT_THAT(errors(), ElementsAre());
}

// The rest after a battle, by the fight queued when it ends and the planned length.
TEST_F(Playback, TheRestRule) {
    struct Case {
        double battletime;
        int steps;
        const char* queued;
        int seconds;
        const char* message;
    };
    const Case cases[] = {
        {20, 12, "", 9, "ui_Battle_FindForEnemy"},
        {5, 10, "", 3, "ui_Battle_FindForEnemy"},
        {12, 10, "", 3, "ui_Battle_FindForEnemy"},    // the shortest rest, as planned
        {13, 10, "", 4, "ui_Battle_FindForEnemy"},    // one above it
        {12.5, 10, "", 4, "ui_Battle_FindForEnemy"},  // a part of a second counts whole
        {11.5, 10, "", 3, "ui_Battle_FindForEnemy"},  // 2.5: still the shortest
        {3610, 12, "", 3599, "ui_Battle_FindForEnemy"},
        {3611, 12, "", 3600, "ui_Battle_FindForEnemy"},  // the longest rest, as planned
        {3612, 12, "", 3600, "ui_Battle_FindForEnemy"},  // one past it: the guard acts
        {20, 12, "pvp", 3, "ui_Battle_FindForJingJiChang"},
        {5, 10, "pvp", 3, "ui_Battle_FindForJingJiChang"},
        {20, 12, "pvb", 9, "ui_Battle_FindForBoss"},
        {20, 12, "jypvb", 9, "ui_Battle_FindForBoss"},
        {20, 12, "pvt", 3, "ui_Battle_FindForBoss"},
        {20, 12, "pva", 3, "ui_Battle_FindForBoss"},
        {20, 12, "pvz", 3, "ui_Battle_FindForBoss"},
        {20, 12, "pvw", 3, "ui_Battle_FindForEnemy"},
        {20, 12, "pvp53", 3, "ui_Battle_FindForEnemy"},
        {400, 1, "", 400, "ui_Battle_FindForEnemy"},
        {1e12, 0, "", 3600, "ui_Battle_FindForEnemy"},  // the guard: never longer than an hour
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.queued) + " " + std::to_string(c.battletime));
        b().battleMaxTime = c.battletime;
        b().playCount = c.steps;
        b().nextUserBattle = *c.queued ? json{{"type", c.queued}} : json();
        b().restAfterBattle();
        EXPECT_EQ(b().waitCount, c.seconds);
        EXPECT_EQ(lines().back(), std::string(c.message) + "(" + std::to_string(c.seconds) + ")");
    }
    // Only the guard's acts are reported.
    ASSERT_EQ(errors().size(), 2u);
    EXPECT_NE(errors()[0].find("would rest 3601 s"), std::string::npos) << errors()[0];
    EXPECT_NE(errors()[1].find("1000000000000 s"), std::string::npos) << errors()[1];
}

// The report line of each kind and damage type, and the label text.
TEST_F(Playback, ReportLineByKindAndDamageType) {
    auto own = std::make_shared<boss::RoleRecord>();
    own->name = "Hero";
    own->side = 1;
    auto foe = std::make_shared<boss::RoleRecord>();
    foe->name = "Wolf";
    foe->side = 2;
    struct Case {
        const char* line;
        bool enemyActs;
        const char* text;  // elements joined by "|"
    };
    const Case cases[] = {
        {"1,10,11,20,1,30", false,
         "[3]|Hero| ui_Battle_Use| ui_Battle_PuTongGongJi| ui_Battle_To| Wolf| "
         "ui_Battle_ZaoCheng| 30| ui_Battle_ShangHai"},
        {"1,10,101,20,2,30", false,
         "[3]|Hero| ui_Battle_Use| 烈火诀 | ui_Battle_To| Wolf| ui_Battle_ZaoCheng| 30| "
         "ui_Battle_ShangHaiBaoJi"},
        {"1,10,12,20,1,30", false,
         "[3]|Hero| ui_Battle_Use| ui_Battle_PuTongGongJi| ui_Battle_To| Wolf| "
         "ui_Battle_ZaoCheng| 30| ui_Battle_ShangHai"},
        {"1,10,999,20,3,0", false,
         "[3]|Hero| ui_Battle_Use| ui_Battle_WeiZhiJiNeng999| ui_Battle_To| Wolf| "
         "ui_Battle_ZaoCheng| 0| ui_Battle_ShangHaiShanBi"},
        {"1,10,203,10,4,50.5", false,
         "[3]|Hero| ui_Battle_Use| 回春术 | ui_Battle_For| ui_Battle_Self| ui_Battle_HuiFuA| "
         "50.5| ui_Battle_ShengMingZhi"},
        {"1,20,11,10,5,40", true,
         "[3]|Wolf| ui_Battle_Use| ui_Battle_PuTongGongJi||| ui_Battle_ShouDao| 40| "
         "ui_Battle_ShangHai"},
        {"1,10,11,20,6,0", false,
         "[3]|Hero| ui_Battle_To| Wolf| ui_Battle_Use| ui_Battle_PuTongGongJi"},
        {"1,10,11,20,7,20", false,
         "[3]|Hero| ui_Battle_Use| ui_Battle_PuTongGongJi||| ui_Battle_HuiFuB| 20| "
         "ui_Battle_MoFaZhi"},
        {"1,10,11,20,8,20", false,
         "[3]|Hero| ui_Battle_Use| ui_Battle_PuTongGongJi||| (ui_Battle_XiShou)"
         "ui_Battle_ZaoCheng| 20| ui_Battle_ShangHai"},
        {"1,10,11,20,17,20", false,
         "[3]|Hero| ui_Battle_Use| ui_Battle_PuTongGongJi||| ui_Battle_Reduce| 20| "
         "ui_Battle_MoFaZhi"},
        {"2,10,1,10,6,0", false, "[3]|Hero| ui_Battle_ChuYu|  ui_Battle_YunXuanui_Battle_Pass"},
        {"2,20,2,20,6,0", true, "[3]|Wolf| ui_Battle_ChuYu|  ui_Battle_DongJieui_Battle_Pass"},
        {"2,10,3,10,6,0", false, ""},
        {"0,10,11,20,1,30", false, ""},
        {"203,10,0,20,6,0", false, "[3]|Hero| ui_Battle_XiShouDao|| ui_Battle_ShengMingZhi"},
        {"203,10,0,20,1,9", false, "[3]|Hero| ui_Battle_XiShouDao| 9| ui_Battle_ShengMingZhi"},
        {"5,10,7,20,1,9", false,
         "[3]|Hero|| | ui_Battle_To| Wolf| ui_Battle_ZaoCheng| 9| ui_Battle_ShangHai"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const auto line = boss::record::ActionLine::fromText(c.line);
        const auto actor = c.enemyActs ? foe : own;
        const bool selfTarget = line.target() == line.actor();
        const auto target = selfTarget ? actor : (c.enemyActs ? own : foe);
        std::string joined;
        for (const auto& e : b().reportLine(line, 3, actor, target)) {
            joined += (joined.empty() && e.text.rfind("[", 0) == 0 ? "" : "|") + e.text;
        }
        EXPECT_EQ(joined, c.text);
    }
    // The label over the actor: a named skill's name; none for a plain attack (skill 1, 11
    // or 12) nor for a drain, whatever its skill field; what kept a unit from acting.
    const std::pair<const char*, const char*> labels[] = {
        {"1,10,1,20,1,5", ""},
        {"1,10,11,20,1,5", ""},
        {"1,10,12,20,1,5", ""},
        {"1,10,101,20,1,5", "烈火诀 "},
        {"1,10,13,20,1,5", "ui_Battle_WeiZhiJiNeng13"},
        {"203,10,1,20,1,5", ""},
        {"203,10,2,20,1,5", ""},
        {"2,10,1,10,6,0", " ui_Battle_YunXuanui_Battle_Pass"},
        {"2,10,2,10,6,0", " ui_Battle_DongJieui_Battle_Pass"},
        {"2,10,3,10,6,0", ""},
    };
    for (const auto& [text, label] : labels) {
        EXPECT_EQ(b().labelText(boss::record::ActionLine::fromText(text)), label) << text;
    }
    // Colours go by the actor's side, the target's by the other side (a target on the
    // actor's own side too); the turn, a named skill and the amount have their own.
    using E = client::RichElement;
    using boss::record::ActionLine;
    const int d = client::RichTextMaker::kDefaultSize;
    const engine::Color3 orange{255, 128, 0}, purple{153, 102, 204}, blue{0, 102, 255},
        red{255, 0, 0}, skill{85, 104, 74}, white{255, 255, 255};
    EXPECT_EQ(b().reportLine(ActionLine::fromText("1,10,101,20,2,30"), 1, own, foe),
              (std::vector<E>{{"[1]", 25, orange},
                              {"Hero", 25, purple},
                              {" ui_Battle_Use", d, white},
                              {" 烈火诀 ", 25, skill},
                              {" ui_Battle_To", d, white},
                              {" Wolf", 25, blue},
                              {" ui_Battle_ZaoCheng", d, white},
                              {" 30", 25, red},
                              {" ui_Battle_ShangHaiBaoJi", d, white}}));
    EXPECT_EQ(b().reportLine(ActionLine::fromText("1,20,11,21,1,5"), 1, foe, foe),
              (std::vector<E>{{"[1]", 25, orange},
                              {"Wolf", 25, blue},
                              {" ui_Battle_Use", d, white},
                              {" ui_Battle_PuTongGongJi", d, white},
                              {" ui_Battle_To", d, white},
                              {" Wolf", 25, purple},
                              {" ui_Battle_ZaoCheng", d, white},
                              {" 5", 25, red},
                              {" ui_Battle_ShangHai", d, white}}));
}

TEST_F(Playback, BuffListsAndHealthByDamageType) {
    play(oneOnOne(json::array()));
    auto hero = b().roleListNew[1][1];
    auto wolf = b().roleListNew[2][1];
    auto buffText = [](const boss::RoleRecordPtr& r) {
        std::string out;
        for (const auto& child : r->pnl_buff->children()) {
            auto line = std::dynamic_pointer_cast<engine::RichText>(child);
            if (line) out += line->plainText();
        }
        return out;
    };
    b().updateBuff(hero, 1, "4", "0");  // not held: nothing changes
    EXPECT_TRUE(hero->buff.empty());
    EXPECT_EQ(buffText(hero), "");
    b().updateBuff(hero, 1, "1", "2");   // harmful
    b().updateBuff(hero, 1, "2.7", "3.9");  // helpful, cut to whole numbers
    b().updateBuff(hero, 1, "99", "1");  // no such buff: kept, not shown
    EXPECT_EQ(buffText(hero), "[中毒2 护盾3]");
    auto line = std::dynamic_pointer_cast<engine::RichText>(hero->pnl_buff->children()[0]);
    auto colour = [&](std::size_t i) {
        return std::static_pointer_cast<engine::RichElementText>(line->elements()[i])->color();
    };
    EXPECT_EQ(colour(0), (engine::Color3{255, 255, 255}));
    EXPECT_EQ(colour(1), (engine::Color3{255, 0, 0}));
    EXPECT_EQ(colour(2), (engine::Color3{0, 255, 0}));
    EXPECT_EQ(line->position().x - line->laidOutSize().width / 2, 0);  // own side: left edge
    b().updateBuff(wolf, 2, "3", "1");
    auto wl = std::dynamic_pointer_cast<engine::RichText>(wolf->pnl_buff->children()[0]);
    EXPECT_EQ(wl->position().x + wl->laidOutSize().width / 2,
              wolf->pnl_buff->contentSize().width);  // enemy side: right edge
    for (const char* id : {"1", "2", "99"}) b().updateBuff(hero, 1, id, "0");
    EXPECT_TRUE(hero->pnl_buff->children().empty());

    // A list of updates draws each holder as its updates up to then leave it, also when a
    // later update fails for want of a holder.
    b().changeBuff({{hero, 1, 1, 2}, {wolf, 2, 3, 0}, {hero, 1, 2, 3}});
    EXPECT_EQ(buffText(hero), "[中毒2 护盾3]");
    EXPECT_TRUE(wolf->pnl_buff->children().empty());
    EXPECT_EQ(hero->pnl_buff->children().size(), 1u);
    EXPECT_THROW(b().changeBuff({{hero, 1, 1, 0}, {wolf, 2, 3, 2}, {nullptr, 1, 2, 0}, {hero, 1, 2, 0}}),
                 std::invalid_argument);
    EXPECT_EQ(buffText(hero), "[护盾3]");
    EXPECT_NE(buffText(wolf).find("2]"), std::string::npos);

    struct Hit {
        int type;
        double amount;
        double targetHp, actorMp;
    };
    const Hit hits[] = {
        {4, 500, 1000, 100},  // heal capped at the maximum
        {1, 900, 100, 100},   {2, 500, 0, 100},  // floored at 0, drawn dead
        {7, 50, 0, 100},      // mana restored, capped
        {17, 500, 0, 0},      // mana taken, floored
        {6, 300, 0, 0},       // nothing
    };
    hero->hp[1] = 900;
    for (const Hit& h : hits) {
        SCOPED_TRACE(h.type);
        b().updateDefenderBloodBar(hero, 10, h.amount, h.type, wolf, 20, hero->panel);
        EXPECT_EQ(hero->hp[1], h.targetHp);
        EXPECT_EQ(wolf->mp[1], h.actorMp);
    }
}

// The finish: rewards, chests, follow-ups by fight kind and map progress.
class Finish : public Playback {
  protected:
    // Plays a log without turns of that kind and result, with `change` applied to the log and
    // `more` merged into the record.
    // `queued` is what the queue holds while the reply comes.
    void finish(const std::string& type, double result, std::function<void(json&)> change = {},
                json more = json::object(), json queued = json()) {
        json r = oneOnOne(json::array(), result);
        r["type"] = type;
        if (change) change(r["log"]);
        r.update(more);
        b().startNextBattle();
        b().nextUserBattle = queued;
        sender->replyLast(play::reply(r));
    }
    std::string finishLine() const {
        const auto all = lines();
        return all.size() >= 2 ? all[all.size() - 2] : "";
    }
    // The finish line's elements as they stand in the report, its closing break left out.
    std::vector<client::RichElement> finishElements() {
        const auto& all = b().richtextlist;
        if (all.size() < 2) return {};
        auto out = elementsOf(all[all.size() - 2]);
        if (!out.empty()) out.pop_back();
        return out;
    }
};

namespace {
using E = client::RichElement;
namespace colour {
constexpr engine::Color3 white{255, 255, 255}, green{0, 255, 0}, blue{0, 102, 255},
    purple{153, 0, 255}, exp{255, 0, 255}, gold{153, 0, 255}, black{0, 0, 0};
}
}  // namespace

TEST_F(Finish, AWinWithNothingStillPassesTheZeros) {
    client.user.ug = 3;
    finish("pve", 1);
    EXPECT_EQ(finishLine(), "ui_Battle_Success\n\n");
    EXPECT_EQ(client.log.of("GameUI")[0], (client::Call{"GameUI", "addUserJinghua", {0.0}}));
    EXPECT_EQ(client.log.of("MainUI").back(), (client::Call{"MainUI", "battleFinish", {0.0, 0.0}}));
    EXPECT_EQ(client.user.ug, 3);
    EXPECT_EQ(client.log.count("GameUI", "addUserExp"), 0u);
    EXPECT_EQ(client.log.count("BagUI", "refreshUI"), 0u);
    EXPECT_TRUE(b().ui->find("img_stat")->isVisible());
    EXPECT_EQ(client.log.count("GameUI", "loadUinfo"), 1u);
}

TEST_F(Finish, ItemsHeroCardsEquipmentAndActivityEntries) {
    client.switches.values["openHeroCall"] = 1;
    client.user.userItems[101] = 1;
    finish("pve", 1, [](json& log) {
        log[kEssence] = 4;
        log[kItems] = json::array({{{"itemid", 101}, {"count", 2}},
                                   {{"itemid", 512}, {"count", 1}},
                                   {{"itemid", 1000}, {"count", 1}}});
        log[kActivity] = json::array({{{"name", "粽子"}, {"count", 3}, {"colour", 2}}});
        log[kEquipment] = json::array({json::array({1, {{"name", "铁剑"}, {"star", 3}}}),
                                       json::array({2, 4, 120, 0}), json::array({2, 1, 5, 6}),
                                       json::array({9, 1})});
    });
    EXPECT_EQ(client.user.userItems[101], 3);
    EXPECT_EQ(client.user.userItems[512], 1);
    EXPECT_EQ(client.user.userItems[1000], 1);
    EXPECT_EQ(client.log.of("HeroCall"),
              (std::vector<client::Call>{{"HeroCall", "updateHeroInfo", {12}}}));
    EXPECT_EQ(client.log.count("BagUI", "setNeedRefresh"), 1u);
    EXPECT_EQ(client.log.count("BagUI", "refreshUI"), 1u);
    EXPECT_EQ(client.bag.equipment.size(), 1u);
    // Items in blue; activity entries, gained and sold equipment in the colour of their star.
    EXPECT_EQ(finishElements(), (std::vector<E>{
                                    plain("ui_Battle_Success\n"),
                                    {"ui_Battle_GetJingHua4\n", 25, colour::blue},
                                    {"ui_Battle_Get小还丹 * 2\n", 25, colour::blue},
                                    {"ui_Battle_Get刘备卡 * 1\n", 25, colour::blue},
                                    {"ui_Battle_Get物品1000 * 1\n", 25, colour::blue},
                                    {"ui_Battle_Get ", 25, colour::blue},
                                    {"粽子 * 3\n", 25, colour::green},
                                    plain("ui_Battle_GetEquip "),
                                    {"[铁剑]", 25, colour::blue},
                                    plain("\n"),
                                    plain("ui_Battle_Sell"),
                                    {"紫色ui_Battle_Equip", 25, colour::purple},
                                    plain("\n"),
                                    {"ui_Battle_GetGold120", 25, colour::gold},
                                    plain("\n"),
                                    plain("ui_Battle_Sell"),
                                    {"白色ui_Battle_Equip", 25, colour::white},
                                    plain("\n"),
                                    {"ui_Battle_GetGold5", 25, colour::gold},
                                    plain("\n"),
                                    {"ui_Battle_GetJingHua6", 25, colour::blue},
                                    plain("\n"),
                                }));
    // What the trace is told beyond the calls: the sales and the event items.
    const auto finished = shown("finish");
    ASSERT_EQ(finished.size(), 1u);
    EXPECT_EQ(finished[0].args["sold"], 2);
    EXPECT_EQ(finished[0].args["soldGold"], 125);
    EXPECT_EQ(finished[0].args["soldEssence"], 6);
    EXPECT_EQ(finished[0].args["events"], json::parse(R"([{"name": "粽子", "count": 3}])"));
}

// A sale tells its gold, none too, and its essence unless that is 0.
TEST_F(Finish, ASaleTellsItsGoldAndItsEssenceUnlessNone) {
    struct Case {
        double gold, essence;
        bool essenceTold;
    };
    const Case cases[] = {{5, 6, true}, {5, 0, false}, {5, -6, true}, {0, 0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(client::numText(c.gold) + " " + client::numText(c.essence));
        restart();
        finish("pve", 1, [&](json& log) {
            log[kEquipment] = json::array({json::array({2, 1, c.gold, c.essence})});
        });
        std::vector<E> want = {plain("ui_Battle_Success\n"),
                               plain("ui_Battle_Sell"),
                               {"白色ui_Battle_Equip", 25, colour::white},
                               plain("\n"),
                               {"ui_Battle_GetGold" + client::numText(c.gold), 25, colour::gold},
                               plain("\n")};
        if (c.essenceTold) {
            want.push_back({"ui_Battle_GetJingHua" + client::numText(c.essence), 25, colour::blue});
            want.push_back(plain("\n"));
        }
        EXPECT_EQ(finishElements(), want);
    }
}

// The chest and its key in the colour of the chest's quality (the last digit of its id, plus
// one), with the rewards before them in their own colours.
TEST_F(Finish, ChestWithAndWithoutItsKey) {
    finish(
        "pve", 1,
        [](json& log) {
            log[kExp] = 10;
            log[kGold] = 20;
            log[kDiamonds] = 5;
        },
        {{"box", 211}, {"boxitem", 0}, {"boxcount", 0}});
    EXPECT_EQ(finishElements(), (std::vector<E>{
                                    plain("ui_Battle_Success\n"),
                                    {"ui_Battle_GetEx10\n", 25, colour::exp},
                                    {"ui_Battle_GetGold20\n", 25, colour::gold},
                                    {"ui_Battle_GetDiamond5\n", 25, colour::blue},
                                    {"ui_Battle_Find", 25, colour::black},
                                    {"木宝箱", 25, colour::green},
                                    {" ui_Battle_None", 25, colour::black},
                                    {"木钥匙", 25, colour::green},
                                    {" ui_Battle_Leave", 25, colour::black},
                                    plain("\n"),
                                }));
    EXPECT_EQ(client.log.count("BagUI", "reduceItem"), 0u);
    restart();
    finish("pve", 1, {}, {{"box", 213}, {"boxitem", 301}, {"boxcount", 2}});
    EXPECT_EQ(client.log.of("BagUI")[0], (client::Call{"BagUI", "reduceItem", {203, 1.0}}));
    EXPECT_EQ(client.log.of("BagUI")[1], (client::Call{"BagUI", "addItem", {301, 2.0}}));
    EXPECT_EQ(client.log.count("BagUI", "refreshUI"), 1u);
    EXPECT_EQ(finishElements(), (std::vector<E>{
                                    plain("ui_Battle_Success\n"),
                                    {"ui_Battle_Find", 25, colour::black},
                                    {"铜宝箱", 25, colour::purple},
                                    {" ui_Battle_Use", 25, colour::black},
                                    {"铜钥匙", 25, colour::purple},
                                    {" ui_Battle_Get", 25, colour::black},
                                    {"银锭*2", 25, colour::black},
                                    plain("\n"),
                                }));
}

TEST_F(Finish, FollowUpsByFightKindAndResult) {
    struct Case {
        const char* type;
        double result;
        double pvp, pvz;
        const char* expectFirst;  // a call that must be there, or ""
        std::size_t stamps;       // win/loss stamp shown
    };
    const Case cases[] = {
        {"pvp", 2, 4, 5, "PvpUI.getPvp", 0},  // fled: no stamp, no reward, the count drops
        {"pvp", 0, 4, 5, "PvpUI.getPvp", 1},
        {"pvz", 0, 5, 5, "", 1},
        {"pvz", 1, 5, 4, "", 1},
        {"pvb", 0, 5, 5, "User.setGuide", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + std::to_string(c.result));
        restart();
        client.user.pvp = 5;
        client.user.pvz = 5;
        finish(c.type, c.result, [](json& log) { log[kExp] = 9; });
        EXPECT_EQ(client.user.pvp, c.pvp);
        EXPECT_EQ(client.user.pvz, c.pvz);
        if (*c.expectFirst) {
            const auto names = client.log.names();
            EXPECT_NE(std::find(names.begin(), names.end(), c.expectFirst), names.end());
        }
        EXPECT_EQ(b().ui->find("img_stat")->isVisible(), c.stamps == 1);
        EXPECT_EQ(client.log.count("GameUI", "addUserExp"), c.result == 1 ? 1u : 0u);
    }
    // A won boss fight turns the tips on and sets their action.
    restart();
    finish("pvb", 1);
    EXPECT_TRUE(b().ui->find("btn_tips")->isVisible());
    b().ui->get<engine::Button>("btn_tips")->tap();
    ASSERT_EQ(client.alerts.dialogs.size(), 1u);
    EXPECT_EQ(client.alerts.dialogs[0].title, "ui_Battle_Tips");
    EXPECT_EQ(client.alerts.dialogs[0].content,
              (std::vector<E>{{"ui_Battle_SuccessInThisMap", 25, colour::white},
                              {"首领", 25, {234, 133, 234}},
                              {"，ui_Battle_ToNextMap！\n", 25, colour::white}}));
    client.alerts.press(0);
    EXPECT_EQ(client.log.of("GameUI").back(), (client::Call{"GameUI", "switchTo", {"mapUI", 2}}));
}

TEST_F(Finish, HandedOverKindsFollowUpOnlyForTheirOwnEntry) {
    // fnishType 1 (cut short by another handed-over fight), or none: nothing follows, queue
    // kept.
    for (const json& queued : {json{{"type", "pvw"}, {"fnishType", 1}}, json{{"type", "pvw"}}}) {
        SCOPED_TRACE(queued.dump());
        restart();
        finish("pvw", 1, {}, json::object(), queued);
        EXPECT_EQ(b().nextUserBattle, queued);
        advance(2);
        EXPECT_EQ(client.log.count("UI/Dialog/WorldBossBattleMask", "close"), 0u);
    }
    struct Case {
        const char* type;
        double delay;
        const char* call;
    };
    const Case cases[] = {{"pvw", 0.3, "UI/Dialog/WorldBossBattleMask.close"},
                          {"rvr", 1.8, "DialogManager.showDialog"},
                          {"pvk", 2.2, "GameUI.switchTo"},
                          {"pvm", 3.5, "GameUI.switchTo"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        restart();
        finish(c.type, 0, {}, json::object(), {{"type", c.type}, {"fnishType", 0}});
        EXPECT_TRUE(b().nextUserBattle.is_null());
        auto has = [&] {
            const auto names = client.log.names();
            return std::find(names.begin(), names.end(), c.call) != names.end();
        };
        advance(c.delay - 0.01);
        EXPECT_FALSE(has());
        advance(0.01);
        EXPECT_TRUE(has());
    }
}

TEST_F(Finish, MapProgress) {
    client.user.umid = 4;
    finish("pvb", 1, {}, {{"nowmid", 4}});
    EXPECT_EQ(client.log.count("analytics", "startLevel"), 0u);
    restart();
    client.user.umid = 4;
    finish("pvb", 1, {}, {{"nowmid", 5}});
    EXPECT_EQ(client.user.umid, 5);
    EXPECT_EQ(client.log.of("analytics"),
              (std::vector<client::Call>{{"analytics", "finishLevel", {"map4"}},
                                         {"analytics", "startLevel", {"map5"}}}));
    EXPECT_EQ(client.map.mapid, 5);
    EXPECT_TRUE(client.map.needRefresh);
}

// Teams the panels do not fit as they come: a hero card second in a team of two stands
// where the mercenary would and plays on its own panel; a fourth enemy stays off the stage.
TEST_F(Playback, TeamsThatDoNotFitThePanelsAsTheyCome) {
    json own = json::array({hero(), member("Card", 800)});
    json foes = json::array(
        {member("A", 100), member("B", 100), member("C", 100), member("D", 100)});
    play(record("pve", battleLog(own, foes, json::array({turn({entry({"1,11,11,20,1,10"})})}))));
    EXPECT_THAT(errors(), ElementsAre());
    EXPECT_FALSE(b().ui_hire->nativeUI->isVisible());
    EXPECT_TRUE(b().ui_hire3->nativeUI->isVisible());
    EXPECT_EQ(b().ui_hire3->nativeUI->position(), (engine::Vec2{300, 200}));
    EXPECT_EQ(b().roleListNew[1][2]->panel, b().ui_hire3);
    EXPECT_EQ(b().roleListNew[2].size(), 3u);
    advance(2);
    EXPECT_EQ(b().battleState, "rest");
    EXPECT_THAT(animsAt(0.04), ::testing::Contains("ui_hire3 body gw1_1_attack"));
}

// An own member goes on the panel of its kind and position, or, when that one is taken, on
// the first free own panel; each stands at the place of its position in the list.
TEST_F(Playback, OwnMembersGoOnTheirPanelOrTheFirstFreeOne) {
    auto user = [](const char* name) { return member(name, 100, 1); };
    auto card = [](const char* name) { return member(name, 100); };
    struct Case {
        json own;
        std::vector<std::string> panels;  // of the members, in list order
    };
    const Case cases[] = {
        {json::array({user("a"), user("b"), card("c")}), {"ui_player", "ui_hire", "ui_hire3"}},
        {json::array({user("a"), card("b")}), {"ui_player", "ui_hire3"}},
        {json::array({card("a"), user("b")}), {"ui_hire3", "ui_hire"}},
        {json::array({card("a"), card("b"), user("c")}), {"ui_hire3", "ui_player", "ui_hire"}},
        {json::array({user("a"), card("b"), card("c")}), {"ui_player", "ui_hire3", "ui_hire"}},
        {json::array({user("a"), user("b"), user("c")}), {"ui_player", "ui_hire", "ui_hire3"}},
    };
    const engine::Vec2 places[2][3] = {{{200, 300}, {300, 200}, {0, 0}},
                                       {{200, 300}, {100, 400}, {300, 200}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.own.dump());
        restart();
        play(record("pve", battleLog(c.own, json::array({member("Wolf", 100)}), json::array())));
        EXPECT_THAT(errors(), ElementsAre());
        for (std::size_t k = 0; k < c.panels.size(); ++k) {
            const auto& panel = b().roleListNew[1][static_cast<int>(k) + 1]->panel;
            EXPECT_EQ(panel->name, c.panels[k]) << k;
            EXPECT_TRUE(panel->nativeUI->isVisible()) << k;
            EXPECT_EQ(panel->nativeUI->position(), places[c.panels.size() - 2][k]) << k;
        }
    }
}

// The enemies stand in the formation of their number, but those of a boss kind's fight as a
// boss alone: the formation places only the first.
TEST_F(Playback, EnemiesStandByTheFightKind) {
    const engine::Vec2 away{-1, -1}, first{450, 450}, second{350, 550}, third{550, 350};
    const std::pair<const char*, bool> kinds[] = {
        {"pve", false}, {"pvp", false}, {"pvb", true}, {"pvz", true}, {"pvw", true}};
    for (const auto& [type, boss] : kinds) {
        SCOPED_TRACE(type);
        restart();
        for (const auto& p : {b().ui_enemy1, b().ui_enemy2, b().ui_enemy3}) {
            p->nativeUI->setPosition(away);
        }
        json foes = json::array({member("A", 100), member("B", 100), member("C", 100)});
        play(record(type, battleLog(json::array({hero()}), foes, json::array())));
        EXPECT_EQ(b().ui_enemy1->nativeUI->position(), first);
        EXPECT_EQ(b().ui_enemy2->nativeUI->position(), boss ? away : second);
        EXPECT_EQ(b().ui_enemy3->nativeUI->position(), boss ? away : third);
        EXPECT_TRUE(b().ui_enemy3->nativeUI->isVisible());
    }
}

// An area action ends with its first reaction; the reaction of its other target still ends
// later in the same instant, after the next attack has set its hooks on that target. It must
// not count for the next attack.
TEST_F(Playback, ALateReactionDoesNotCountForTheNextAttack) {
    json own = json::array({hero(), member("Guard", 900, 2, {{"uid", 2}})});
    json foes = json::array({member("A", 5000), member("B", 5000), member("C", 5000)});
    json turns = json::array({turn({entry({"1,10,12,21,1,148,3", "1,10,12,20,5,25,3"}),
                                    entry({"1,11,101,20,8,75"})})});
    play(record("pve", battleLog(own, foes, turns)));
    advance(5);
    EXPECT_THAT(errors(), ElementsAre());
    EXPECT_EQ(b().battleState, "rest");
    EXPECT_EQ(client.log.count("MainUI", "battleFinish"), 1u);
}

// The melee dash: 0.04 s towards the target (50 short on each axis), the way back starting
// 0.64 s after the dash began, whether or not the attack animation has ended.
TEST_F(Playback, MeleeDashAndReturn) {
    play(oneOnOne(json::array({turn({entry({"1,10,102,20,1,10"})})})));  // "_skill": 0.8 s
    const engine::Vec2 home{200, 300}, enemy{450, 450};
    const engine::Vec2 near{home.x + (enemy.x - home.x - 50), home.y + (enemy.y - home.y - 50)};
    auto at = [&] { return b().ui_player->nativeUI->position(); };
    EXPECT_EQ(at(), home);
    advance(0.04);
    EXPECT_EQ(at(), near);
    advance(0.6);
    EXPECT_EQ(at(), near);
    EXPECT_EQ(b().roleLayer(b().ui_player, boss::BattleUI::kBodyTag)->currentMovement(),
              "1_m_1_skill");  // still playing
    advance(0.04);
    EXPECT_EQ(at(), home);
}

// Only a player character plays "_skill" for a skill entry whose `ks` is 1; a hero card and
// an enemy play "_attack" for it too.
TEST_F(Playback, OnlyAPlayerCharacterPlaysTheSkillPose) {
    const std::pair<const char*, const char*> cases[] = {
        {"1,10,102,20,1,10", "ui_player body 1_m_1_skill"},
        {"1,10,11,20,1,10", "ui_player body 1_m_1_attack"},
        {"1,11,102,20,1,10", "ui_hire3 body gw1_1_attack"},
        {"1,20,102,10,1,10", "ui_enemy1 body gw1_2_attack"},
    };
    for (const auto& [line, pose] : cases) {
        SCOPED_TRACE(line);
        restart();
        json own = json::array({hero(), member("Card", 800)});
        play(record("pve", battleLog(own, json::array({member("Wolf", 500)}),
                                     json::array({turn({entry({line})})}))));
        advance(0.04);  // the dash is done
        EXPECT_THAT(animsAt(0.04), ::testing::Contains(pose));
        advance(3);
        EXPECT_EQ(b().battleState, "rest");
        EXPECT_THAT(errors(), ElementsAre());
    }
}

namespace {
struct RefusingDialogs : client::DialogService {
    void showDialog(const std::string& name) override {
        throw std::runtime_error("no dialog " + name);
    }
};
}  // namespace

// A follow-up is a one-shot call of its own: its error is reported, and the battle on stage
// plays on with its rewards.
TEST_F(Finish, AFollowUpsErrorTouchesNothingElse) {
    RefusingDialogs refusing;
    b().c.DialogManager = &refusing;
    finish("rvr", 1, {}, json::object(), {{"type", "rvr"}, {"fnishType", 0}});
    advance(1.0);
    // The next battle is on stage when the follow-up comes due.
    json next = oneOnOne(json::array({play::turn({play::entry({"2,10,1,20,6,0"})}),
                                      play::turn({play::entry({"2,10,1,20,6,0"})})}));
    b().onNextFightAtOnce();
    advance(0.1);
    sender->replyLast(play::reply(next));
    ASSERT_EQ(b().battleState, "playing");
    advance(0.7);
    ASSERT_EQ(errors().size(), 1u);
    EXPECT_EQ(errors()[0], "no dialog Activity47");
    EXPECT_EQ(b().battleState, "playing");
    EXPECT_EQ(client.log.count("MessageManager", "show"), 0u);
    advance(2);
    EXPECT_EQ(finishLine(), "ui_Battle_Success\n\n");
    EXPECT_EQ(b().battleState, "rest");
}

// After a shutdown or a rebuild the follow-ups still run; only the side buttons gone are
// skipped, and a rebuilt screen's own buttons are shown.
TEST_F(Finish, FollowUpsOutliveAShutdownAndARebuild) {
    client.switches.values["openPKcoin"] = 99;
    client.switches.values["openWaKuang"] = 99;
    screen->stopAndExit();
    screen->create();
    client.log.clear();
    finish("pvk", 1, {}, json::object(), {{"type", "pvk"}, {"fnishType", 0}});
    b().stopAndExit();
    advance(2.2);
    EXPECT_EQ(client.log.count("UICommon", "setVisible"), 0u);  // both buttons are gone
    EXPECT_EQ(client.log.of("GameUI").back(), (client::Call{"GameUI", "switchTo", {"pvkUI"}}));

    b().create();
    client.log.clear();
    finish("pvm", 1, {}, json::object(), {{"type", "pvm"}, {"fnishType", 0}});
    b().stopAndExit();
    b().create();
    client.log.clear();
    advance(3.5);
    const auto shown = client.log.of("UICommon");
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].args, json::array({"btn_digMine", true}));
    EXPECT_EQ(shown[1].args, json::array({"btn_PKcoin", true}));
    EXPECT_TRUE(b().btn_digMine->isVisible());
    EXPECT_EQ(client.log.of("GameUI").back(), (client::Call{"GameUI", "switchTo", {"digMine"}}));
}

// A reward beyond 2^53 fails the finish before anything is applied; one at 2^53 is applied.
TEST_F(Finish, RewardsMustBeExactNumbers) {
    const double edge = 9007199254740992.0;  // 2^53
    struct Case {
        int index;  // in the log
        double value;
        bool applied;
    };
    const Case cases[] = {
        {play::kGold, edge, true},       {play::kGold, edge + 2, false},
        {play::kGold, -edge, true},      {play::kGold, -edge - 2, false},
        {play::kExp, 1e300, false},      {play::kEssence, -1e300, false},
        {play::kDiamonds, edge, true},   {play::kDiamonds, edge * 2, false},
        {play::kItems, edge + 2, false},  // the count of an item
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.index) + " " + client::numText(c.value));
        restart();
        client.user.ug = 3;
        finish("pve", 1, [&](json& log) {
            if (c.index == play::kItems) {
                log[c.index] = json::array({{{"itemid", 101}, {"count", c.value}}});
            } else {
                log[c.index] = c.value;
            }
        });
        if (c.applied) {
            EXPECT_EQ(finishLine().rfind("ui_Battle_Success", 0), 0u);
            EXPECT_TRUE(errors().empty());
            continue;
        }
        EXPECT_EQ(client.user.ug, 3);
        EXPECT_TRUE(client.user.userItems.empty());
        EXPECT_EQ(client.gameUI.coin, 0);
        EXPECT_EQ(client.gameUI.exp, 0);
        EXPECT_EQ(client.log.count("GameUI", "loadUinfo"), 0u);
        EXPECT_EQ(lines().back(), "ui_Battle_SomethingFailed(30)");
        ASSERT_EQ(errors().size(), 1u);
        EXPECT_NE(errors()[0].find("2^53"), std::string::npos) << errors()[0];
    }
}
