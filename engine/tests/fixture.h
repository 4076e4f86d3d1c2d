/*
 * Puts the singletons these tests share, the clock, the armature data and the resource root, into
 * a known state before a test and clears up after it.
 */
#pragma once
// A fresh clock and the engine's own test resources (engine/tests/data) for every test.
#include <gtest/gtest.h>

#include <string>

#include "engine/armature.h"
#include "engine/director.h"
#include "engine/resources.h"

namespace engine::testing {

class EngineTest : public ::testing::Test {
  protected:
    void SetUp() override {
        savedRoot_ = Resources::instance().root();
        Resources::instance().setRoot(ORVEL_SOURCE_DIR "/engine/tests/data");
        Director::instance().reset();
        ArmatureDataManager::instance().clear();
    }
    void TearDown() override {
        Director::instance().reset();
        ArmatureDataManager::instance().clear();
        Resources::instance().setRoot(savedRoot_);
    }
    // Bound to the singleton, so a test advances the same object that SetUp resets.
    Director& clock = Director::instance();

  private:
    std::string savedRoot_;
};

}  // namespace engine::testing
