/*
 * Drives the battle screen through its cycle of request, battle and rest, and checks the report
 * lines, pictures, requests and state after each step. Time moves only when a test calls advance,
 * and most replies are given by hand through a fake sender, so a test can hold one back, answer
 * out of order or stop a millisecond before an event. Expected texts are mostly language keys such
 * as "ui_Battle_NetError". Table-driven tests call restart before each row, so that dialogs,
 * requests and log entries of one row do not count in the next.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "client/widgets.h"
#include "engine/armature.h"
#include "playback.h"

using namespace play;
using ::testing::ElementsAre;

namespace {

// Adds readers for the screen's widgets and recorded calls, and a short standard battle, to the
// playback fixture. Tests reach the screen through b() and the requests it sent through sender.
class Cycle : public Playback {
  protected:
    // Reads the recorded calls, not the widget, so it returns each text the counter has had, in
    // order, where label gives just the present one.
    std::vector<std::string> counters() const {
        std::vector<std::string> out;
        for (const auto& s : shown("counter")) out.push_back(s.args["text"]);
        return out;
    }
    std::string label(const char* name) {
        return b().ui->get<engine::Text>(name)->string();
    }
    bool visible(const char* name) { return b().ui->find(name)->isVisible(); }
    // A battle of two plain attacks, about 2 s long.
    json twoAttacks(const std::string& type = "pve") {
        json r = oneOnOne(json::array({turn({entry({"1,10,11,20,1,10"})}),
                                       turn({entry({"1,10,11,20,1,10"})})}));
        // The type decides which finish the record gets, so a test of a follow-up passes its own
        // kind here.
        r["type"] = type;
        // The 5 comes back as "ui_Battle_GetEx5" in the finish line.
        r["log"][kExp] = 5;
        return r;
    }
    const client::FakeCommandSender::Request& request(std::size_t i) {
        // at() throws for a request that was never sent, so the test fails there and does not read
        // past the end.
        return sender->requests.at(i);
    }
};

}  // namespace

// Traces a rest tick by tick. The first tick still shows the starting number, so a rest of 3 shows
// 3, 2, 1 and sends its request on the fourth tick, one second later than the number suggests.
// Other tests count on this: they advance 11 s for a rest of 10 and 31 s for one of 30.
TEST_F(Cycle, ARestOfThreeSeconds) {
    b().doRestAndFight(3, "wait");
    EXPECT_EQ(lines().back(), "wait(3)");
    const double x0 = b().img_bg.at(1)->position().x;
    std::vector<std::string> times;
    for (int tick = 1; tick <= 4; ++tick) {
        advance(1);
        // The label is hidden at the last tick, which the list records as "-".
        times.push_back(visible("lbl_time") ? label("lbl_time") : "-");
        EXPECT_EQ(sender->requests.size(), tick == 4 ? 1u : 0u) << tick;
    }
    EXPECT_THAT(counters(), ElementsAre("(3)", "(2)", "(1)", "(0)"));
    EXPECT_THAT(times, ElementsAre("3", "2", "1", "-"));
    EXPECT_EQ(lines().back(), "wait(3)");  // the line as made; its counter changes in place
    EXPECT_EQ(b().waitRichText->plainText(), "wait(0)");
    // The counter keeps its own size and colour beside the message.
    EXPECT_EQ(elementsOf(b().waitRichText),
              (std::vector<client::RichElement>{plain("wait"), {"(0)", 25, {255, 128, 0}}}));
    // Three map steps of 150 each.
    EXPECT_NEAR(b().img_bg.at(1)->position().x, x0 - 450, 1e-6);
    // The battle-start picture grows from 0.2 and goes after 0.6 s.
    auto vs = b().ui->find("img_VS");
    // The picture hangs as a child below img_VS, so its removal shows as an empty child list while
    // img_VS itself stays.
    ASSERT_EQ(vs->children().size(), 1u);
    EXPECT_EQ(std::dynamic_pointer_cast<engine::Sprite>(vs->children()[0])->imagePath(),
              "ui/images/img_204.png");
    advance(0.6);
    EXPECT_TRUE(vs->children().empty());
    EXPECT_EQ(request(0).name, "pve");
    // The ordinary fight's parameters: map id 1, then star and job, both 0 here.
    EXPECT_EQ(*request(0).params, json::array({1, 0, 0}));
    EXPECT_EQ(request(0).flag, true);
    // A fight request carries a handler for network errors; the quick battle's request further
    // down has none.
    EXPECT_TRUE(request(0).onNetError);
    EXPECT_EQ(b().battleState, "req");
    // The running pose during the rest, the stand pose at its last tick.
    EXPECT_EQ(b().roleLayer(b().ui_player, boss::BattleUI::kBodyTag)->currentMovement(),
              "1_m_1_stand");
}

TEST_F(Cycle, StartingIsIgnoredUnlessIdle) {
    b().startNextBattle();
    b().startNextBattle();  // "req"
    // Answers the request already waiting. If it sent one of its own, the count at the end would
    // be 2.
    play(twoAttacks());     // "playing"
    b().startNextBattle();
    // The battle lasts about 2 s, so this lands inside the rest after it, before that rest can
    // send a request.
    advance(2.5);  // "rest"
    ASSERT_EQ(b().battleState, "rest");
    b().startNextBattle();
    // Of the four starts, the first one alone sent something; those in "req", "playing" and "rest"
    // did nothing.
    EXPECT_EQ(sender->requests.size(), 1u);
}

// A failure reply holds a status, an optional message and an optional logout flag. The message
// goes before the rest text, so a reply without one leaves the line starting with the comma. The
// flag adds a login dialog but does not hold up the rest.
TEST_F(Cycle, FailureRepliesRestTenSeconds) {
    struct Case {
        json reply;
        const char* line;
        bool logout;
    };
    const Case cases[] = {
        {json::array({0}), "， ui_Battle_Rest...(10)", false},
        {json::array({0, "维护中"}), "维护中， ui_Battle_Rest...(10)", false},
        {json::array({0, "请重新登录", 1}), "请重新登录， ui_Battle_Rest...(10)", true},
        {json::array({3, "奇怪"}), "奇怪， ui_Battle_Rest...(10)", false},  // neither 0 nor 1
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply.dump());
        restart();
        b().startNextBattle();
        sender->replyLast(c.reply);
        EXPECT_EQ(b().battleState, "rest");
        EXPECT_EQ(lines().back(), c.line);
        // The screen keeps the failed reply as its BattleData.
        EXPECT_EQ(b().BattleData, c.reply);
        ASSERT_EQ(client.alerts.dialogs.size(), c.logout ? 1u : 0u);
        if (c.logout) {
            EXPECT_EQ(client.alerts.dialogs[0].title, "ui_MainUI_ReLogin");
            EXPECT_EQ(client.alerts.dialogs[0].content,
                      (std::vector<client::RichElement>{{"请重新登录", 25, {255, 255, 255}}}));
            client.alerts.press(0);
            EXPECT_TRUE(client.gameUI.exited);
        }
        // Ten counted seconds plus the tick that sends the request.
        advance(11);
        EXPECT_EQ(sender->requests.size(), 2u);  // the rest ran on behind the dialog
    }
}

// Two separate parts: a network error of the current request starts a rest of 30, and a reply to a
// request that has been overtaken changes nothing.
TEST_F(Cycle, NetworkErrorsAndStaleAnswersAreDropped) {
    b().startNextBattle();
    sender->netError(0);
    EXPECT_EQ(lines().back(), "ui_Battle_NetError(30)");
    EXPECT_EQ(b().waitCount, 30);
    // A newer request makes the older one stale.
    restart();
    b().startNextBattle();
    // Sends a second request while the first is unanswered, which makes request 0 the stale one.
    b().onNextFightAtOnce();
    advance(0.1);
    ASSERT_EQ(sender->requests.size(), 2u);
    EXPECT_FALSE(visible("lbl_time"));
    sender->reply(0, play::reply(twoAttacks()));
    EXPECT_EQ(b().battleState, "req");
    // The stale reply has left no report line, so nothing of its battle began. The same record
    // then plays when it answers the newer request.
    EXPECT_TRUE(lines().empty());
    sender->replyLast(play::reply(twoAttacks()));
    EXPECT_EQ(b().battleState, "playing");
}

// The network layer's timeout of a request the server never answered comes late: a newer
// request waits by then, and the old one's network error must not start the 30 s rest.
TEST_F(Cycle, AStaleRequestTimingOutWhileANewerOneWaitsIsDropped) {
    // Gives out its answers in order, whatever is asked; a third request would make at() throw.
    struct Scripted : client::Server {
        std::vector<client::ServerAnswer> answers;
        std::size_t next = 0;
        client::ServerAnswer answer(const std::string&, const json&) override {
            return answers.at(next++);
        }
    } server;
    server.answers = {{json(), false, std::nullopt, true},  // silent: times out at 20
                      {play::reply(twoAttacks()), false, 25.0}};
    // The old screen goes before the sender it was built with is replaced. The new one has to be
    // made after setSender, so that the context it takes carries the real sender.
    screen.reset();
    auto real = std::make_unique<client::ServerCommandSender>(&client.log, server,
                                                              client::engineLater());
    real->setTimeout(20);
    // This pointer names the fake sender that is about to be replaced, so nothing later in this
    // test may use it.
    sender = nullptr;
    client.setSender(std::move(real));
    screen = std::make_unique<boss::BattleUI>(client.context());
    screen->create();
    b().trace = &client.log;

    b().startNextBattle();
    advance(1);
    b().onNextFightAtOnce();
    advance(0.1);
    ASSERT_EQ(server.next, 2u);
    // 1 + 0.1 + 19 = 20.1 s after the first request, just past its timeout of 20. The second went
    // out after the first second, and its answer takes 25, so it is still waiting.
    advance(19);  // the first request times out; the second still waits
    EXPECT_EQ(client.log.count("sendCommand", "timeout"), 1u);
    EXPECT_EQ(b().battleState, "req");
    EXPECT_TRUE(lines().empty());
    // 26.3 s in all, past the second request's answer at about 26 s.
    advance(6.2);  // the second one's reply
    EXPECT_EQ(b().battleState, "playing");
    EXPECT_THAT(lines(), ::testing::Not(::testing::Contains("ui_Battle_NetError(30)")));
}

// Each row queues one fight, starts it and checks what goes out. Duels send the uid alone; the two
// map boss kinds send map, star and job, so "3" with star 2 and job 3 becomes [3, 2, 3] with the
// text turned into a number; the remaining kinds send a single number.
TEST_F(Cycle, TheQueueDecidesTheRequest) {
    struct Case {
        std::function<void(boss::BattleUI&)> add;
        const char* name;
        json params;
        const char* announce;
        const char* versus;
    };
    client.battleSet.star = 2;
    client.battleSet.job = 3;
    const Case cases[] = {
        {[](boss::BattleUI& b) { b.addPvpBattle({{"uid", 77}, {"uname", "张三"}}); }, "pvp",
         json::array({77}), "ui_Battle_NextFight张三 ...", "ui/images/img_131_03.png"},
        {[](boss::BattleUI& b) { b.addPvp53Battle({{"uid", 78}, {"uname", "李四"}}); },
         "getAct53Fight", json::array({78}), "ui_Battle_NextFight李四 ...",
         "ui/images/img_131_03.png"},
        {[](boss::BattleUI& b) { b.addPkBoss("3"); }, "pvb", json::array({3, 2, 3}),
         nullptr, "ui/images/img_131_02.png"},
        {[](boss::BattleUI& b) { b.addPkJYBoss(4); }, "jypvb", json::array({4, 2, 3}), nullptr,
         "ui/images/img_131_02.png"},
        {[](boss::BattleUI& b) { b.addPvt("9", "九层"); }, "pvt", json::array({9}),
         "ui_Battle_NextFightiu_SkyTower_SkyTowerName 九层 ...", "ui/images/img_131_02.png"},
        {[](boss::BattleUI& b) { b.addPva(6, "六"); }, "pva", json::array({6}),
         "ui_Battle_NextFightui_Battle_Abyss 六 ...", "ui/images/img_131_02.png"},
        {[](boss::BattleUI& b) { b.addPvz(12); }, "pvz", json::array({12}),
         "接下来. 刘备卡 ...", "ui/images/img_131_02.png"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        restart();
        // Set again after restart, so that the expected parameters do not depend on what restart
        // does to the settings.
        client.battleSet.star = 2;
        client.battleSet.job = 3;
        c.add(b());
        EXPECT_TRUE(visible("lbl_state"));
        // A row with a null announcement checks only that the label is visible, not its text.
        if (c.announce) {
            EXPECT_EQ(label("lbl_state"), c.announce);
        }
        b().startNextBattle();
        EXPECT_FALSE(visible("lbl_state"));
        EXPECT_EQ(request(0).name, c.name);
        EXPECT_EQ(*request(0).params, c.params);
        EXPECT_EQ(b().ui->get<engine::ImageView>("img_VS")->imagePath(), c.versus);
        // Starting takes the fight out of the queue, so it is fought once.
        EXPECT_TRUE(b().nextUserBattle.is_null());
    }
}

// The queue holds one fight: the duel replaces the boss queued before it, in the label, the wait
// line and the request.
TEST_F(Cycle, TheLastQueuedFightIsTheOneFought) {
    play(twoAttacks());
    b().addPkBoss(3);
    b().addPvpBattle({{"uid", 5}, {"uname", "王五"}});
    EXPECT_EQ(label("lbl_state"), "ui_Battle_NextFight王五 ...");
    // Just past the end of the battle at about 2.08 s, so the rest has begun and its line still
    // shows the full 3 of a duel.
    advance(2.1);
    EXPECT_EQ(lines().back(), "ui_Battle_FindForJingJiChang(3)");
    advance(1);
    // The next-fight picture of the duel shows during the rest, and goes at the tick of 1.
    ASSERT_NE(b().nextBattle, nullptr);
    EXPECT_EQ(std::dynamic_pointer_cast<engine::Sprite>(b().nextBattle)->imagePath(),
              "ui/images/img_202.png");
    // Third tick of the rest: the counter shows 1 and the picture goes. The fourth tick, a second
    // later, sends the request.
    advance(2);
    EXPECT_EQ(b().nextBattle, nullptr);
    EXPECT_EQ(b().nextBattleCount, 0);
    advance(1);
    // Request 0 belongs to the battle played at the start.
    EXPECT_EQ(request(1).name, "pvp");
}

// The table has an empty command for "pvw", since its reply comes from another screen. There is
// nothing to send for it, so the request falls back to the ordinary fight.
TEST_F(Cycle, AHandedOverKindStillQueuedAtTheEndOfARestAsksForTheOrdinaryFight) {
    b().nextUserBattle = {{"type", "pvw"}, {"fnishType", 0}};
    b().startNextBattle();
    EXPECT_EQ(request(0).name, "pve");
    EXPECT_EQ(b().battleState, "req");
}

// The third element of a reply means two things: the logout flag after a failure, the diamonds
// spent after a success. The first part would end at 99 if the flag were taken as a price.
TEST_F(Cycle, PvaSpendsDiamondsOnlyOnSuccessAndPvzRefreshesTheHeader) {
    client.user.ug = 100;
    b().addPva(2, "二");
    b().startNextBattle();
    sender->replyLast(json::array({0, "不足", 1}));  // element 3 is the logout flag here
    EXPECT_EQ(client.user.ug, 100);
    restart();
    client.user.ug = 100;
    b().addPva(2, "二");
    b().startNextBattle();
    json r = play::reply(twoAttacks("pva"));
    // Appended after the status and the record, this is the third element: 100 - 30 leaves 70.
    r.push_back(30);
    sender->replyLast(r);
    EXPECT_EQ(client.user.ug, 70);
    EXPECT_EQ(client.log.count("GameUI", "mainHeader.refreshUinfoDisplay"), 1u);
    restart();
    b().addPvz(1);
    b().startNextBattle();
    sender->replyLast(play::reply(twoAttacks("pvz")));
    // One again and not two, because restart began a new log.
    EXPECT_EQ(client.log.count("GameUI", "mainHeader.refreshUinfoDisplay"), 1u);
}

// Coming back to the app half a second into a battle pays its rewards at once, greets the player
// and asks for the next fight, in that order.
TEST_F(Cycle, DeviceActiveFinishesTheBattleOnStageFirst) {
    play(twoAttacks());
    advance(0.5);
    b().onDeviceActive();
    advance(0.1);
    const auto all = lines();
    ASSERT_GE(all.size(), 3u);
    EXPECT_EQ(all[all.size() - 2], "ui_Battle_Success\nui_Battle_GetEx5\n\n");
    EXPECT_EQ(all.back(), "ui_Battle_WelcomeBack\n");
    EXPECT_EQ(sender->requests.size(), 2u);
    // Long enough for the old battle to have reached its own end. A timer left over from it would
    // add lines here or pay the experience a second time.
    advance(5);
    EXPECT_EQ(lines().size(), all.size());  // nothing more of the old battle
    EXPECT_EQ(client.log.count("GameUI", "addUserExp"), 1u);
}

// A handed-over reply plays without a request of its own, here while an ordinary request is
// waiting. A second one of the same kind ends the first early, and the overlay must then stay open
// for the fight that replaces it. Only the fight that runs to its end closes the overlay.
TEST_F(Cycle, AHandedOverFightCutsTheOneOfItsKindShort) {
    b().startNextBattle();
    b().onNextWBFightAtOnce(play::reply(twoAttacks("pvw")), "pvw");
    advance(0.1);
    EXPECT_EQ(b().battleState, "playing");
    EXPECT_EQ(b().nextUserBattle, (json{{"type", "pvw"}, {"fnishType", 0}}));
    sender->replyLast(play::reply(twoAttacks()));  // the earlier request is stale now
    advance(0.5);
    b().onNextWBFightAtOnce(play::reply(twoAttacks("pvw")), "pvw");
    advance(0.1);
    // The old fight finished without closing the overlay; the new one plays.
    EXPECT_EQ(client.log.count("UI/Dialog/WorldBossBattleMask", "close"), 0u);
    EXPECT_EQ(client.log.count("MainUI", "battleFinish"), 1u);
    EXPECT_EQ(b().battleState, "playing");
    // Stops a millisecond short of the battle's end at 2.08 s, so an end that comes early or late
    // fails one of the next two checks.
    advance(2.08 - 0.001);
    EXPECT_EQ(b().battleState, "playing");
    advance(0.001);
    EXPECT_TRUE(b().nextUserBattle.is_null());
    // The "pvw" row sets a follow-up delay of 0.3 s: still open at 0.299, closed at 0.3.
    advance(0.299);
    EXPECT_EQ(client.log.count("UI/Dialog/WorldBossBattleMask", "close"), 0u);
    advance(0.001);
    EXPECT_EQ(client.log.count("UI/Dialog/WorldBossBattleMask", "close"), 1u);
    EXPECT_EQ(b().ui->get<engine::ImageView>("img_VS")->imagePath(), "ui/images/img_131_02.png");
}

// A quick battle's reply arrives while a boss battle is on stage. Its summary must open without
// changing the state or replacing the record that the running battle's finish will read.
TEST_F(Cycle, AQuickBattleWonWhileABattlePlaysLeavesThatBattleAlone) {
    json boss = twoAttacks("pvb");
    boss["box"] = 213;
    play(boss);
    client.user.vip = 3;
    client.user.pvequick = 2;
    b().quickBattle();
    ASSERT_EQ(client.alerts.dialogs.size(), 1u);
    // Confirms the price dialog; the quick battle's request is sent after this.
    client.alerts.press(0);
    ASSERT_EQ(request(1).name, "pvequick");
    EXPECT_EQ(*request(1).params, json::array({1}));
    EXPECT_FALSE(request(1).onNetError);
    EXPECT_FALSE(request(1).flag);
    json quick = {{"type", "pvequick"}, {"log", {{"won", 3}}}, {"boxs", json::array()}};
    sender->replyLast(json::array({1, quick}));
    EXPECT_EQ(b().battleState, "playing");
    // The summary's first argument is true for a quick battle and false for a "rework" record.
    EXPECT_EQ(client.log.of("UI/BattleOffline").at(0).args[0], true);
    // Past the end of the battle, so the last line is the wait line and the finish line is the one
    // before it.
    advance(3);
    // The battle on stage ended with its own chest and kind: a boss win turns the tips on.
    EXPECT_NE(lines()[lines().size() - 2].find("ui_Battle_Find"), std::string::npos);
    EXPECT_TRUE(visible("btn_tips"));
}

// The tips need a rate of at least 95 and a map number within the table. A stat that is no array
// leaves the statistics null and reports no rate.
TEST_F(Cycle, StatisticsAndTheBattleTips) {
    struct Case {
        json stat;
        double umid;
        bool tips;
    };
    const Case cases[] = {
        {json::array({95, 10}), 1, true},
        {json::array({94, 10}), 1, false},
        {json::array({100, 10}), 10, true},   // on the last of the 10 maps of the table
        {json::array({100, 10}), 11, false},  // above them
        {"", 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stat.dump());
        restart();
        client.user.umid = c.umid;
        json r = oneOnOne(json::array({turn({entry({"1,10,11,20,1,10"})})}));
        r["stat"] = c.stat;
        play(r);
        EXPECT_EQ(visible("btn_tips"), c.tips);
        if (c.tips) {
            b().ui->get<engine::Button>("btn_tips")->tap();
            ASSERT_EQ(client.alerts.dialogs.size(), 1u);
            const engine::Color3 white{255, 255, 255};
            // The dialog names the threshold and not the measured rate: the row with 100 also
            // expects "95%".
            EXPECT_EQ(client.alerts.dialogs[0].content,
                      (std::vector<client::RichElement>{{"ui_Battle_Now", 25, white},
                                                        {"95%", 25, {0, 255, 0}},
                                                        {"，ui_Battle_Fight", 25, white},
                                                        {"BOSS", 25, {234, 133, 234}},
                                                        {"ui_Battle_OpenNewMap\n", 25, white}}));
        }
        EXPECT_EQ(client.log.count("MainUI", "setBattleRate"), c.stat.is_array() ? 1u : 0u);
        EXPECT_EQ(b().battleStatisticsData.is_null(), !c.stat.is_array());
    }
    // At 95 the tips pulse once and their action asks to open the next map.
    auto mark = b().ui->find("img_mark");
    b().showBattleTips(true);
    // A second call while the tips already show must not stack another action on the mark.
    b().showBattleTips(true);
    EXPECT_LE(mark->numberOfRunningActions(), 1u);
    b().showBattleTips(false);
    EXPECT_EQ(mark->numberOfRunningActions(), 0u);
}

// A "rework" record holds a summary and no battle, so nothing plays and the screen goes straight
// to a rest of 5.
TEST_F(Cycle, ReworkShowsTheSummaryAndRestsFiveSeconds) {
    b().startNextBattle();
    sender->replyLast(json::array({1, {{"type", "rework"}, {"log", {{"n", 1}}}, {"boxs", 2}}}));
    EXPECT_EQ(client.log.of("UI/BattleOffline")[0].args, json::array({false, {{"n", 1}}, 2}));
    EXPECT_EQ(lines().back(), "ui_Battle_ReadyForNext(5)");
}

// The error is thrown inside a timer tick, where no caller could handle it. The screen reports it,
// rests for 30 and keeps its timer, so the cycle can go on.
TEST_F(Cycle, AnErrorInATickIsReportedWithoutAToast) {
    // A command sender that raises: the request of the tick that ends the rest fails.
    struct Refusing : client::CommandSender {
        void sendCommand(const std::string&, client::ReplyFn, std::optional<json>, client::Action,
                         std::optional<bool>) override {
            throw std::runtime_error("no network layer");
        }
    } refusing;
    b().c.commands = &refusing;
    // A rest of 0 ends on its first tick, so one second is enough to reach the failing request.
    b().doRestAndFight(0, "x");
    EXPECT_NO_THROW(advance(1));
    ASSERT_EQ(client.log.of("errors").size(), 1u);
    EXPECT_EQ(client.log.of("errors")[0].args[0], "no network layer");
    // The second argument says whether a toast goes with the report; the count of shown messages
    // below agrees.
    EXPECT_EQ(client.log.of("errors")[0].args[1], false);
    EXPECT_EQ(client.log.count("MessageManager", "show"), 0u);
    EXPECT_EQ(lines().back(), "ui_Battle_SomethingFailed(30)");
    EXPECT_EQ(b().battleState, "rest");
    EXPECT_TRUE(engine::Director::instance().isScheduled(b().battleTimer));
}

// First the price bands, then the dialog's text in two editions, then the answers to a confirmed
// quick battle. In a reply with status 0 the number 1 means the quota is used up, 2 means too few
// diamonds, and a text is shown as it stands.
TEST_F(Cycle, QuickBattlePricesAndAnswers) {
    // Each band's price at and on both sides of its edges.
    const std::pair<double, int> prices[] = {
        {-1, 30},  {0, 30},   {0.5, 30},  {1, 50},   {2, 50},   {3, 90},   {5, 90},
        {6, 150},  {9, 150},  {10, 250},  {14, 250}, {15, 400}, {16, 400}, {1e9, 400},
    };
    for (const auto& [used, price] : prices) {
        EXPECT_EQ(boss::BattleUI::quickBattlePrice(used), price) << used;
    }
    client.user.vip = 3;
    client.user.pvequick = 2;
    client.config.cfg_vip[3]["quickpve"] = 5;
    // Two of five quick battles are used, so the dialog offers the third at 50 and says 3 are
    // left.
    b().quickBattle();
    using E = client::RichElement;
    const engine::Color3 white{255, 255, 255}, green{0, 255, 0}, red{255, 0, 0},
        vip{209, 201, 1};
    const auto& d = client.alerts.dialogs.at(0);
    EXPECT_EQ(d.title, "ui_Battle_FastFight");
    EXPECT_EQ(d.content,
              (std::vector<E>{{"ui_Battle_FastFightXiaoHao", 25, white},
                              {"50", 25, {255, 0, 255}},
                              {" ui_Battle_IfGoOn", 25, white},
                              {"(ui_Battle_YouAre贵宾3，ui_Battle_Left3ui_Battle_Ci)", 20,
                               {152, 84, 162}}}));
    // This edition puts spaces around the numbers and draws the quota part in white.
    client.edition.edition = "lumen";
    b().quickBattle();
    EXPECT_EQ(client.alerts.dialogs.at(1).content.at(3),
              (E{"(ui_Battle_YouAre 贵宾 3，ui_Battle_Left 3 ui_Battle_Ci)", 20, white}));

    // Quota used up below VIP 15, at VIP 15; too few diamonds; a message with status 0.
    client.alerts.press(0);
    // Below the top level the dialog has eleven pieces, as it also names the next level's quota.
    // At level 15 there is no next one and six remain.
    sender->replyLast(json::array({0, 1}));
    EXPECT_EQ(client.alerts.dialogs.back().title, "ui_Battle_NotEnough");
    EXPECT_EQ(client.alerts.dialogs.back().content.size(), 11u);
    EXPECT_EQ(client.alerts.dialogs.back().yesText, "ui_Battle_ChongZhi");
    client.alerts.press(client.alerts.dialogs.size() - 1);
    EXPECT_EQ(client.log.of("DialogManager").back().args[0], "Charge");
    // The last level below the top still names the next one, in the quota's colours.
    client.user.vip = 14;
    // Confirms the first dialog again to send another request. The screen reads the level when the
    // reply comes, so the value set just above applies.
    client.alerts.press(0);
    sender->replyLast(json::array({0, 1}));
    EXPECT_EQ(client.alerts.dialogs.back().title, "ui_Battle_NotEnough");
    EXPECT_EQ(client.alerts.dialogs.back().content,
              (std::vector<E>{{"ui_Battle_NowYou ", 25, white},
                              {"贵宾14", 25, vip},
                              {"，ui_Battle_CanFight", 25, white},
                              {"31", 25, green},
                              {"ui_Battle_Ci", 25, white},
                              {"(ui_Battle_YiYongWan)\n", 25, red},
                              {"ui_Battle_XiaYiJi ", 25, white},
                              {"贵宾15", 25, vip},
                              {"，ui_Battle_CanFight", 25, white},
                              {"33", 25, green},
                              {"ui_Battle_Ci", 25, white}}));
    client.user.vip = 15;
    client.alerts.press(0);
    // The quota answer is recognised under status 2 as well as 0.
    sender->replyLast(json::array({2, 1}));
    EXPECT_EQ(client.alerts.dialogs.back().title, "ui_Battle_ShangXian");
    EXPECT_EQ(client.alerts.dialogs.back().content.size(), 6u);
    client.alerts.press(0);
    sender->replyLast(json::array({0, 2}));
    EXPECT_EQ(client.alerts.dialogs.back().title, "ui_Battle_NotEnoughDiamond");
    client.alerts.press(0);
    sender->replyLast(json::array({0, "稍后再试"}));
    EXPECT_EQ(client.log.of("MessageManager").back().args[0], "稍后再试");
    client.alerts.press(0);
    // A text under status 5 is not shown, so the count stays at the one message before it.
    sender->replyLast(json::array({5, "不显示"}));
    EXPECT_EQ(client.log.count("MessageManager", "show"), 1u);
    // None of these answers touched the battle cycle, which was never started here.
    EXPECT_EQ(b().battleState, "");
}

// Counts beyond 2^53 are refused before any dialog: the error is reported.
TEST_F(Cycle, QuickBattleCountsMustBeExactNumbers) {
    // The limit itself is accepted. The refused rows use twice the limit, because 2^53 + 1 has no
    // double of its own and would round back to 2^53.
    const double edge = 9007199254740992.0;  // 2^53
    struct Case {
        double used, quota;
        bool shown;
    };
    const Case cases[] = {{edge, 0, true},  {edge * 2, 0, false}, {-edge * 2, 0, false},
                          {0, edge, true},  {0, edge * 2, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(client::numText(c.used) + " " + client::numText(c.quota));
        restart();
        client.user.pvequick = c.used;
        client.config.cfg_vip[0]["quickpve"] = c.quota;
        b().quickBattle();
        EXPECT_EQ(client.alerts.dialogs.size(), c.shown ? 1u : 0u);
        EXPECT_EQ(errors().size(), c.shown ? 0u : 1u);
    }
}

// A quick battle's record as the answer to a fight request, or handed over, leaves nothing
// to wait for: its summary shows and the cycle rests as after "rework".
TEST_F(Cycle, AQuickRecordAnsweringAFightRequestStillLeadsToARest) {
    const json quick = json::array({1, {{"type", "pvequick"}, {"log", 1}, {"boxs", 2}}});
    b().startNextBattle();
    sender->replyLast(quick);
    EXPECT_EQ(client.log.count("UI/BattleOffline", "show"), 1u);
    EXPECT_EQ(b().battleState, "rest");
    EXPECT_EQ(lines().back(), "ui_Battle_ReadyForNext(5)");
    restart();
    // The same record handed over by another screen takes the same way to a rest, though "pvw" was
    // named as its kind.
    b().onNextWBFightAtOnce(quick, "pvw");
    advance(0.1);
    EXPECT_EQ(b().battleState, "rest");
}

// The failure path completes whatever its collaborators raise: the rest counts down and the
// next fight comes.
TEST_F(Cycle, TheFailurePathCompletesWhenTheToastRaises) {
    struct RefusingToasts : client::MessageService {
        void show(const std::string&) override { throw std::runtime_error("no toast"); }
    } refusing;
    b().c.MessageManager = &refusing;
    b().startNextBattle();
    // The entry carries 99 where the other battles here carry 10, and playing it fails with an
    // error that names 99.
    json broken = play::record(
        "pve", play::battleLog(json::array({hero()}), json::array({play::member("Wolf", 500)}),
                               json::array({play::turn({play::entry({"1,99,11,20,1,10"})})})));
    sender->replyLast(play::reply(broken));
    EXPECT_EQ(b().battleState, "rest");
    EXPECT_EQ(b().waitCount, 30);
    EXPECT_EQ(lines().back(), "ui_Battle_SomethingFailed(30)");
    const auto reported = errors();
    // The toast's own error is reported first, then the one that started the failure path, so
    // neither hides the other.
    ASSERT_EQ(reported.size(), 2u);
    EXPECT_EQ(reported[0], "no toast");
    EXPECT_NE(reported[1].find("99"), std::string::npos) << reported[1];
    // Thirty counted seconds and the sending tick; "req" shows that the cycle has recovered.
    advance(31);
    EXPECT_EQ(b().battleState, "req");
}
