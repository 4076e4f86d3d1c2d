#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "boss/soak_watch.h"
#include "playback.h"

using namespace play;

namespace {

// Answers fight requests in turn with a good battle, a failure, broken logs and replies.
class RoughServer : public client::Server {
  public:
    explicit RoughServer(json good) : good_(std::move(good)) {}
    client::ServerAnswer answer(const std::string&, const json&) override {
        switch (n_++ % 8) {
            case 0: return {good_};
            case 1: return {json::array({0, "忙"})};
            case 2: {
                json r = good_;
                r[1]["log"][2][0][0]["log"][0] = "1,99,11,20,1,10";  // an actor naming no unit
                return {r};
            }
            case 3: return {json::array({7})};
            case 4: return {json("not a reply")};
            case 5: return {json(), true};
            case 6: {
                json r = good_;
                r[1]["log"][8] = json::array({json::array({1})});  // items that are no maps
                return {r};
            }
            default: {
                json r = good_;
                r[1]["battletime"] = 1e300;
                return {r};
            }
        }
    }

  private:
    json good_;
    std::size_t n_ = 0;
};

class Soak : public ScreenClient {};

}  // namespace

TEST_F(Soak, ARoughServerLeavesTheCycleSoundAndTheRewardsExact) {
    json log = battleLog(json::array({member("Hero", 1000, 1, {{"uid", 1}})}),
                         json::array({member("Wolf", 50)}),
                         json::array({turn({entry({"1,10,11,20,1,50"})})}));
    log[kExp] = 3;
    log[kDiamonds] = 2;
    log[kItems] = json::array({{{"itemid", 101}, {"count", 1}}});
    RoughServer server(reply(record("pve", log, 4)));
    client.setSender(std::make_unique<client::ServerCommandSender>(&client.log, server,
                                                                   client::engineLater(), 0.2));
    client.user.ug = 10;
    screen = std::make_unique<boss::BattleUI>(client.context());
    screen->create();
    boss::SoakWatch watch(*screen, client);
    screen->trace = &client.log;
    client.log.setSink([&](const client::Call& call, double t) { watch.observe(call, t); },
                       false);
    client.log.setClock([] { return engine::Director::instance().now(); });
    screen->startNextBattle();
    auto& clock = engine::Director::instance();
    // Two rounds of the server's answers: the absurd planned length rests an hour.
    for (int i = 0; i < 8000; ++i) {
        EXPECT_NO_THROW(clock.advance(1));
        watch.check(clock.now());
    }
    watch.finish(clock.now());
    EXPECT_TRUE(watch.ok()) << watch.summary().dump(1);
    const auto summary = watch.summary();
    EXPECT_GT(summary["won"].get<int>(), 3);
    EXPECT_GT(summary["errorsReported"].get<int>(), 3);
    EXPECT_GT(client.user.ug, 10);
}

TEST_F(Soak, TheWatchSeesAStallAndWrongValues) {
    screen = std::make_unique<boss::BattleUI>(client.context());
    screen->create();
    boss::SoakWatch watch(*screen, client, {10, 600, 64});
    watch.check(10);  // still at the bound: not yet a stall
    EXPECT_TRUE(watch.violations().empty());
    watch.check(11);
    client.user.ug += 5;  // diamonds from nowhere
    watch.finish(11);
    ASSERT_EQ(watch.violations().size(), 2u);
    EXPECT_NE(watch.violations()[0].find("nothing happened"), std::string::npos);
    EXPECT_NE(watch.violations()[1].find("diamonds"), std::string::npos);
}

// A finish is told once per battle: a second of the same battle is a violation, whatever its
// result; the next battle's first is none.
TEST_F(Soak, TheWatchSeesABattleFinishedTwice) {
    screen = std::make_unique<boss::BattleUI>(client.context());
    screen->create();
    boss::SoakWatch watch(*screen, client);
    auto finish = [&](std::uint64_t battle, int result, double t) {
        watch.observe({"screen", "finish", {{"battle", battle}, {"result", result}}}, t);
    };
    finish(3, 2, 1);
    finish(4, 0, 2);
    EXPECT_TRUE(watch.violations().empty());
    finish(3, 0, 3);
    finish(4, 2, 4);
    EXPECT_EQ(watch.violations(), (std::vector<std::string>{"t=3.000: battle 3 finished twice",
                                                            "t=4.000: battle 4 finished twice"}));
}

// A value that is not finite is a violation of its own, and equals nothing, not even itself.
TEST_F(Soak, TheWatchFlagsValuesThatAreNotFinite) {
    screen = std::make_unique<boss::BattleUI>(client.context());
    screen->create();
    client.gameUI.coin = std::numeric_limits<double>::infinity();
    boss::SoakWatch watch(*screen, client);
    client.user.ug = -std::numeric_limits<double>::infinity();
    client.user.userItems[7] = std::nan("");
    watch.check(1);
    watch.check(2);  // each value once
    ASSERT_EQ(watch.violations().size(), 3u);
    EXPECT_EQ(watch.violations()[0], "t=1.000: gold is inf");
    EXPECT_EQ(watch.violations()[1], "t=1.000: diamonds is -inf");
    EXPECT_EQ(watch.violations()[2], "t=1.000: item 7 is nan");
    watch.finish(3);
    const auto& all = watch.violations();
    auto has = [&](const std::string& text) {
        return std::find(all.begin(), all.end(), text) != all.end();
    };
    EXPECT_TRUE(has("gold is inf but the finished battles give inf"));
    EXPECT_TRUE(has("diamonds is -inf but the finished battles give 0"));
}
