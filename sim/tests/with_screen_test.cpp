// The screen itself against the simulated server: an hour of normal answers plays without
// a fault, and what the finishes add up to is what the server's rewards say.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <string>

#include "boss/battle_ui.h"
#include "client/senders.h"
#include "client/standard.h"
#include "client/widgets.h"
#include "engine/director.h"
#include "sim/game_server.h"

using client::json;

namespace {

void playAnHour(std::uint64_t seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    auto& clock = engine::Director::instance();
    clock.reset();
    client::StandardClient c;
    c.loadPackagedTables();
    c.user.ulv = 30;
    c.user.ujob = 2;
    c.user.usex = 2;
    sim::Options o;
    o.seed = seed;
    sim::GameServer server(sim::World::packaged(), o);
    server.setPlayerSource([&] { return sim::playerOf(c.user); });
    c.setSender(
        std::make_unique<client::ServerCommandSender>(&c.log, server, client::engineLater()));
    std::size_t finishes = 0;
    std::map<std::string, int> faults;
    c.log.setSink(
        [&](const client::Call& call, double) {
            // The finish reloads the player's information whatever the result.
            if (call.who == "GameUI" && call.what == "loadUinfo") ++finishes;
            if (call.who == "errors" || (call.who == "MessageManager" && call.what == "show")) {
                ++faults[call.who + "." + call.what + " " + call.args.dump()];
            }
        },
        false);
    {
        boss::BattleUI screen(c.context());
        screen.create();
        screen.startNextBattle();
        for (int minute = 0; minute < 60; ++minute) clock.advance(60);
        screen.stopAndExit();
    }
    clock.reset();
    for (const auto& [what, n] : faults) ADD_FAILURE() << n << " x " << what;
    EXPECT_GT(finishes, 60u);

    // Battles are played one at a time, in the order answered: the finishes are those of
    // the first `finishes` fights the server sent.
    sim::Rewards sum;
    std::size_t fights = 0;
    for (const sim::AnswerNote& n : server.answers()) {
        if (n.result < 0 || fights == finishes) continue;
        ++fights;
        sum += n.rewards;
    }
    ASSERT_EQ(fights, finishes);
    EXPECT_GT(sum.exp, 0);
    EXPECT_EQ(c.gameUI.exp, sum.exp);
    EXPECT_EQ(c.gameUI.coin, sum.gold);
    EXPECT_EQ(c.gameUI.jinghua, sum.essence);
    EXPECT_EQ(c.user.ug, sum.diamonds);
    std::map<std::int64_t, double> items(c.user.userItems.begin(), c.user.userItems.end());
    EXPECT_EQ(items, sum.items);
}

}  // namespace

// SIM_SEEDS=N in the environment plays seeds 1 to N instead of seed 1 alone.
TEST(GameServerWithScreen, AnHourPlaysWithoutAFaultAndTheFinishesAddUpToTheRewards) {
    const char* seeds = std::getenv("SIM_SEEDS");
    if (!seeds) {
        playAnHour(1);
        return;
    }
    for (int s = 1; s <= std::atoi(seeds); ++s) playAnHour(s);
}
