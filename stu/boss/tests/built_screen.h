#pragma once
// A battle screen built with the packaged layouts and the recording collaborators.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "boss/battle_ui.h"
#include "client/senders.h"
#include "client/standard.h"
#include "engine/director.h"

// The recording collaborators with the packaged tables, language keys shown as keys.
class ScreenClient : public ::testing::Test {
  protected:
    void SetUp() override {
        engine::Director::instance().reset();
        auto s = std::make_unique<client::FakeCommandSender>(&client.log);
        sender = s.get();
        client.setSender(std::move(s));
        client.loadPackagedTables();
        client.switches.values = client::json::object();
        client.language.setShowKeys(true);
    }
    void TearDown() override { screen.reset(); }
    // A fresh start for the next case of a table: new collaborators, clock and screen.
    void restart() {
        TearDown();
        std::destroy_at(&client);
        std::construct_at(&client);
        SetUp();
    }

    void advance(double seconds) { engine::Director::instance().advance(seconds); }

    client::StandardClient client;
    client::FakeCommandSender* sender = nullptr;
    std::unique_ptr<boss::BattleUI> screen;
};

// ... and a screen built on them, with the log of the build cleared.
class BuiltScreen : public ScreenClient {
  protected:
    void SetUp() override {
        ScreenClient::SetUp();
        screen = std::make_unique<boss::BattleUI>(client.context());
        screen->create();
        client.log.clear();
    }

    boss::BattleUI& b() { return *screen; }
};
