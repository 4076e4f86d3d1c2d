#include "engine/armature.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "fixture.h"

using namespace engine;

namespace {

class Armatures : public engine::testing::EngineTest {
  protected:
    std::vector<std::string> done;
    std::shared_ptr<Armature> make() {
        ArmatureDataManager::instance().load("hero");
        auto a = Armature::create("hero");
        a->setCompletionListener([this](Armature&, const std::string& m) {
            done.push_back(m + "@" + std::to_string(clock.nowTicks() / 1000));
        });
        return a;
    }
};

TEST_F(Armatures, OnlyMovementsPlayedOnceReportCompletion) {
    auto a = make();
    a->play("1_stand");  // loops by its data: never reports
    clock.advance(5);
    EXPECT_TRUE(done.empty());
    EXPECT_TRUE(a->isLooping());
    a->play("1_attack");  // once by its data
    clock.advance(0.59);
    EXPECT_TRUE(done.empty());
    clock.advance(0.01);
    EXPECT_EQ(done, (std::vector<std::string>{"1_attack@5600"}));
    EXPECT_FALSE(a->isPlaying());
    a->play("1_stand", 0);   // a loop flag of 0 plays a looping movement once
    a->play("1_attack", 1);  // a positive flag loops it
    clock.advance(10);
    EXPECT_EQ(done.size(), 1u);
    a->play("1_stand", 0);
    clock.advance(1);
    EXPECT_EQ(done.back(), "1_stand@16600");
    EXPECT_EQ(a->playedMovements(),
              (std::vector<std::string>{"1_stand", "1_attack", "1_stand", "1_attack", "1_stand"}));
}

// The list of the last plays keeps the newest ones, oldest first, once more were played than it
// holds; a movement played again is the one of its name, recent or not.
TEST_F(Armatures, PlayedListKeepsTheLastPlaysPastItsLength) {
    auto a = make();
    const std::vector<std::string> names = {"1_stand", "1_attack", "1_hit", "1_death", "1_hit"};
    std::vector<std::string> all;
    for (std::size_t i = 0; i < Armature::kPlayedKept + 3; ++i) {
        const std::string& name = names[i % names.size()];
        a->play(name);
        all.push_back(name);
        ASSERT_EQ(a->currentMovement(), name) << i;
        const std::size_t kept = std::min(all.size(), Armature::kPlayedKept);
        ASSERT_EQ(a->playedMovements(), std::vector<std::string>(all.end() - kept, all.end())) << i;
    }
    EXPECT_EQ(a->playCount(), Armature::kPlayedKept + 3);
}

// A node is taken for an armature only when it is one.
TEST_F(Armatures, FromTellsArmaturesFromOtherNodes) {
    auto a = make();
    const NodePtr asNode = a;
    EXPECT_EQ(Armature::from(asNode), a);
    EXPECT_EQ(Armature::from(Node::create()), nullptr);
    EXPECT_EQ(Armature::from(Sprite::create("ui/btn.png")), nullptr);
    EXPECT_EQ(Armature::from(nullptr), nullptr);
}

TEST_F(Armatures, ReplacingStoppingOrRemovingCancelsThePendingReport) {
    auto parent = Node::create();
    auto a = make();
    parent->addChild(a);
    a->play("1_hit");
    clock.advance(0.2);
    a->play("1_death");  // replaces the hit: only the death reports, 0.8 s after it began
    clock.advance(1);
    EXPECT_EQ(done, (std::vector<std::string>{"1_death@1000"}));
    a->play("1_hit");
    a->stop();
    clock.advance(1);
    a->play("1_hit");
    a->removeFromParent();
    clock.advance(1);
    EXPECT_EQ(done.size(), 1u);
    // Removing a panel that holds it cancels too, and so does dropping a tree it outlives.
    auto panel = Node::create();
    parent->addChild(panel);
    panel->addChild(a);
    a->play("1_hit");
    panel->removeFromParent();
    clock.advance(1);
    {
        auto tree = Node::create();
        tree->addChild(a);
        a->play("1_hit");
    }
    clock.advance(1);
    EXPECT_EQ(done.size(), 1u);
    EXPECT_EQ(clock.scheduledCount(), 0u);
    // A report that finds its armature gone does nothing.
    {
        auto b = make();
        b->play("1_hit");
    }
    clock.advance(1);
    EXPECT_EQ(done.size(), 1u);
}

TEST_F(Armatures, ListenerMayPlayTheNextMovement) {
    auto a = make();
    a->setCompletionListener([&](Armature& self, const std::string& m) {
        done.push_back(m);
        if (m == "1_hit") self.play("flash");  // zero length: reports at the same time
    });
    a->play("1_hit");
    clock.advance(0.4);
    EXPECT_EQ(done, (std::vector<std::string>{"1_hit", "flash"}));
}

TEST_F(Armatures, ListenerThatReplacesClearsOrThrowsKeepsWhatWasSetLast) {
    auto a = make();
    // Replaced during its own call: the new one hears the next report.
    a->setCompletionListener([&](Armature& self, const std::string& m) {
        done.push_back("first " + m);
        self.setCompletionListener(
            [&](Armature&, const std::string& n) { done.push_back("second " + n); });
    });
    a->play("1_hit");
    clock.advance(0.4);
    a->play("1_hit");
    clock.advance(0.4);
    EXPECT_EQ(done, (std::vector<std::string>{"first 1_hit", "second 1_hit"}));
    // Cleared during its call: nothing hears the next one.
    done.clear();
    a->setCompletionListener([&](Armature& self, const std::string& m) {
        done.push_back(m);
        self.setCompletionListener(nullptr);
    });
    a->play("1_hit");
    clock.advance(0.4);
    a->play("1_hit");
    clock.advance(0.4);
    EXPECT_EQ(done, (std::vector<std::string>{"1_hit"}));
    // A listener that throws stays for the next report.
    done.clear();
    a->setCompletionListener([&](Armature&, const std::string& m) {
        done.push_back(m);
        throw std::runtime_error("listener failed");
    });
    a->play("1_hit");
    EXPECT_THROW(clock.advance(0.4), std::runtime_error);
    a->play("1_hit");
    EXPECT_THROW(clock.advance(0.4), std::runtime_error);
    EXPECT_EQ(done, (std::vector<std::string>{"1_hit", "1_hit"}));
}

TEST_F(Armatures, ListenerMayRemoveItsOwnArmature) {
    auto parent = Node::create();
    std::weak_ptr<Node> weak;
    {
        auto a = make();
        parent->addChild(a);
        weak = a;
        a->setCompletionListener(
            [](Armature& self, const std::string&) { self.removeFromParent(); });
        a->play("1_death", 0);
    }
    clock.advance(0.8);
    EXPECT_TRUE(weak.expired());
    EXPECT_TRUE(parent->children().empty());
}

TEST_F(Armatures, DataErrorsAreClear) {
    try {
        Armature::create("hero");
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("before its animation data was loaded"),
                  std::string::npos);
    }
    EXPECT_THROW(ArmatureDataManager::instance().load("none"), std::runtime_error);
    EXPECT_THROW(ArmatureDataManager::instance().load("../hero"), std::runtime_error);
    try {
        ArmatureDataManager::instance().load("broken");
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("anim/broken.json: movement 0: \"duration\""),
                  std::string::npos);
    }
    auto a = make();
    a->play("1_stand");
    EXPECT_THROW(a->play("2_stand"), std::runtime_error);
    EXPECT_EQ(a->currentMovement(), "1_stand");
    EXPECT_THROW(ArmatureDataManager::parse("x", R"({"movements": [{"name": "a", "duration": 1},
        {"name": "a", "duration": 2}]})",
                                            "x.json"),
                 std::runtime_error);
    try {
        ArmatureDataManager::parse("x", R"({"movements": [{"name": "a", "duration": 1e999}]})",
                                   "x.json");
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("x.json: line 1, column 42: the number '1e999' lies outside"), std::string::npos) << e.what();
    }
    // Each fault of a file is refused by name: nothing is taken with a default.
    const std::pair<const char*, const char*> faults[] = {
        {R"({"movements": [{"name": "a"}]})", "x.json: movement 0 (a): missing \"duration\""},
        {R"({"movements": [], "speed": 1})", "x.json: unknown key \"speed\""},
        {R"({"movements": [{"duration": 1}]})", "x.json: movement 0: missing \"name\""},
        {R"({"movements": [{"name": "a", "duration": -0.1}]})", "movement 0: \"duration\" must be"},
        {R"({"movements": [{"name": "a", "duration": 1, "loop": 1}]})", "\"loop\" must be true or false"},
    };
    for (const auto& [text, says] : faults) {
        try {
            ArmatureDataManager::parse("x", text, "x.json");
            ADD_FAILURE() << "no error for " << text;
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(says), std::string::npos) << e.what();
        }
    }
}

