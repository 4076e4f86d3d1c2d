#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/action.h"
#include "engine/director.h"
#include "fixture.h"

using namespace engine;

namespace {

class Clock : public engine::testing::EngineTest {
  protected:
    std::vector<std::string> log;
    std::function<void()> note(std::string s) {
        return [this, s] { log.push_back(s + "@" + std::to_string(clock.nowTicks() / 1000)); };
    }
};

TEST_F(Clock, EqualTimesRunInScheduleOrderAcrossKinds) {
    auto node = Node::create();
    clock.performWithDelay(1.0, note("delay-a"));
    clock.schedule(note("timer"), 0.5);
    node->runAction(Sequence::create({DelayTime::create(1.0), CallFunc::create(note("action"))}));
    clock.performWithDelay(1.0, note("delay-b"));
    // Scheduled later at 0.5 s for 0.5 s more: due at 1.0 s with the others, and last.
    clock.performWithDelay(0.5, [&] { clock.performWithDelay(0.5, note("late")); });
    clock.advance(1.0);
    EXPECT_EQ(log, (std::vector<std::string>{"timer@500", "delay-a@1000", "timer@1000",
                                             "action@1000", "delay-b@1000", "late@1000"}));
}

TEST_F(Clock, StepsAddUpExactlyAndOneLongStepRunsEveryTick) {
    int ticks = 0;
    clock.schedule([&] { ++ticks; }, 1.0);
    for (int i = 0; i < 10; ++i) clock.advance(0.1);
    EXPECT_EQ(ticks, 1);
    EXPECT_EQ(clock.nowTicks(), kTicksPerSecond);
    clock.advance(5);
    EXPECT_EQ(ticks, 6);
    EXPECT_DOUBLE_EQ(clock.now(), 6.0);
}

// Seconds become the nearest microsecond, halves away from zero, up to the largest time taken.
TEST_F(Clock, SecondsRoundToTheNearestTick) {
    struct Case {
        double seconds;
        Ticks ticks;
    };
    const Case cases[] = {
        {0, 0},
        {-0.0, 0},
        {0.1, 100'000},
        {0.0000005, 1},  // halves go up
        {0.0000015, 2},
        {0.0000025, 3},
        {0.29, 290'000},
        {123.4567894, 123'456'789},
        {1.0e9, 1'000'000'000'000'000},  // the largest time taken
    };
    for (const auto& c : cases) EXPECT_EQ(secondsToTicks(c.seconds), c.ticks) << c.seconds;
    // Beside halves and whole ticks, as the library rounds them: the seconds a few steps
    // below and above each.
    for (double t : {0.5, 1.0, 1.5, 2.5, 999'999.5, 123'456'789.5, 1.0e15 - 0.5}) {
        const double at = t / kTicksPerSecond;
        double below = at, above = at;
        for (int i = 0; i < 64; ++i) {
            for (double s : {below, above})
                EXPECT_EQ(secondsToTicks(s), std::llround(s * kTicksPerSecond)) << s;
            below = std::nextafter(below, 0.0);
            above = std::nextafter(above, 1.0e9);
        }
    }
    EXPECT_THROW(secondsToTicks(1.0e9 * 1.0000001), std::invalid_argument);
}

TEST_F(Clock, ZeroDelayRunsAtTheCurrentTimeButNotInsideTheCall) {
    bool ran = false;
    clock.performWithDelay(0, [&] { ran = true; });
    EXPECT_FALSE(ran);
    clock.advance(0);
    EXPECT_TRUE(ran);
    // Scheduled from inside a callback: still in the same advance, at the same time.
    clock.performWithDelay(0.3, [&] { clock.performWithDelay(0, note("chained")); });
    clock.advance(0.3);
    EXPECT_EQ(log, (std::vector<std::string>{"chained@300"}));
}

TEST_F(Clock, CallbacksCancelOthersAndThemselves) {
    TimerId self = 0, victim = 0, other = 0;
    int selfTicks = 0;
    self = clock.schedule(
        [&] {
            ++selfTicks;
            if (selfTicks == 2) clock.unschedule(self);
        },
        1.0);
    // Due at the same time as the canceller but scheduled after it: never runs.
    clock.performWithDelay(0.5, [&] {
        clock.unschedule(victim);
        log.push_back("canceller");
    });
    victim = clock.performWithDelay(0.5, note("victim"));
    other = clock.schedule(note("other"), 0.75);
    clock.performWithDelay(1.6, [&] { clock.unschedule(other); });
    clock.advance(10);
    EXPECT_EQ(selfTicks, 2);
    EXPECT_EQ(log, (std::vector<std::string>{"canceller", "other@750", "other@1500"}));
    EXPECT_FALSE(clock.isScheduled(self));
    EXPECT_EQ(clock.scheduledCount(), 0u);
    clock.unschedule(0);  // no handle: ignored
    clock.unschedule(self);
}

TEST_F(Clock, ManyPendingCallsWithCancelsAmongThemKeepTheirHandles) {
    // Hundreds pending at once, every third cancelled out of order: each handle still finds
    // its own call, and the rest run in time order.
    std::vector<TimerId> ids;
    std::vector<int> ran;
    for (int i = 0; i < 700; ++i)
        ids.push_back(clock.performWithDelay(1 + (i * 37 % 700) * 0.001, [&, i] { ran.push_back(i); }));
    for (int i = 699; i >= 0; --i)
        if (i % 3 == 0) clock.unschedule(ids[i]);
    for (int i = 0; i < 700; ++i) EXPECT_EQ(clock.isScheduled(ids[i]), i % 3 != 0) << i;
    EXPECT_EQ(clock.scheduledCount(), 466u);
    clock.advance(2);
    ASSERT_EQ(ran.size(), 466u);
    for (std::size_t k = 1; k < ran.size(); ++k)
        EXPECT_LT(ran[k - 1] * 37 % 700, ran[k] * 37 % 700) << k;
    for (int i : ran) EXPECT_NE(i % 3, 0);
    EXPECT_EQ(clock.scheduledCount(), 0u);
}

// Pending calls sit in an open table. Calls made and cancelled in a long mixed run leave a
// scattered set of handles, which crowd into runs as the table fills to the most it holds
// before it grows: every call cancelled out of a run must leave every other one findable
// and due.
TEST_F(Clock, CallsMadeAndCancelledAtRandomStayFindable) {
    constexpr std::size_t kMost = 32;  // the first table's room before it grows
    std::vector<std::pair<TimerId, int>> live;
    std::vector<TimerId> gone;
    std::vector<int> ran;
    std::uint32_t seed = 12345;
    const auto next = [&] { return (seed = seed * 1103515245u + 12345u) >> 16; };
    for (int step = 0; step < 4000; ++step) {
        if (live.size() < kMost && (live.size() < kMost / 2 || next() % 2 == 0)) {
            live.emplace_back(clock.performWithDelay(1 + step * 1e-4, [&, step] { ran.push_back(step); }),
                              step);
        } else {
            const std::size_t at = next() % live.size();
            clock.unschedule(live[at].first);
            gone.push_back(live[at].first);
            live.erase(live.begin() + static_cast<std::ptrdiff_t>(at));
        }
        for (const auto& [id, made] : live) ASSERT_TRUE(clock.isScheduled(id)) << step << " " << made;
        ASSERT_FALSE(clock.isScheduled(gone.empty() ? 0 : gone.back())) << step;
    }
    EXPECT_EQ(clock.scheduledCount(), live.size());
    clock.advance(2);
    std::vector<int> due;
    for (const auto& [id, made] : live) due.push_back(made);
    std::sort(due.begin(), due.end());
    EXPECT_EQ(ran, due);
}

// A cancelled callback may hold what schedules or cancels as it dies (a node, an armature):
// the clock keeps every other call, however many that adds.
TEST_F(Clock, CallbackDroppedByCancelMayScheduleAndCancelAsItDies) {
    struct OnDeath {
        std::function<void()> fn;
        ~OnDeath() {
            if (fn) fn();
        }
    };
    std::vector<TimerId> ids;
    for (int i = 0; i < 40; ++i) ids.push_back(clock.performWithDelay(1, [] {}));
    std::vector<TimerId> added;
    auto dying = std::make_shared<OnDeath>();
    dying->fn = [&] {
        clock.unschedule(ids[1]);
        for (int i = 0; i < 200; ++i) added.push_back(clock.performWithDelay(2, [] {}));
    };
    const TimerId holder = clock.performWithDelay(1, [dying] {});
    dying.reset();
    clock.unschedule(holder);
    ASSERT_EQ(added.size(), 200u);
    EXPECT_FALSE(clock.isScheduled(holder));
    EXPECT_FALSE(clock.isScheduled(ids[1]));
    std::size_t lost = 0;
    for (std::size_t i = 0; i < ids.size(); ++i) lost += i != 1 && !clock.isScheduled(ids[i]);
    for (TimerId id : added) lost += !clock.isScheduled(id);
    EXPECT_EQ(lost, 0u);
    EXPECT_EQ(clock.scheduledCount(), 239u);
    clock.advance(3);
    EXPECT_EQ(clock.scheduledCount(), 0u);
}

TEST_F(Clock, ThrowingTickKeepsItsTimerAndStopsTheAdvanceThere) {
    int ticks = 0;
    clock.schedule(
        [&] {
            if (++ticks == 2) throw std::runtime_error("tick failed");
        },
        1.0);
    EXPECT_THROW(clock.advance(5), std::runtime_error);
    EXPECT_DOUBLE_EQ(clock.now(), 2.0);
    EXPECT_FALSE(clock.isAdvancing());
    clock.advance(3);
    EXPECT_EQ(ticks, 5);
}

TEST_F(Clock, ThrowingActionCallbackStopsItsAction) {
    auto node = Node::create();
    bool later = false;
    node->runAction(Sequence::create(
        {DelayTime::create(0.5), CallFunc::create([] { throw std::runtime_error("step failed"); }),
         DelayTime::create(0.5), CallFunc::create([&] { later = true; })}));
    EXPECT_THROW(clock.advance(2), std::runtime_error);
    EXPECT_EQ(node->numberOfRunningActions(), 0u);
    clock.advance(2);
    EXPECT_FALSE(later);
    EXPECT_EQ(clock.runningActionCount(), 0u);
}

TEST_F(Clock, BadTimesAndReentryAreClearErrors) {
    EXPECT_THROW(clock.advance(-1), std::invalid_argument);
    EXPECT_THROW(clock.advance(std::nan("")), std::invalid_argument);
    EXPECT_THROW(clock.schedule([] {}, 0), std::invalid_argument);
    EXPECT_THROW(clock.performWithDelay(-0.1, [] {}), std::invalid_argument);
    EXPECT_THROW(clock.performWithDelay(1, nullptr), std::invalid_argument);
    EXPECT_THROW(clock.setVisibleSize({0, 100}), std::invalid_argument);
    bool threw = false;
    clock.performWithDelay(0, [&] {
        try {
            clock.advance(1);
        } catch (const std::logic_error&) {
            threw = true;
        }
    });
    clock.advance(0);
    EXPECT_TRUE(threw);
}

// The clock ends far past any use (about 31 000 years), before its ticks could overflow: it
// runs up to that end and refuses a tick past it.
TEST_F(Clock, RunsUpToItsEndAndNoFurther) {
    for (int i = 0; i < 1000; ++i) clock.advance(1.0e9);  // the longest step, to the end
    const Ticks end = clock.nowTicks();
    EXPECT_EQ(end, Ticks{1'000'000'000'000'000'000});
    EXPECT_THROW(clock.advance(1.0e-6), std::invalid_argument);
    EXPECT_EQ(clock.nowTicks(), end);
    clock.advance(0);
    EXPECT_EQ(clock.nowTicks(), end);
}

TEST_F(Clock, ResetForgetsEverything) {
    auto node = Node::create();
    node->runAction(RepeatForever::create(MoveBy::create(1, {1, 0})));
    clock.schedule(note("timer"), 1);
    clock.setVisibleSize({800, 600});
    clock.advance(0.5);
    clock.reset();
    EXPECT_EQ(clock.nowTicks(), 0);
    EXPECT_EQ(node->numberOfRunningActions(), 0u);
    EXPECT_EQ(clock.runningActionCount(), 0u);
    EXPECT_EQ(clock.visibleSize(), Director::kDefaultVisibleSize);
    clock.advance(3);
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(node->position(), (Vec2{0.5, 0}));
}

}  // namespace
