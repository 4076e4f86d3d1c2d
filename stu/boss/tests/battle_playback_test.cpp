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
        TearDown();
        SetUp();
        play(oneOnOne(json::array({turn({entry({c.line})})})));
        advance(c.next - 0.001);
        EXPECT_EQ(b().battleState, "playing");
        advance(0.001);
        EXPECT_EQ(b().battleState, "rest");
        EXPECT_EQ(b().roleListNew[c.targetSide][1]->hp[1], c.targetHp);
    }
}

TEST_F(Playback, SkillEntryFallsBackByRangeThenToTheDefault) {
    const std::pair<double, const char*> cases[] = {
        {101, "101"}, {100016, "100010"}, {3011, "301"}, {105, "11"}, {9999, "11"}, {77, "11"},
    };
    for (const auto& [id, key] : cases) {
        EXPECT_EQ(&b().skillEntry(id), &b().skillCfg[key]) << id;
    }
}