TEST_F(Armatures, FrameAnimationFollowsTheClock) {
    auto f = FrameAnimation::create("effects/new.plist", "effects/new.png", "new_%02d.png", 10, 20);
    EXPECT_EQ(f->frames().front(), "new_01.png");
    EXPECT_EQ(f->frames().back(), "new_10.png");
    EXPECT_EQ(f->currentFrame(), "new_01.png");
    clock.advance(0.125);
    EXPECT_EQ(f->currentFrameIndex(), 2u);
    clock.advance(0.5);
    EXPECT_EQ(f->currentFrameIndex(), 2u);  // 10 frames at 20 a second repeat every 0.5 s
    // Every frame starts at its exact time, also at rates where seconds x rate rounds down.
    auto fast = FrameAnimation::create("effects/new.plist", "effects/new.png", "n%d", 100, 100);
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(fast->currentFrameIndex(), static_cast<std::size_t>(i)) << i;
        clock.advance(0.01);
    }
    EXPECT_EQ(formatFrameName("guide%d.png", 3), "guide3.png");
    EXPECT_EQ(formatFrameName("g%3d%%", 7), "g  7%");
    EXPECT_THROW(formatFrameName("new_%s.png", 1), std::invalid_argument);
    EXPECT_THROW(formatFrameName("%d_%d", 1), std::invalid_argument);
    EXPECT_THROW(FrameAnimation::create("x.plist", "effects/none.png", "n%d", 2, 10),
                 std::runtime_error);
    EXPECT_THROW(FrameAnimation::create("x.plist", "effects/new.png", "n%d", 0, 10),
                 std::invalid_argument);
    for (const double rate : {0.0, -1.0, std::numeric_limits<double>::quiet_NaN()})
        EXPECT_THROW(FrameAnimation::create("x.plist", "effects/new.png", "n%d", 2, rate),
                     std::invalid_argument)
            << rate;
}

}  // namespace
