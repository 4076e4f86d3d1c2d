#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "engine/action.h"
#include "fixture.h"

using namespace engine;

namespace {

class Actions : public engine::testing::EngineTest {
  protected:
    NodePtr parent = Node::create();
    NodePtr node = Node::create();
    void SetUp() override {
        EngineTest::SetUp();
        parent->addChild(node);
    }
};

TEST_F(Actions, IntervalActionsInterpolateExactly) {
    node->setPosition(10, 10);
    node->runAction(MoveBy::create(0.5, {100, -50}));
    auto other = Node::create();
    other->setScale(0.2);
    other->runAction(ScaleTo::create(0.5, 1.0));
    auto fading = Node::create();
    fading->runAction(FadeOut::create(0.5));
    auto moving = Node::create();
    moving->runAction(MoveTo::create(0.5, {0.3, 0.7}));
    clock.advance(0.25);
    EXPECT_EQ(node->position(), (Vec2{60, -15}));
    EXPECT_DOUBLE_EQ(other->scaleX(), 0.6);
    EXPECT_EQ(fading->opacity(), 128);
    clock.advance(0.25);
    EXPECT_EQ(node->position(), (Vec2{110, -40}));
    EXPECT_EQ(other->scaleX(), 1.0);
    EXPECT_EQ(fading->opacity(), 0);
    EXPECT_EQ(moving->position(), (Vec2{0.3, 0.7}));  // ends exactly on the target
    EXPECT_EQ(clock.runningActionCount(), 0u);
}

TEST_F(Actions, MovesStackWithPositionsSetMeanwhile) {
    node->runAction(MoveBy::create(1, {100, 0}));
    clock.advance(0.5);
    node->setPosition(node->position().x, 40);  // someone else moves it
    clock.advance(0.5);
    EXPECT_EQ(node->position(), (Vec2{100, 40}));
}

TEST_F(Actions, SequenceRunsPartsAtTheirExactTimes) {
    // A melee dash: out in 0.04 s, strike, wait 0.6 s, back in 0.04 s.
    std::vector<double> struck;
    node->runAction(Sequence::create({MoveBy::create(0.04, {-50, 50}),
                                      CallFunc::create([&] { struck.push_back(clock.now()); }),
                                      DelayTime::create(0.6), MoveBy::create(0.04, {50, -50})}));
    clock.advance(0.04);
    EXPECT_EQ(node->position(), (Vec2{-50, 50}));
    EXPECT_EQ(struck, (std::vector<double>{0.04}));
    clock.advance(0.6);
    EXPECT_EQ(node->position(), (Vec2{-50, 50}));  // the return starts at 0.64 s
    clock.advance(0.02);
    EXPECT_EQ(node->position(), (Vec2{-25, 25}));
    clock.advance(1);
    EXPECT_EQ(node->position(), (Vec2{0, 0}));
    EXPECT_EQ(node->numberOfRunningActions(), 0u);
}

TEST_F(Actions, RepeatedRoundsRunTheirCallbacksEachRound) {
    // A map tile: move a step in 1 s, then jump back to the far end once past the edge.
    node->setPosition(300, 0);
    std::vector<double> seenAt;
    node->runAction(RepeatForever::create(
        Sequence::create({MoveBy::create(1, {-150, -75}), CallFunc::create([&] {
                              seenAt.push_back(node->position().x);
                              if (node->position().x <= -150)
                                  node->setPosition(node->position().x + 600, 0);
                          })})));
    clock.advance(4.5);
    EXPECT_EQ(seenAt, (std::vector<double>{150, 0, -150, 300}));
    EXPECT_DOUBLE_EQ(node->position().x, 225);
}

// Callbacks of parts nested in repeats and sequences come once each, at their own times: at
// the start of each round, in a repeat that starts late, in a sequence inside a sequence, and
// never after a part that never ends.
TEST_F(Actions, NestedCallbacksRunOnceEachAtTheirTimes) {
    std::vector<long long> at;
    auto call = [&] {
        return CallFunc::create([&] { at.push_back(clock.nowTicks() / 1000); });
    };
    struct Case {
        std::function<ActionPtr()> make;
        std::vector<long long> want;
    };
    const Case cases[] = {
        {[&] { return RepeatForever::create(Sequence::create({call(), DelayTime::create(0.5)})); },
         {0, 500, 1000, 1500}},
        {[&] {
             return Sequence::create({DelayTime::create(1), RepeatForever::create(Sequence::create(
                                                                {DelayTime::create(0.25), call()}))});
         },
         {1250, 1500, 1750}},
        {[&] {
             return Sequence::create({DelayTime::create(0.2),
                                      Sequence::create({DelayTime::create(0.3), call()}), call(),
                                      MoveBy::create(0.5, {1, 0}), call()});
         },
         {500, 500, 1000}},
        {[&] {
             return Sequence::create({RepeatForever::create(MoveBy::create(1, {1, 0})),
                                      Sequence::create({DelayTime::create(1), call()})});
         },
         {}},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        clock.reset();
        at.clear();
        auto n = Node::create();
        n->runAction(cases[i].make());
        for (int step = 0; step < 7; ++step) clock.advance(0.25);
        EXPECT_EQ(at, cases[i].want) << i;
        n->stopAllActions();
    }
}

TEST_F(Actions, CallbackSeesOtherNodesWhereTheyAreAtItsTime) {
    // Due at the move's very end but scheduled before it: the move has arrived all the same.
    double atEnd = -1;
    clock.performWithDelay(1, [&] { atEnd = node->position().x; });
    auto mover = Node::create();
    mover->runAction(MoveBy::create(1, {100, 0}));
    node->runAction(MoveTo::create(1, {0.1, 0}));
    double seen = -1;
    clock.performWithDelay(0.3, [&] { seen = mover->position().x; });
    clock.advance(2);
    EXPECT_DOUBLE_EQ(seen, 30);
    EXPECT_EQ(atEnd, 0.1);
}

TEST_F(Actions, RemoveSelfStopsTheNodesActionsAndTheRestOfTheSequence) {
    bool after = false;
    auto child = Node::create();
    node->addChild(child);
    child->runAction(RepeatForever::create(MoveBy::create(0.1, {1, 0})));
    node->runAction(RepeatForever::create(ScaleTo::create(0.2, 2)));
    node->runAction(Sequence::create(
        {DelayTime::create(0.5), RemoveSelf::create(), CallFunc::create([&] { after = true; })}));
    clock.advance(1);
    EXPECT_EQ(node->parent(), nullptr);
    EXPECT_FALSE(after);
    EXPECT_EQ(node->numberOfRunningActions(), 0u);
    EXPECT_EQ(child->numberOfRunningActions(), 0u);  // the subtree stops too
    EXPECT_EQ(clock.runningActionCount(), 0u);
    EXPECT_DOUBLE_EQ(child->position().x, 5);
}

TEST_F(Actions, CallbackMayRemoveItsOwnLastReferencedNode) {
    // The only owner is the parent; the callback removes the node from inside its own action.
    std::weak_ptr<Node> weak;
    {
        auto temp = Node::create();
        parent->addChild(temp);
        weak = temp;
        temp->runAction(Sequence::create(
            {DelayTime::create(0.1), CallFunc::create([&] { weak.lock()->removeFromParent(); }),
             MoveBy::create(1, {5, 5})}));
    }
    clock.advance(0.1);
    EXPECT_TRUE(weak.expired());
    clock.advance(2);  // nothing left to run
}

TEST_F(Actions, CallbackMayStopItsOwnActionAndRunItAgain) {
    // The new run starts from its own beginning at the callback's time, for a sequence and for
    // a sequence inside a repeat; at 500 the repeat, run again at 250, goes before the sequence,
    // run again at 400.
    std::vector<std::string> log;
    ActionPtr again, round;
    again = Sequence::create({DelayTime::create(0.1), CallFunc::create([&] {
                                  log.push_back("again@" + std::to_string(clock.nowTicks() / 1000));
                                  node->stopAllActions();
                                  node->runAction(again);
                              })});
    auto other = Node::create();
    round = RepeatForever::create(
        Sequence::create({DelayTime::create(0.25), CallFunc::create([&] {
                              log.push_back("round@" + std::to_string(clock.nowTicks() / 1000));
                              other->stopAction(round);
                              other->runAction(round);
                          })}));
    node->runAction(again);
    other->runAction(round);
    clock.advance(0.5);
    EXPECT_EQ(log, (std::vector<std::string>{"again@100", "again@200", "round@250", "again@300",
                                             "again@400", "round@500", "again@500"}));
    EXPECT_EQ(node->numberOfRunningActions(), 1u);
    EXPECT_EQ(clock.runningActionCount(), 2u);
}

TEST_F(Actions, TimerRemovingANodeFirstCancelsItsStepDueThen) {
    bool ran = false;
    clock.performWithDelay(0.5, [&] { node->removeFromParent(); });
    node->runAction(
        Sequence::create({DelayTime::create(0.5), CallFunc::create([&] { ran = true; })}));
    clock.advance(1);
    EXPECT_FALSE(ran);
}

TEST_F(Actions, DroppedTreesTakeTheirActionsAlong) {
    // A screen's tree dropped without removing it: its nodes' actions go with it.
    bool ran = false;
    auto held = Node::create();  // held elsewhere: survives its parent, detached
    {
        auto root = Node::create();
        auto leaf = Node::create();
        root->addChild(leaf);
        root->addChild(held);
        leaf->runAction(RepeatForever::create(
            Sequence::create({DelayTime::create(0.5), CallFunc::create([&] { ran = true; })})));
        held->runAction(RepeatForever::create(MoveBy::create(1, {1, 0})));
        root->runAction(ScaleTo::create(1, 2));
    }
    EXPECT_EQ(held->parent(), nullptr);
    EXPECT_EQ(held->numberOfRunningActions(), 0u);
    clock.advance(2);
    EXPECT_FALSE(ran);
    EXPECT_EQ(clock.runningActionCount(), 0u);
}

TEST_F(Actions, StopAndFindByTag) {
    auto pulse = RepeatForever::create(
        Sequence::create({ScaleTo::create(0.6, 1.3), ScaleTo::create(0.6, 1.0)}));
    pulse->setTag(42);
    node->runAction(pulse);
    EXPECT_EQ(node->getActionByTag(42), pulse);
    EXPECT_EQ(node->getActionByTag(7), nullptr);
    EXPECT_THROW(node->runAction(pulse), std::logic_error);  // a running action is not reused
    clock.advance(0.9);
    EXPECT_DOUBLE_EQ(node->scaleX(), 1.15);
    clock.advance(1.2 * 10);
    EXPECT_DOUBLE_EQ(node->scaleX(), 1.15);  // eleven rounds on: the same phase
    node->stopActionByTag(42);
    EXPECT_EQ(node->getActionByTag(42), nullptr);
    EXPECT_FALSE(pulse->isRunning());
    clock.advance(0.3);
    EXPECT_DOUBLE_EQ(node->scaleX(), 1.15);
    node->runAction(pulse->clone());
    EXPECT_EQ(node->getActionByTag(42)->tag(), 42);
    node->stopAllActions();
    EXPECT_EQ(node->numberOfRunningActions(), 0u);
}

TEST_F(Actions, BlinkThenHideAndBackOutEasing) {
    node->runAction(Sequence::create({Blink::create(1.2, 5), Hide::create()}));
    std::vector<bool> seen;
    clock.advance(0.06);
    for (int i = 0; i < 10; ++i) {
        seen.push_back(node->isVisible());
        clock.advance(0.12);
    }
    // Each blink is 0.24 s: hidden for the first half, shown for the second; then hidden.
    EXPECT_EQ(seen,
              (std::vector<bool>{false, true, false, true, false, true, false, true, false, true}));
    clock.advance(0.06);
    EXPECT_FALSE(node->isVisible());
    auto stamp = Node::create();
    stamp->setScale(0.2);
    stamp->runAction(EaseBackOut::create(ScaleTo::create(0.6, 1.0)));
    clock.advance(0.45);
    EXPECT_GT(stamp->scaleX(), 1.0);  // overshoots near the end
    clock.advance(0.15);
    EXPECT_EQ(stamp->scaleX(), 1.0);
    // The back-out curve: a tenth over near the end, at its values along the way.
    const std::pair<double, double> curve[] = {
        {0, 0}, {0.25, 0.8174096875}, {0.5, 1.0876975}, {0.75, 1.0641365625}, {1, 1}};
    for (const auto& [p, eased] : curve) EXPECT_NEAR(EaseBackOut::ease(p), eased, 1e-9) << p;
}

TEST_F(Actions, BlinkHidesFromItsFirstInstantAtAnyClockTime) {
    clock.advance(0.5);  // the clock already stands at the start time
    node->runAction(Blink::create(1, 2));
    clock.advance(0);
    EXPECT_FALSE(node->isVisible());
    clock.advance(0.25);
    EXPECT_TRUE(node->isVisible());
}

TEST_F(Actions, StoppedBlinkGivesVisibilityBack) {
    // Alone, inside a sequence or a repeat, and eased.
    const std::vector<std::function<ActionPtr()>> makers = {
        [] { return Blink::create(1, 2); },
        [] {
            return Sequence::create({Blink::create(1, 2), Hide::create()});
        },
        [] { return RepeatForever::create(Blink::create(1, 2)); },
        [] { return EaseBackOut::create(Blink::create(1, 2)); },
    };
    for (std::size_t i = 0; i < makers.size(); ++i) {
        node->runAction(makers[i]());
        clock.advance(0.02);
        EXPECT_FALSE(node->isVisible()) << i;
        node->stopAllActions();
        EXPECT_TRUE(node->isVisible()) << i;
    }
}

TEST_F(Actions, BadActionsAreRefused) {
    EXPECT_THROW(MoveBy::create(-1, {0, 0}), std::invalid_argument);
    EXPECT_THROW(Blink::create(1, 0), std::invalid_argument);
    EXPECT_THROW(Sequence::create(std::vector<ActionPtr>{}), std::invalid_argument);
    EXPECT_THROW(Sequence::create({MoveBy::create(1, {0, 0}), nullptr}), std::invalid_argument);
    EXPECT_THROW(RepeatForever::create(CallFunc::create([] {})), std::invalid_argument);
    EXPECT_THROW(RepeatForever::create(RepeatForever::create(DelayTime::create(1))),
                 std::invalid_argument);
    EXPECT_THROW(node->runAction(nullptr), std::invalid_argument);
}

}  // namespace
