#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/action.h"
#include "engine/director.h"

using namespace engine;

namespace {

class Clock : public ::testing::Test {
protected:
    void SetUp() override { Director::instance().reset(); }
    void TearDown() override { Director::instance().reset(); }
    Director& clock = Director::instance();
    std::vector<std::string> log;
};

TEST_F(Clock, EqualTimesRunInScheduleOrderAcrossKinds) {
    auto node = Node::create();
    clock.performWithDelay(1.0, [&] { log.push_back("delay-a"); });
    clock.schedule([&] { log.push_back("timer"); }, 1.0);
    node->runAction(Sequence::create({DelayTime::create(1.0), CallFunc::create([&] { log.push_back("action"); })}));
    clock.performWithDelay(1.0, [&] { log.push_back("delay-b"); });
    clock.advance(1.0);
    EXPECT_EQ(log, (std::vector<std::string>{"delay-a", "timer", "action", "delay-b"}));
}

TEST_F(Clock, TenTenthsReachOneSecond) {
    int ticks = 0;
    clock.schedule([&] { ++ticks; }, 1.0);
    for (int i = 0; i < 10; ++i) clock.advance(0.1);
    EXPECT_EQ(ticks, 1);
    EXPECT_EQ(clock.nowTicks(), kTicksPerSecond);
}

TEST_F(Clock, MoveIsHalfwayAtHalfTime) {
    auto node = Node::create();
    node->runAction(MoveBy::create(0.5, {100, -50}));
    clock.advance(0.25);
    EXPECT_EQ(node->position(), (Vec2{50, -25}));
    clock.advance(0.25);
    EXPECT_EQ(node->position(), (Vec2{100, -50}));
    EXPECT_EQ(node->numberOfRunningActions(), 0u);
}

}  // namespace
