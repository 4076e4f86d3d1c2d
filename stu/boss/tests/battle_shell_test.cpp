/*
 * Drives the battle screen through its whole life: construction, create, taps, server replies,
 * clock ticks, stopAndExit and building again. The fixture holds one screen at a time and talks to
 * a recording client, so a test acts on widgets or fields and then compares the tree, the client's
 * tables and the logged calls. Replies are answered by hand through the sender and time passes
 * only through the Director. A recurring concern is staleness: callbacks, replies and timers of a
 * stopped or destroyed screen must not reach the next one.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "boss/battle_ui.h"
#include "client/senders.h"
#include "client/standard.h"
#include "engine/armature.h"
#include "engine/director.h"
#include "engine/layout_loader.h"
#include "engine/resources.h"
#include "built_screen.h"

using client::json;

namespace {

// Offers the screen at three stages: make() constructs it, built() also creates its widgets and
// clears the log, and useUp() leaves it full of state. Tests that need another screen must release
// this one first.
class Screen : public ScreenClient {
  protected:
    boss::BattleUI& make() {
        // The new screen is constructed before the pointer lets go of the old one. Since a second
        // live screen throws, calling this again needs screen.reset() beforehand.
        screen = std::make_unique<boss::BattleUI>(client.context());
        return *screen;
    }
    boss::BattleUI& built() {
        make().create();
        // Building makes client calls as well. Clearing them lets a test compare the complete list
        // of calls that its own actions caused.
        client.log.clear();
        return *screen;
    }
    // The result is used without a null check by the helpers below, so the name must exist in the
    // built layout.
    engine::WidgetPtr w(const std::string& name) { return screen->ui->find(name); }
    bool shown(const std::string& name) { return w(name)->isVisible(); }
    // The assertion ends only this helper, not the calling test. A failed tap is reported with its
    // name and the test then continues.
    void tap(const std::string& name) { ASSERT_TRUE(screen->nativeUI->tap(name)) << name; }
    std::string title(const std::string& name) {
        return screen->ui->get<engine::Button>(name)->titleText();
    }

    // What the screen does in a short session from its build on: a chat message, the tips
    // and statistics buttons, a whole battle with its rest and the next request, and where
    // its panels and map tiles then stand. A screen that init has reset must do the same as
    // a new one.
    std::vector<json> session(boss::BattleUI& b) {
        b.create();
        client.log.clear();
        // From here the screen's own steps are recorded into the same log as the client calls, so
        // their relative order is compared too. The pointer is taken away again before the log is
        // read.
        b.trace = &client.log;
        b.showNewChatMessage();
        w("btn_tips")->setVisible(true);  // as the tips show it
        tap("btn_tips");
        tap("btn_battle_statistics");
        b.startNextBattle();
        const json hero = {{"name", "Hero"}, {"hp", 1000}, {"mp", 100}, {"lv", 5},
                           {"job", 1},       {"sex", 1},   {"uid", 7},  {"hz", {{"w", 1}}}};
        const json wolf = {{"name", "Wolf"}, {"hp", 500}, {"mp", 100}, {"lv", 5},
                           {"job", 0},       {"sex", 1}};
        // The reply answers the request that startNextBattle has just sent, so it has to come
        // after that call and before the clock moves.
        sender->replyLast(json::array(
            {1, {{"type", "pve"},
                 {"battletime", 2},
                 {"log", json::array({1, json::array({json::array({hero}), json::array({wolf})}),
                                      json::array({json::array({{{"log", {"1,10,11,20,1,100"}}}})}),
                                      5, 6, json::array(), 0, 0, json::array(), json::array()})}}}));
        engine::Director::instance().advance(8);
        b.trace = nullptr;
        std::vector<json> seen;
        const auto& all = client.log.all();
        for (const auto& call : all) {
            // This entry carries a number that goes up from battle to battle, so it would differ
            // between a used screen and a new one even when both behave alike.
            if (call.who == "screen" && call.what == "finish") continue;  // numbers battles
            seen.push_back({call.who, call.what, call.args});
        }
        // Reduces a node to position, scale and visibility. Comparing the nodes themselves would
        // be useless, as two screens never share them.
        auto at = [](const engine::NodePtr& n) {
            return json::array({n->position().x, n->position().y, n->scaleX(), n->isVisible()});
        };
        seen.push_back({"badge", shown("img_new_chat")});
        seen.push_back({"player", at(b.ui_player->nativeUI)});
        seen.push_back({"enemy", at(b.ui_enemy1->nativeUI)});
        seen.push_back({"tile", at(b.img_bg.at(1))});
        seen.push_back({"lines", b.richtextlist.size()});
        return seen;
    }
    // The same session on a brand-new screen, on a fresh clock.
    std::vector<json> sessionOfANewScreen() {
        // The order matters: the old screen must be gone before the clock is reset, and both
        // before make(), which would throw while another screen lives.
        screen.reset();
        engine::Director::instance().reset();
        return session(make());
    }
    // Leaves a screen with every kind of state: a battle on stage, a queued fight, the tips,
    // statistics, chat mode, moved anchors and a read configuration.
    void useUp(boss::BattleUI& b) {
        b.create();
        tap("btn_chat");
        tap("btn_battle_statistics");
        b.startNextBattle();
        const json unit = {{"name", "U"}, {"hp", 10}, {"mp", 1}, {"lv", 1}, {"job", 0}, {"sex", 1}};
        sender->replyLast(json::array(
            {1, {{"type", "pve"},
                 {"battletime", 50},
                 {"stat", json::array({99})},
                 {"log", json::array({1, json::array({json::array({unit}), json::array({unit})}),
                                      json::array({json::array({{{"log", {"2,10,1,20,6,0"}}}}),
                                                   json::array({{{"log", {"2,10,1,20,6,0"}}}})}),
                                      0, 0, json::array(), 0, 0, json::array(), json::array()})}}}));
        // Called while a battle is on stage, so the fight has to wait in the queue instead of
        // starting. That leaves one more kind of state for the reset to clear.
        b.addPkBoss(2);
        // These fields are written directly with values that the starting state does not have. One
        // that the reset forgot would make the later session differ.
        b.playerPosX = b.enemyPosY = b.playerDisX = 1;
        b.daBate = 3;
        b.c_X = 7;
        b.sexArr = {"x", "y"};
        // Makes sure the screen really is in the middle of a battle with its tips set. Without
        // this the reset test could pass on a screen that had nothing to reset.
        ASSERT_EQ(b.battleState, "playing");
        ASSERT_TRUE(b.onShowBattleTips);
    }
};

}  // namespace

TEST_F(Screen, LoadingGivesStartingValuesAndOnlyOneScreenExists) {
    auto& b = make();
    EXPECT_EQ(b.W, 640);
    EXPECT_EQ(b.H, 1136);
    EXPECT_EQ(boss::BattleUI::current(), &b);
    // The check sits in the constructor, so the second object never comes into being and the first
    // stays the current one.
    EXPECT_THROW(boss::BattleUI second(client.context()), std::logic_error);
    b.resetHz();  // before create: nothing
    EXPECT_TRUE(client.log.all().empty());
}

TEST_F(Screen, CreateBuildsHiddenPanelsTitlesAndTimer) {
    auto& b = make();
    auto ui = b.create();
    ASSERT_NE(ui, nullptr);
    // A second create must hand back the same layout. Building again would double the panels and
    // the timer.
    EXPECT_EQ(b.create(), ui);  // built once
    EXPECT_EQ(b.nativeUI, ui->nativeUI);
    EXPECT_TRUE(b.skillCfg.contains("11"));

    // Six panels on the stage in order, each hidden, with its widgets.
    auto stage = w("Image_17");
    std::vector<boss::RolePanelPtr> panels{b.ui_player, b.ui_hire,   b.ui_hire3,
                                           b.ui_enemy1, b.ui_enemy2, b.ui_enemy3};
    // Stops the test on a wrong count, because the loop below indexes the children by panel
    // number.
    ASSERT_EQ(stage->children().size(), 6u);
    for (std::size_t i = 0; i < panels.size(); ++i) {
        ASSERT_NE(panels[i], nullptr);
        EXPECT_EQ(stage->children()[i], panels[i]->nativeUI);
        EXPECT_FALSE(panels[i]->nativeUI->isVisible());
        for (const char* name :
             {"img_icon", "skill_icon", "bar_hp", "Bar_before_hp", "text_hp", "pnl_buff"}) {
            EXPECT_NE(panels[i]->ui->find(name), nullptr) << name;
        }
    }

    // Titles (keys shown as themselves); the log mode entered replaces the chat title.
    EXPECT_EQ(title("button_quick_battle"), "iu_Battle_QuickFight");
    EXPECT_EQ(b.ui->get<engine::Button>("button_quick_battle")->titleFontSize(), 25);
    EXPECT_EQ(title("button_changemap"), "iu_Battle_ChangeMap");
    EXPECT_EQ(title("button_battleSet"), "iu_Battle_BattleSet");
    EXPECT_EQ(title("button_chat_setup"), "iu_Battle_ChatSet");
    EXPECT_EQ(title("button_chat_channel"), "iu_Battle_ClubChat");
    EXPECT_EQ(title("btn_do_send"), "iu_Battle_Send");
    EXPECT_EQ(title("btn_chat"), "ui_Battle_ChatChannel");
    EXPECT_EQ(b.ui->get<engine::Text>("lbl_state")->string(), "iu_Battle_NextFight");
    EXPECT_EQ(b.ui->get<engine::Text>("lbl_state")->outlineSize(), 2);

    // Sizes and places that follow the window.
    EXPECT_EQ(w("Image_16")->contentSize(), (engine::Size{640, 836}));
    EXPECT_EQ(w("battle_log")->contentSize(), (engine::Size{580, 676}));
    EXPECT_EQ(w("club_chat_log")->contentSize(), (engine::Size{580, 676}));
    EXPECT_EQ(w("lbl_map")->position(), (engine::Vec2{320, 811}));

    // Hidden and shown at creation; drawing order.
    for (const char* name : {"chat_log", "club_chat_log", "img_new_chat", "lbl_time", "img_type",
                             "Image_20", "btn_tips", "lbl_state"}) {
        EXPECT_FALSE(shown(name)) << name;
    }
    EXPECT_TRUE(shown("battle_log"));  // log mode
    EXPECT_TRUE(shown("img_VS"));
    EXPECT_EQ(b.ui->get<engine::ImageView>("img_stat")->imagePath(), "ui/images/img_193.png");
    EXPECT_EQ(b.ui->get<engine::ImageView>("Image_20")->imagePath(),
              "ui/images/img_battle_frame_vs.png");
    EXPECT_EQ(stage->localZOrder(), 1);
    EXPECT_EQ(w("btn_tips")->localZOrder(), 2);
    EXPECT_EQ(w("btn_battle_statistics")->localZOrder(), 2);
    EXPECT_EQ(w("pnl_bg")->localZOrder(), -1);
    EXPECT_EQ(b.battleState, "");
    EXPECT_TRUE(engine::Director::instance().isScheduled(b.battleTimer));

    // The boss shortcut is always built, hidden, at the top centre.
    ASSERT_NE(b.btn_fightBoss, nullptr);
    EXPECT_FALSE(b.btn_fightBoss->isVisible());
    EXPECT_EQ(b.btn_fightBoss->position(), (engine::Vec2{320, 1136}));
    // The anchor is the middle of the button's top edge. Together with position (320, 1136) this
    // makes the button hang down from the top of the window instead of standing half outside it.
    EXPECT_EQ(b.btn_fightBoss->anchorPoint(), (engine::Vec2{0.5, 1}));
    EXPECT_EQ(b.btn_fightBoss->parent(), w("Image_88").get());
    EXPECT_EQ(b.btn_fightBoss->localZOrder(), 3);
}

TEST_F(Screen, UnreadableSkillConfigurationLeavesTheScreenUnbuilt) {
    namespace fs = std::filesystem;
    auto& resources = engine::Resources::instance();
    const std::string packaged = resources.root();
    // The process id in the name keeps test runs going on at the same time from writing into each
    // other's copy.
    const fs::path copy =
        fs::temp_directory_path() / ("orvel_battle_res_" + std::to_string(::getpid()));
    fs::remove_all(copy);
    fs::copy(packaged, copy, fs::copy_options::recursive);
    // The text breaks off inside the object, so parsing fails. The temporary stream closes at the
    // end of the statement, which means the file is complete on disk before create reads it.
    std::ofstream(copy / "cfg" / "skillCfg.json") << "{ \"11\": ";
    resources.setRoot(copy.string());
    auto& b = make();
    // A failure here does not end the test, so the next two lines still restore the shared
    // resource root and delete the copy. Later tests would otherwise load from a folder that is
    // gone.
    EXPECT_THROW(b.create(), std::exception);
    resources.setRoot(packaged);
    fs::remove_all(copy);
    // Nothing half-built stays: no timer, no screen that a second create would give back.
    EXPECT_EQ(engine::Director::instance().scheduledCount(), 0u);
    EXPECT_EQ(client.log.count("UI/Chat", "new"), 0u);  // it failed before the chat component
    ASSERT_NE(b.create(), nullptr);
    EXPECT_TRUE(b.skillCfg.contains("11"));
    EXPECT_EQ(engine::Director::instance().scheduledCount(), 1u);
    // Needed because session calls create itself, and on a built screen that would only return the
    // existing layout instead of building anew.
    b.stopAndExit();
    // Built after the failure, it behaves as a new screen.
    const auto seen = session(b);
    EXPECT_EQ(seen, sessionOfANewScreen());
}

TEST_F(Screen, QuickBattleTitleIsSmallerInTheEnglishEdition) {
    client.edition.edition = "tobrin";
    client.edition.language = "EN";
    auto& b = built();
    EXPECT_EQ(b.ui->get<engine::Button>("button_quick_battle")->titleFontSize(), 20);
}

TEST_F(Screen, CreateStartsInLogModeWithTheChatComponentReady) {
    make();
    // The map id is text here and a number in the test of onShow. Both forms have to find the
    // map's name.
    client.map.mapid = "3";
    screen->create();
    EXPECT_EQ(client.log.count("UI/Chat", "new"), 1u);
    auto chat = client.log.of("UI/Chat");
    ASSERT_GE(chat.size(), 3u);
    EXPECT_EQ(chat[1].what, "init");
    EXPECT_EQ(chat[2].what, "exitChat");
    EXPECT_EQ(screen->ui->get<engine::Text>("lbl_map")->string(), "白马关");
}

TEST_F(Screen, MapStripByLevelAndTileWidth) {
    struct Case {
        double level;
        std::string image;
        double width, height;  // of the image
        int tiles;
    };
    // Worked for the first case: the image is 512 wide and drawn at scale 1.2, so a tile covers
    // 614.4. The first tile's centre starts at 640 + 307.2 = 947.2, just past the right edge, and
    // the next stands at 332.8.
    for (const Case& t :
         {Case{4, "mapMove/map2.png", 512, 384, 4}, Case{5, "mapMove/map3.png", 256, 384, 5}}) {
        SCOPED_TRACE(t.level);
        client.user.ulv = t.level;
        auto& b = built();
        ASSERT_TRUE(b.img_X.has_value());
        EXPECT_DOUBLE_EQ(*b.img_X, t.width * 1.2);
        EXPECT_DOUBLE_EQ(*b.img_Y, t.height * 1.2);
        EXPECT_EQ(b.mapNum, t.tiles);
        EXPECT_DOUBLE_EQ(b.startPosX, 640 + t.width * 0.6);
        EXPECT_DOUBLE_EQ(b.startPosY, t.height * 0.6 + 200);
        EXPECT_DOUBLE_EQ(b.moveY, b.moveX * 0.5);
        auto holder = w("pnl_bg");
        ASSERT_EQ(holder->children().size(), static_cast<std::size_t>(t.tiles));
        // Tiles are kept under keys that start at 1, so tile k lies k - 1 steps to the left of and
        // below the first.
        for (int k = 1; k <= t.tiles; ++k) {
            auto tile = b.img_bg.at(k);
            EXPECT_EQ(tile->imagePath(), t.image);
            EXPECT_EQ(tile->scaleX(), 1.2);
            EXPECT_EQ(tile->parent(), holder.get());
            EXPECT_DOUBLE_EQ(tile->position().x, b.startPosX - (k - 1) * b.moveX);
            EXPECT_DOUBLE_EQ(tile->position().y, b.startPosY - (k - 1) * b.moveY);
        }
        // Each case needs its own build, as the strip is chosen from the user's level then. The
        // screen must be destroyed before the next pass constructs another.
        b.stopAndExit();
        screen.reset();
        engine::Director::instance().reset();
    }
}

TEST_F(Screen, UnknownMapStripIsAnErrorThatKeepsTheStrip) {
    client.user.ulv = 4;
    auto& b = built();
    auto tiles = b.img_bg;
    const double width = *b.img_X;
    // The image has to be found before the old tiles are dropped. If it were the other way round,
    // a bad name would leave the stage without ground.
    EXPECT_THROW(b.changeMapMove("no_such_map"), std::runtime_error);
    EXPECT_EQ(b.img_bg, tiles);
    EXPECT_EQ(*b.img_X, width);
    EXPECT_EQ(w("pnl_bg")->children().size(), tiles.size());
    b.changeMapMove("map3");  // another strip replaces the tiles
    EXPECT_EQ(b.mapNum, 5);
    EXPECT_EQ(w("pnl_bg")->children().size(), 5u);
}

TEST_F(Screen, MapStepMovesEveryTileAndWrapsThoseOffTheLeftEdge) {
    client.user.ulv = 4;  // 512-wide tiles: x 947.2, 332.8, -281.6, -896
    auto& b = built();
    std::vector<engine::Vec2> before;
    // Positions are copied before the step starts, because the tiles themselves move and could not
    // serve as the reference.
    for (int k = 1; k <= b.mapNum; ++k) before.push_back(b.img_bg[k]->position());
    b.moveAnim();
    engine::Director::instance().advance(0.5);
    EXPECT_NEAR(b.img_bg[1]->position().x, before[0].x - 75, 1e-9);
    EXPECT_NEAR(b.img_bg[1]->position().y, before[0].y - 37.5, 1e-9);
    engine::Director::instance().advance(0.5);
    const double strip = b.moveX * b.mapNum;
    for (int k = 1; k <= b.mapNum; ++k) {
        SCOPED_TRACE(k);
        engine::Vec2 moved{before[k - 1].x - 150, before[k - 1].y - 75};
        // A tile wraps once its centre is half a width or more past the left edge, at -307.2. Tile
        // 3 reaches -281.6 - 150 = -431.6 and wraps by 4 * 614.4 = 2457.6 to 2026; tile 2 ends at
        // 182.8 and stays.
        bool wraps = moved.x <= -*b.img_X / 2;  // tiles 3 and 4
        // States the expected tiles outright, so an error in the formula above cannot hide an
        // error in the screen.
        EXPECT_EQ(wraps, k >= 3);
        EXPECT_NEAR(b.img_bg[k]->position().x, moved.x + (wraps ? strip : 0), 1e-6);
        EXPECT_NEAR(b.img_bg[k]->position().y, moved.y + (wraps ? b.moveY * b.mapNum : 0), 1e-6);
    }
}

TEST_F(Screen, SideButtonsFollowTheirSwitchesAndLevelGates) {
    struct Case {
        json pkSwitch;  // null: absent
        double level;
        bool built, shown;
    };
    // An absent or false switch means no button at all. With 0 the button is built but stays
    // hidden, and with another number it shows from that level on: hidden at 29, shown at 30. The
    // number may also come as text.
    const Case cases[] = {
        {json(), 30, false, false}, {false, 30, false, false}, {0, 30, true, false},
        {30, 29, true, false},      {30, 30, true, true},      {"30", 31, true, true},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(t.pkSwitch.dump() + " at level " + std::to_string(t.level));
        client.switches.values = json::object();
        if (!t.pkSwitch.is_null()) {
            client.switches.values["openPKcoin"] = t.pkSwitch;
            client.switches.values["openWaKuang"] = t.pkSwitch;
        }
        client.user.ulv = t.level;
        client.user.pvk = 17;
        auto& b = built();
        for (const auto& button : {b.btn_PKcoin, b.btn_digMine}) {
            EXPECT_EQ(button != nullptr, t.built);
            if (button) {
                EXPECT_EQ(button->isVisible(), t.shown);
                EXPECT_EQ(button->parent(), w("Image_88").get());
                // The anchor is the middle of the right edge, so a button at x 640 lies flush
                // against the right side of the window.
                EXPECT_EQ(button->anchorPoint(), (engine::Vec2{1, 0.5}));
                EXPECT_EQ(button->pressedImage(), "");
            }
        }
        if (b.btn_PKcoin) {
            EXPECT_EQ(b.btn_PKcoin->position(), (engine::Vec2{640, 936}));
            EXPECT_EQ(b.btn_PKcoin->localZOrder(), 2);
            auto count =
                std::dynamic_pointer_cast<engine::Text>(b.btn_PKcoin->getChildByTag(11111));
            ASSERT_NE(count, nullptr);
            EXPECT_EQ(count->string(), "17");
            EXPECT_EQ(count->fontSize(), 22);
            EXPECT_EQ(count->textColor(), (engine::Color4{255, 255, 0, 255}));
            EXPECT_EQ(b.btn_digMine->position(), (engine::Vec2{640, 806}));
            EXPECT_EQ(b.btn_digMine->localZOrder(), 3);
        }
        // The switches are read while building, so the next row needs a new screen on a clean
        // clock.
        b.stopAndExit();
        screen.reset();
        engine::Director::instance().reset();
    }
}

TEST_F(Screen, SideButtonTaps) {
    client.switches.values = {{"openPKcoin", 1}, {"openWaKuang", 1}};
    client.user.umid = 7;
    auto& b = built();
    b.btn_fightBoss->setVisible(true);
    w("btn_tips")->setVisible(true);
    ASSERT_TRUE(b.btn_fightBoss->tap());
    EXPECT_FALSE(b.btn_fightBoss->isVisible());
    EXPECT_FALSE(shown("btn_tips"));
    ASSERT_TRUE(b.btn_PKcoin->tap());
    ASSERT_TRUE(b.btn_digMine->tap());  // the guide step comes with or without an icon
    // The button is tapped twice, first without and then with a guide icon. The log must show the
    // same two calls for both, and the second tap must also remove the icon.
    b.setGuideIcon("wakuang");
    ASSERT_TRUE(b.btn_digMine->tap());
    EXPECT_FALSE(b.checkGuideIcon("wakuang"));
    EXPECT_EQ(client.log.names({"ML", "RTE", "UICommon"}),
              (std::vector<std::string>{"Map.setTouchBossEvents", "GameUI.switchTo",
                                        "GameUI.switchTo", "User.showGuide", "GameUI.switchTo",
                                        "User.showGuide"}));
    EXPECT_EQ(client.log.of("Map")[0].args, json{7.0});
    auto shell = client.log.of("GameUI");
    EXPECT_EQ(shell[0].args, json{"pvkUI"});
    EXPECT_EQ(shell[1].args, json{"digMine"});
    EXPECT_EQ(client.log.of("User")[0].args, json{"wakuang"});
}

TEST_F(Screen, GuideIconsByType) {
    client.switches.values = json::object();  // no dig mine button
    auto& b = built();
    auto quick = w("button_quick_battle");
    auto changemap = w("button_changemap");

    // Setting and checking use different words for the same button: the icon is put with "battle"
    // and asked for with "quickbattle". Each word has no effect in the other's place.
    b.setGuideIcon("quickbattle");
    EXPECT_EQ(quick->getChildByTag(7777), nullptr);
    b.setGuideIcon("battle");
    ASSERT_NE(quick->getChildByTag(7777), nullptr);
    EXPECT_TRUE(b.checkGuideIcon("quickbattle"));
    EXPECT_FALSE(b.checkGuideIcon("battle"));
    tap("button_quick_battle");
    EXPECT_EQ(quick->getChildByTag(7777), nullptr);
    EXPECT_EQ(client.log.count("User", "showGuide"), 0u);

    b.setGuideIcon("map");
    // Set twice on purpose. The loop below then has to count one icon, as a second one would stay
    // behind when the first is removed.
    b.setGuideIcon("map");
    int icons = 0;
    for (const auto& child : changemap->children()) icons += child->tag() == 7777;
    EXPECT_EQ(icons, 1);
    auto icon = std::dynamic_pointer_cast<engine::Sprite>(changemap->getChildByTag(7777));
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(icon->imagePath(), "ui/icon/icon_26.png");
    EXPECT_EQ(icon->position(), (engine::Vec2{125, 40}));
    ASSERT_EQ(icon->children().size(), 1u);
    auto anim = std::dynamic_pointer_cast<engine::FrameAnimation>(icon->children()[0]);
    ASSERT_NE(anim, nullptr);
    EXPECT_EQ(anim->frames().size(), 10u);
    EXPECT_EQ(anim->frames()[0], "new_01.png");
    EXPECT_EQ(anim->rate(), 20);
    EXPECT_EQ(anim->anchorPoint(), (engine::Vec2{0.5, 0.5}));
    EXPECT_EQ(anim->position(),
              (engine::Vec2{icon->contentSize().width / 2, icon->contentSize().height / 2}));
    b.removeGuideIcon("map");
    EXPECT_FALSE(b.checkGuideIcon("map"));

    b.setGuideIcon("wakuang");  // no dig mine button
    EXPECT_FALSE(b.checkGuideIcon("wakuang"));
    b.setGuideIcon("other");
    EXPECT_FALSE(b.checkGuideIcon("other"));
    // Nothing is checked afterwards; the point is that removing an unknown type returns without an
    // error.
    b.removeGuideIcon("other");
}

TEST_F(Screen, DigMineIconStandsAboveTheButton) {
    client.switches.values = {{"openWaKuang", 50}};
    auto& b = built();
    b.setGuideIcon("wakuang");
    EXPECT_TRUE(b.checkGuideIcon("wakuang"));
    EXPECT_EQ(b.btn_digMine->getChildByTag(7777)->position(), (engine::Vec2{0, 100}));
}

TEST_F(Screen, StarsReplyWritesTheMapTableAndOpensTheMap) {
    auto& b = built();
    b.setGuideIcon("map");
    // Gives map 2 a star that the reply does not mention, to show that the reply is merged into
    // the table and does not replace it.
    client.config.cfg_map[2]["map_star"] = 1;
    tap("button_changemap");
    ASSERT_EQ(sender->requests.size(), 1u);
    EXPECT_EQ(client.log.of("sendCommand")[0].args, (json{"jystars", nullptr, false, nullptr}));
    client.log.clear();
    sender->reply(0, json{1, {{"1", 2}, {"3", "3"}}, {{"info", true}}});
    const auto& maps = client.config.cfg_map;
    EXPECT_EQ(maps.at(1)["map_star"], 2);
    EXPECT_EQ(maps.at(3)["map_star"], "3");
    EXPECT_EQ(maps.at(2)["map_star"], 1);  // not named: kept
    EXPECT_FALSE(maps.at(4).contains("map_star"));
    // The total is 2 + 3 = 5. The star given as text is counted as a number although it is stored
    // as text, and the star kept on map 2 is not part of the sum. The total goes on map 1.
    EXPECT_EQ(maps.at(1)["allstar"], 5);
    EXPECT_EQ(maps.at(1)["map_starinfo"], (json{{"info", true}}));
    EXPECT_FALSE(b.checkGuideIcon("map"));
    EXPECT_EQ(client.log.names({"ML", "RTE", "UICommon"}),
              (std::vector<std::string>{"GameUI.switchTo", "User.showGuide"}));
    EXPECT_EQ(client.log.of("GameUI")[0].args, json{"mapUI"});
    EXPECT_EQ(client.log.of("User")[0].args, json{"map"});
}

TEST_F(Screen, FailedStarsReplyShowsTheMessageAndKeepsTheTable) {
    built();
    // A copy, not a reference: with a reference the comparison would look at the same table twice
    // and could never fail.
    auto before = client.config.cfg_map;
    tap("button_changemap");
    sender->replyLast(json{0, "服务器繁忙"});
    EXPECT_EQ(client.config.cfg_map, before);
    EXPECT_EQ(client.log.names({"ML", "RTE", "UICommon"}),
              (std::vector<std::string>{"sendCommand.sendCommand", "MessageManager.show"}));
    EXPECT_EQ(client.log.of("MessageManager")[0].args, json{"服务器繁忙"});
    tap("button_changemap");
    // The reply is a bare string without a result code or message. It is handled as a failure with
    // an empty text and must not throw.
    sender->replyLast(json("garbage"));  // not even a reply: a toast of nothing
    EXPECT_EQ(client.log.of("MessageManager")[1].args, json{""});
    EXPECT_EQ(client.config.cfg_map, before);
}

TEST_F(Screen, ViewModesAndTheBadgeRule) {
    auto& b = built();
    // Checks every widget that depends on the mode, so each step below also proves that the mode
    // left before was fully undone.
    auto expectMode = [&](const std::string& mode) {
        SCOPED_TRACE(mode);
        const bool log = mode == "log", chat = mode == "chat";
        EXPECT_EQ(shown("Image_16"), log || chat);
        EXPECT_EQ(shown("battle_log"), log);
        EXPECT_EQ(shown("chat_log"), chat);
        EXPECT_FALSE(shown("club_chat_log"));
        EXPECT_EQ(b.ui->get<engine::Button>("btn_log_up")->normalImage(),
                  mode == "battle" ? "ui/button/btn_battle_sign_up.png"
                                   : "ui/button/btn_battle_sign_down.png");
        for (const char* name : {"button_quick_battle", "button_changemap", "button_battleSet"}) {
            EXPECT_EQ(shown(name), !chat) << name;
        }
    };
    expectMode("log");

    tap("btn_chat");  // chat mode, with enterChat twice
    EXPECT_TRUE(b.inChatMode);
    expectMode("chat");
    EXPECT_EQ(title("btn_chat"), "ui_Battle_FightData");
    EXPECT_EQ(client.log.names({"ML", "RTE", "UICommon"}),
              (std::vector<std::string>{"UI/Chat.enterChat", "UI/Chat.enterChat"}));

    // This button switches between battle and log views and does not touch inChatMode. The view on
    // display and that flag can therefore disagree, as the next checks show.
    tap("btn_log_up");  // battle mode, inChatMode stays
    expectMode("battle");
    EXPECT_TRUE(b.inChatMode);
    EXPECT_EQ(title("btn_chat"), "ui_Battle_FightData");  // unchanged
    tap("btn_log_up");                                    // log mode, never chat mode
    expectMode("log");
    EXPECT_TRUE(b.inChatMode);
    EXPECT_EQ(title("btn_chat"), "ui_Battle_ChatChannel");
    // The log is on display, but inChatMode is still set, and the badge goes by the flag: no badge
    // appears.
    b.showNewChatMessage();
    EXPECT_FALSE(shown("img_new_chat"));

    // Because the flag is still set, this tap leaves chat mode even though the chat was not on
    // display at the time.
    tap("btn_chat");  // back out of chat mode: now the badge shows, in any mode
    EXPECT_FALSE(b.inChatMode);
    b.onShow();
    expectMode("battle");
    b.showNewChatMessage();
    EXPECT_TRUE(shown("img_new_chat"));
    b.showLog("log");
    EXPECT_TRUE(shown("img_new_chat"));  // log mode leaves the badge
    // Showing the chat clears the badge, since its message can now be read. Showing the log a
    // moment ago did not.
    b.showLog("chat");
    EXPECT_FALSE(shown("img_new_chat"));
    b.showLog("nonsense");  // changes nothing
    expectMode("chat");
}

TEST_F(Screen, OnShowAppliesBattleModeThenTheMapName) {
    auto& b = built();
    client.map.mapid = 5;
    b.onShow();
    EXPECT_FALSE(shown("Image_16"));
    EXPECT_EQ(b.ui->get<engine::Text>("lbl_map")->string(), "黑风寨");
    client.map.mapid = 999;  // no such map: the name stays
    b.changeMap(client.map.mapid);
    EXPECT_EQ(b.ui->get<engine::Text>("lbl_map")->string(), "黑风寨");
}

TEST_F(Screen, StatisticsPanelOpensThenToggles) {
    auto& b = built();
    b.battleStatisticsData = json{96, "x"};
    tap("btn_battle_statistics");
    ASSERT_NE(b.battleStatisticsUI, nullptr);
    auto root = b.battleStatisticsUI->nativeUI();
    EXPECT_EQ(root->parent(), b.nativeUI.get());
    EXPECT_EQ(root->localZOrder(), 5);
    EXPECT_TRUE(root->isVisible());
    EXPECT_EQ(client.log.names({"ML", "RTE", "UICommon"}),
              (std::vector<std::string>{"UI/BattleStatistics.create",
                                        "UI/BattleStatistics.setBattleStaticData"}));
    // The double braces make a list of one argument that is itself the array [96, "x"]. With
    // single braces the two values would count as two arguments.
    EXPECT_EQ(client.log.of("UI/BattleStatistics")[1].args, (json{{96, "x"}}));
    tap("btn_battle_statistics");
    // Closing only hides the panel and keeps it for the next tap, so touch has to be switched off
    // together with visibility. The create count at the end confirms that it was built once.
    EXPECT_FALSE(root->isVisible());
    EXPECT_FALSE(root->isTouchEnabled());
    tap("btn_battle_statistics");
    EXPECT_TRUE(root->isVisible());
    EXPECT_TRUE(root->isTouchEnabled());
    EXPECT_EQ(client.log.count("UI/BattleStatistics", "create"), 1u);
}

TEST_F(Screen, StatisticsPanelWithoutDataGetsNone) {
    built();
    // No battle has delivered data yet. The panel must open empty instead of being handed a null
    // value.
    tap("btn_battle_statistics");
    EXPECT_EQ(client.log.count("UI/BattleStatistics", "setBattleStaticData"), 0u);
}

TEST_F(Screen, SettingsButtonsOpenTheBattleSettingsAndTipsRunTheirAction) {
    auto& b = built();
    tap("button_battleSet");
    tap("button_chat_setup");
    EXPECT_EQ(client.log.count("DialogManager", "showDialog"), 2u);
    EXPECT_EQ(client.log.of("DialogManager")[0].args, json{"BattleSet"});
    int runs = 0;
    // The action is a replaceable function on the screen. The tap must call whatever is set at
    // that moment, exactly once.
    b.onShowBattleTips = [&] { ++runs; };
    w("btn_tips")->setVisible(true);
    tap("btn_tips");
    EXPECT_EQ(runs, 1);
}

TEST_F(Screen, ReportPausesWhileTouched) {
    auto& b = built();
    auto log = w("battle_log");
    log->touch(engine::TouchEventType::Began);
    EXPECT_FALSE(b.adjustRichTextFlag);
    // A touch that is cancelled must release the pause just like one that ends; otherwise the
    // report would stop following its newest line for good.
    log->touch(engine::TouchEventType::Canceled);
    EXPECT_TRUE(b.adjustRichTextFlag);
    log->touch(engine::TouchEventType::Began);
    log->touch(engine::TouchEventType::Ended);
    EXPECT_TRUE(b.adjustRichTextFlag);
}

TEST_F(Screen, FightButtonStateGoesThroughUICommon) {
    client.switches.values = {{"openPKcoin", 1}};
    auto& b = built();
    b.fightButtonState(true, b.btn_PKcoin);
    EXPECT_TRUE(b.btn_PKcoin->isVisible());
    b.fightButtonState(false, b.btn_PKcoin);
    EXPECT_FALSE(b.btn_PKcoin->isVisible());
    // The switch for this button is absent, so the pointer is null. The call has to return before
    // UICommon is reached, which the count of 2 confirms.
    b.fightButtonState(true, b.btn_digMine);  // never built: nothing
    EXPECT_EQ(client.log.count("UICommon", "setVisible"), 2u);
}

TEST_F(Screen, TimerTicksEverySecondAndStopAndExitTwiceLeavesStartingValues) {
    auto& b = built();
    auto& clock = engine::Director::instance();
    EXPECT_EQ(clock.scheduledCount(), 1u);
    // Three ticks pass with no battle and no rest. An empty log shows that the timer's work
    // depends on the battle state.
    clock.advance(3.0);  // ticks outside a rest do nothing
    EXPECT_TRUE(client.log.all().empty());
    b.stopAndExit();
    EXPECT_EQ(clock.scheduledCount(), 0u);
    EXPECT_EQ(client.log.names(), (std::vector<std::string>{"UI/Chat.close"}));
    // The second shutdown finds nothing to close. The chat component must be told to close once
    // only.
    b.stopAndExit();
    EXPECT_EQ(client.log.count("UI/Chat", "close"), 1u);
    // These calls reach a screen without widgets. Each must return quietly, since other parts of
    // the client may still call in after the shutdown.
    b.resetHz();
    b.showNewChatMessage();
    b.setGuideIcon("map");
    EXPECT_FALSE(b.checkGuideIcon("map"));
    // The screen can be built again.
    EXPECT_NE(b.create(), nullptr);
    EXPECT_EQ(clock.scheduledCount(), 1u);
}

// Only plain decimal map numbers name maps; the others count for no map and no total.
TEST_F(Screen, StarsReplyKeysThatNameNoMapAreLeftOut) {
    built();
    tap("button_changemap");
    // Only "2" is accepted. Signs, spaces, leading zeros, hex, fractions and exponents are refused
    // even where a number parser would read them as 1, so map 1 gets no star and the total is 3.
    sender->replyLast(json{1,
                           {{"abc", 5},
                            {"", 6},
                            {"0x1", 7},
                            {"01", 8},
                            {" 1", 9},
                            {"+1", 10},
                            {"1.0", 11},
                            {"1e0", 12},
                            {"-1", 13},
                            {"0", 14},
                            {"2", "3"}},
                           json()});
    const auto& maps = client.config.cfg_map;
    EXPECT_FALSE(maps.at(1).contains("map_star"));
    EXPECT_EQ(maps.at(2)["map_star"], "3");
    EXPECT_EQ(maps.at(1)["allstar"], 3);
}

// A total past the range of a number is refused with the reply; the table keeps its stars.
TEST_F(Screen, StarsReplyWithAnInfiniteTotalIsRefused) {
    built();
    client.config.cfg_map[1]["allstar"] = 4;
    const auto before = client.config.cfg_map;
    tap("button_changemap");
    // Cleared after the tap, so that the command it sent does not appear in the list compared
    // below.
    client.log.clear();
    // Both values are finite doubles, but their sum of 2e308 is past the largest one, about
    // 1.8e308, and becomes infinite. The total must be checked before anything is written, so the
    // 4 set earlier survives.
    sender->replyLast(json{1, {{"1", 1e308}, {"2", "1e308"}}, json()});
    EXPECT_EQ(client.config.cfg_map, before);
    EXPECT_EQ(client.log.names({"ML", "RTE", "UICommon"}),
              (std::vector<std::string>{"errors.report"}));
    EXPECT_EQ(client.log.of("errors")[0].args,
              (json{"the stars reply's total of stars is not a finite number", false}));
}

// Values of the reply are copied into the table: one nested past the bound is refused whole,
// wherever it sits, and the screen answers the next reply.
TEST_F(Screen, StarsReplyNestedPastTheBoundIsRefusedAndTheTableKept) {
    built();
    const auto before = client.config.cfg_map;
    // Made from text: building them from json values would copy the deep value.
    const std::string deep = std::string(20000, '[') + std::string(20000, ']');
    // The deep value sits once as a star, once in a table sent as an array, and once in the third
    // element, so the depth check has to cover the whole reply before any part is copied.
    const std::vector<std::string> replies = {
        R"([1, {"1": )" + deep + "}, null]",
        "[1, [2, " + deep + "], null]",
        R"([1, {"1": 2}, {"info": )" + deep + "}]",
    };
    for (const auto& reply : replies) {
        tap("button_changemap");
        client.log.clear();
        sender->replyLast(json::parse(reply));
        EXPECT_EQ(client.config.cfg_map, before);
        EXPECT_EQ(client.log.names({"ML", "RTE", "UICommon"}),
                  (std::vector<std::string>{"errors.report"}));
        EXPECT_EQ(client.log.of("errors")[0].args,
                  (json{"the stars reply nests deeper than 64 levels", false}));
    }
    // The refused replies must not leave the screen waiting or the table half written: an ordinary
    // reply is applied as usual.
    tap("button_changemap");
    sender->replyLast(json{1, {{"1", 2}}, json()});
    EXPECT_EQ(client.config.cfg_map.at(1)["map_star"], 2);
}

TEST_F(Screen, ShutDownScreenIgnoresLateTapsAndReplies) {
    auto& b = built();
    // Holding the root keeps the old widget tree alive after the shutdown, so its buttons can
    // still be tapped.
    auto root = b.nativeUI;
    tap("button_changemap");
    b.stopAndExit();
    root->tap("btn_chat");
    root->tap("btn_log_up");
    sender->replyLast(json{1, {{"1", 2}}, json()});  // a late stars reply does nothing
    EXPECT_FALSE(b.inChatMode);
    // Indexing a table that is not const adds a null entry when the key is absent. A null
    // therefore means that the reply wrote nothing.
    EXPECT_TRUE(client.config.cfg_map.at(1)["map_star"].is_null());
    EXPECT_EQ(client.log.count("GameUI", "switchTo"), 0u);
    // The screen object is the same as before, so a handler that only checked that it still exists
    // would act on the new build. It has to know which build it belongs to.
    b.create();  // the old tree's buttons do not reach the new screen
    root->tap("btn_chat");
    EXPECT_FALSE(b.inChatMode);
    tap("btn_chat");
    EXPECT_TRUE(b.inChatMode);
}

// What an earlier build had pending reaches the next build as stale: its replies, its
// interrupt and its report's touches do nothing there.
TEST_F(Screen, RepliesInterruptsAndTouchesOfAnEarlierBuildDoNothingInTheNext) {
    auto& b = built();
    auto root = b.nativeUI;
    tap("button_changemap");
    client.user.vip = 3;
    b.quickBattle();
    // The first button confirms the quick battle, and only then is its request sent. It is the
    // second of the three pending requests.
    client.alerts.press(0);
    b.startNextBattle();
    ASSERT_EQ(sender->requests.size(), 3u);
    // Starts a short delay that would ask for the next fight. It is still pending when the screen
    // shuts down and would fire during the advance below.
    b.onNextFightAtOnce();
    b.stopAndExit();
    b.create();
    client.log.clear();
    engine::Director::instance().advance(0.1);  // the interrupt's time
    // The three replies go by request order: stars, quick battle, next battle. The last one is a
    // failure, so error handling must be ignored for an old build as well.
    sender->reply(0, json{1, {{"1", 2}}, json()});
    sender->reply(1, json::array({1, {{"type", "pvequick"}, {"log", 1}, {"boxs", 2}}}));
    sender->reply(2, json::array({0, "维护中"}));
    root->touch("battle_log", engine::TouchEventType::Began);
    EXPECT_EQ(sender->requests.size(), 3u);
    EXPECT_TRUE(client.config.cfg_map.at(1)["map_star"].is_null());
    EXPECT_EQ(b.battleState, "");
    EXPECT_TRUE(b.adjustRichTextFlag);
    EXPECT_EQ(client.log.names({"ML", "RTE", "UICommon"}), std::vector<std::string>{});
}

TEST(RunProtected, CatchesErrorsAndHandsOverTheirMessage) {
    std::vector<std::string> errors;
    auto note = [&](const std::string& m) { errors.push_back(m); };
    EXPECT_TRUE(boss::runProtected([] {}, note));
    EXPECT_FALSE(boss::runProtected([] { throw std::runtime_error("bad log"); }, note));
    // A thrown value that is not a std::exception carries no message. It still has to be caught,
    // and the handler then gets a fixed text.
    EXPECT_FALSE(boss::runProtected([] { throw 7; }, note));
    EXPECT_EQ(errors, (std::vector<std::string>{"bad log", "unknown error"}));
}

TEST(PackagedResources, SkillConfigurationAndAnimationDataAreComplete) {
    json cfg = engine::readJson("cfg/skillCfg.json");
    ASSERT_TRUE(cfg.contains("11"));
    std::map<std::string, bool> nonZero;
    for (const auto& [id, entry] : cfg.items()) {
        for (const char* f : {"lr", "ks", "gh", "qf", "qd", "ff", "fd", "mf", "md"}) {
            // The presence test comes first and stops the rest, because indexing a const object
            // with a missing key is not allowed.
            ASSERT_TRUE(entry.contains(f) && entry[f].is_number_integer()) << id << " " << f;
            nonZero[f] = nonZero[f] || entry[f] != 0;
        }
    }
    // A field that is 0 in all entries would never drive its part of the screen, so the packaged
    // data could not show whether that part works.
    for (const auto& [f, used] : nonZero) EXPECT_TRUE(used) << f << " is never exercised";

    // Every effect, aura, body, weapon and shadow the configuration and looks name loads, and
    // every movement the screen plays on a player look exists.
    auto& anims = engine::ArmatureDataManager::instance();
    for (const auto& [id, entry] : cfg.items()) {
        for (const char* f : {"qf", "ff", "mf"}) {
            if (entry[f] == 0) continue;
            std::string effect = "s" + entry[f].dump();
            // The first letter pairs each effect field with its movement field: qf with qd, ff
            // with fd, mf with md. The movement's number then gets the side as a suffix, so 2
            // becomes "2_1" and "2_2".
            const char* move = f[0] == 'q' ? "qd" : f[0] == 'f' ? "fd" : "md";
            for (int side : {1, 2}) {
                std::string name = entry[move].dump() + "_" + std::to_string(side);
                EXPECT_NE(anims.load(effect).find(name), nullptr) << effect << " " << name;
            }
        }
        // A 0 means the entry has no aura. Other values are movement names in the one shared file
        // "sgh".
        if (entry["gh"] != 0) {
            EXPECT_NE(anims.load("sgh").find(entry["gh"].dump()), nullptr);
        }
    }
    for (const char* file : {"zj1m", "zj2w", "zj3m", "gw1", "gw2", "w0", "w1", "yz1"}) {
        const auto& data = anims.load(file);
        for (const char* move : {"1_m_1_stand", "1_m_1_run", "2_w_2_hit", "gw1_2_death",
                                 "1_m_2_stand", "3_w_1_skill"}) {
            EXPECT_NE(data.find(move), nullptr) << file << " " << move;
        }
    }
    for (const char* font : {"battleyellow", "battlegreen", "battleblue", "battlered"}) {
        EXPECT_TRUE(
            engine::Resources::instance().exists(std::string("ui/bmtfont.proj/") + font + ".fnt"));
    }
    EXPECT_TRUE(engine::Resources::instance().exists("effects/new.plist"));
}

TEST_F(Screen, WidgetsRepliesAndTileMovesOutlivingTheScreenDoNothing) {
    client.user.ulv = 4;
    auto& b = built();
    auto root = b.nativeUI;
    // Held separately so that the tile can still be inspected after the screen is destroyed.
    auto tile = b.img_bg[4];
    tap("button_changemap");
    b.quickBattle();
    client.alerts.press(0);
    b.startNextBattle();
    b.onNextFightAtOnce();
    b.moveAnim();
    ASSERT_EQ(sender->requests.size(), 3u);
    client.log.clear();
    // Unlike a shutdown, this destroys the object. Handlers still held by the widgets, the sender
    // and the clock must notice that and may not touch it.
    screen.reset();  // the layout lives on in `root`
    root->tap("btn_chat");
    root->tap("btn_battle_statistics");
    root->touch("battle_log", engine::TouchEventType::Began);
    sender->reply(0, json{1, {{"1", 2}}, json()});
    sender->reply(1, json::array({1, {{"type", "pvequick"}, {"log", 1}, {"boxs", 2}}}));
    sender->netError(2);
    engine::Director::instance().advance(1.0);  // the tile moves, but no longer wraps
    // Tile 4 starts at -896 and moves 150 to -1046. Had the wrapping step still run, it would have
    // been put back at about 1411.
    EXPECT_LT(tile->position().x, -1000);
    // Asked with contains, which does not add the key, so the table itself stays as it was.
    EXPECT_FALSE(client.config.cfg_map.at(1).contains("map_star"));
    EXPECT_EQ(sender->requests.size(), 3u);  // the interrupt asked for no fight
    EXPECT_EQ(client.log.names({"ML", "RTE", "UICommon"}), std::vector<std::string>{});
}

// init gives every field its starting value: a screen used up in every way and shut down
// behaves, once built again, exactly as a new one.
TEST_F(Screen, AScreenResetByStopAndExitBehavesAsANewOne) {
    auto& b = make();
    useUp(b);
    b.stopAndExit();
    b.stopAndExit();
    const auto seen = session(b);
    // Guards the comparison: two sessions that both did almost nothing would also be equal.
    ASSERT_GT(seen.size(), 20u);
    // This call destroys the screen that b refers to, so the first session has to be finished and
    // stored before it.
    EXPECT_EQ(seen, sessionOfANewScreen());
}
