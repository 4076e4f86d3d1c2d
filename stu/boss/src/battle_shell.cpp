// The frame of the battle screen: building it, its controls and side buttons, the view modes
// of the lower area, the scrolling map, the guide icons and shutting it down.
#include <cmath>
#include <exception>
#include <stdexcept>

#include "base/ids.h"
#include "boss/battle_ui.h"
#include "engine/action.h"
#include "engine/layout_loader.h"
#include "engine/resources.h"

namespace boss {

namespace {
// The guide icon is not kept in a field: setGuideIcon, removeGuideIcon and checkGuideIcon find it
// among the target's children by this tag alone, so no other child of those buttons may use the
// same number.
constexpr int kGuideIconTag = 7777;
constexpr int kPkCoinCountTag = 11111;
// showLog puts the down picture on btn_log_up while the lower area is open and the up picture in
// the battle view.
constexpr const char* kLogDownImage = "ui/button/btn_battle_sign_down.png";
constexpr const char* kLogUpImage = "ui/button/btn_battle_sign_up.png";
}  // namespace

// The base part is built before W exists, which is why the window width is read from the Director
// again for it. The constructor loads no layout; create does that. A second live screen is
// refused, as current_ can point at one only.
BattleUI::BattleUI(client::Context context)
    : BattleUIFields(engine::Director::instance().visibleSize().width),
      W(engine::Director::instance().visibleSize().width),
      H(engine::Director::instance().visibleSize().height),
      c(context) {
    if (current_) throw std::logic_error("BattleUI: a battle screen exists already");
    // Checked before current_ is set: a constructor that throws runs no destructor, so current_
    // would otherwise keep pointing at a dead object.
    c.check();
    current_ = this;
    init();
}

// The timer's callback holds a bare `this` without a check of alive_, so it has to be unscheduled
// before the object goes.
BattleUI::~BattleUI() {
    if (battleTimer) engine::Director::instance().unschedule(battleTimer);
    if (current_ == this) current_ = nullptr;
}

// Puts the whole BattleUIFields part back to its starting values in one assignment; W, H and c lie
// outside it and stay. A new field declared in BattleUI itself rather than in that base has to be
// reset here by hand, as heldGroup_ and attack_ are.
void BattleUI::init() {
    static_cast<BattleUIFields&>(*this) = BattleUIFields(W);
    heldGroup_.clear();
    // Whatever a playback or a request had pending does nothing from now on.
    attack_ = nullptr;
    ++playback_;
    ++requestNumber_;
}

// Wraps a listener so that it runs only for the screen it was made for. The weak pointer is tested
// first because ui and build_ are members and may not be read once the object is gone. The build
// number is taken at wrapping time: a listener made in build 1 does nothing after a shutdown and a
// new create, when build_ is 2.
client::Action BattleUI::live(client::Action action) {
    return [this, alive = std::weak_ptr<char>(alive_), build = build_, action = std::move(action)] {
        if (!alive.expired() && ui && build == build_) action();
    };
}

// Gives null while no layout is loaded, so code that can run before the build or after a shutdown
// can test the result instead of failing.
engine::WidgetPtr BattleUI::widget(const std::string& name) const {
    return ui ? ui->find(name) : nullptr;
}

// On a failed build the cleanup runs first and the exception is then passed on, so the caller
// learns of it and a later call starts from the beginning.
std::shared_ptr<client::UiDelegate> BattleUI::create() {
    if (ui) return ui;  // built once; stopAndExit allows the next build
    try {
        build();
    } catch (...) {
        // A package that cannot be read leaves no half-built screen (timer, chat) behind.
        stopAndExit();
        throw;
    }
    return ui;
}

// The order of the steps matters: ui has to exist before any widget is looked up, and the chat
// component before the chat mode is applied. An exception from any step ends up in create, which
// undoes the part already built.
void BattleUI::build() {
    using engine::Button;
    using engine::ScrollView;
    using engine::Text;

    // Raised before any listener is made, so that those of this build capture the new number and
    // those of earlier builds no longer match.
    ++build_;
    // 1. The main layout.
    nativeUI = engine::loadLayout("ui/battle_main.json");
    ui = client::ui_delegate(nativeUI);

    // 2. The skill configuration.
    skillCfg = engine::readJson("cfg/skillCfg.json");

    // 3. Titles and texts.
    auto quick = ui->get<Button>("button_quick_battle");
    quick->setTitleText(c.ML("iu_Battle_QuickFight"));
    quick->setTitleFontSize(c.isSkLa("tobrin", "EN") ? 20 : 25);
    ui->get<Button>("btn_do_send")->setTitleText(c.ML("iu_Battle_Send"));
    ui->get<Button>("button_chat_setup")->setTitleText(c.ML("iu_Battle_ChatSet"));
    ui->get<Button>("button_chat_channel")->setTitleText(c.ML("iu_Battle_ClubChat"));
    ui->get<Button>("btn_chat")->setTitleText(c.ML("iu_Battle_Chat"));
    ui->get<Text>("lbl_map")->setString(c.ML("iu_Battle_Map"));
    ui->get<Button>("button_battleSet")->setTitleText(c.ML("iu_Battle_BattleSet"));
    ui->get<Button>("button_changemap")->setTitleText(c.ML("iu_Battle_ChangeMap"));
    ui->get<Text>("lbl_state")->setString(c.ML("iu_Battle_NextFight"));

    // 4. The three log views start hidden.
    auto battleLog = ui->get<ScrollView>("battle_log");
    auto chatLog = ui->get<ScrollView>("chat_log");
    auto clubChatLog = ui->get<ScrollView>("club_chat_log");
    // Step 8 shows the view that fits the mode again, through switchChatMode and showLog.
    chatLog->setVisible(false);
    battleLog->setVisible(false);
    clubChatLog->setVisible(false);

    // 5. Six role panels on the stage, hidden.
    auto stage = ui->get<engine::Widget>("Image_17");
    // Each entry pairs the address of a panel field with its name, so the loop fills the fields
    // through the pointer. All six use the same layout file; a delegate for each panel keeps equal
    // widget names, such as text_hp, apart.
    const std::pair<RolePanelPtr*, const char*> panels[] = {
        {&ui_player, "ui_player"}, {&ui_hire, "ui_hire"},     {&ui_hire3, "ui_hire3"},
        {&ui_enemy1, "ui_enemy1"}, {&ui_enemy2, "ui_enemy2"}, {&ui_enemy3, "ui_enemy3"}};
    for (auto [slot, name] : panels) {
        auto panel = std::make_shared<RolePanel>();
        panel->name = name;
        panel->nativeUI = engine::loadLayout("ui/battle_player.json");
        panel->ui = client::ui_delegate(panel->nativeUI);
        stage->addChild(panel->nativeUI);
        panel->nativeUI->setVisible(false);
        *slot = panel;
    }

    // 6. The lower area fits the window.
    auto lower = ui->get<engine::Widget>("Image_16");
    // The upper 300 units stay free and each log view leaves another 160. With H = 960 the area is
    // 660 high, the map label sits at 635 and the views are 500 high. The inner size equals the
    // view size, so there is nothing to scroll at first.
    lower->setContentSize({W, H - 300});
    const double lowerHeight = lower->contentSize().height;
    ui->get<Text>("lbl_map")->setPosition(W / 2, lowerHeight - 25);
    for (const auto& view : {battleLog, chatLog, clubChatLog}) {
        view->setContentSize({580, lowerHeight - 160});
        view->setInnerContainerSize({580, lowerHeight - 160});
    }

    // 7. Pictures, labels and the tips button.
    ui->get<engine::Widget>("img_new_chat")->setVisible(false);
    ui->get<engine::Widget>("lbl_time")->setVisible(false);
    ui->get<engine::Widget>("img_type")->setVisible(false);
    ui->get<engine::Widget>("img_VS")->setVisible(true);
    auto frame = ui->get<engine::ImageView>("Image_20");
    frame->loadTexture("ui/images/img_battle_frame_vs.png");
    frame->setVisible(false);
    auto tips = ui->get<Button>("btn_tips");
    tips->setVisible(false);
    // The action is looked up in onShowBattleTips at each click, so it can be changed without a
    // new listener; while it is empty a click does nothing.
    client::ui_add_click_listener(tips, live([this] {
                                      if (onShowBattleTips) {
                                          auto run =
                                              onShowBattleTips;  // the action may replace itself
                                          run();
                                      }
                                  }));
    ui->get<engine::ImageView>("img_stat")->loadTexture("ui/images/img_193.png");

    // 8. The chat component, then the chat mode held in inChatMode.
    chatUI = c.UI_Chat->new_();
    // The component has to be ready before switchChatMode, since showLog calls enterChat or
    // exitChat on it.
    chatUI->init();
    switchChatMode(inChatMode);

    // 9. The controls.
    auto openBattleSet = live([this] { c.DialogManager->showDialog("BattleSet"); });
    client::ui_add_click_listener(ui->get<Button>("button_battleSet"), openBattleSet);
    client::ui_add_click_listener(ui->get<Button>("button_chat_setup"), openBattleSet);
    client::ui_add_click_listener(
        ui->get<Button>("button_changemap"), live([this] {
            // The reply comes with an argument, which live cannot pass on, so the same three
            // checks are written out here. The listener's own check covers only the moment of the
            // click, not the time until the reply.
            c.sendCommand("jystars",
                          [this, alive = std::weak_ptr<char>(alive_),
                           build = build_](const json& reply) {
                              // Late, after a shutdown or a rebuild, it does nothing.
                              if (alive.expired() || !ui || build != build_) return;
                              onStarsReply(reply);
                          });
        }));
    client::ui_add_click_listener(quick, live([this] {
                                      if (checkGuideIcon("quickbattle"))
                                          removeGuideIcon("quickbattle");
                                      quickBattle();
                                  }));
    client::ui_add_click_listener(ui->get<Button>("btn_chat"), live([this] {
                                      // The flag is flipped before the switch. switchChatMode only
                                      // shows the mode it is given and does not store it, while
                                      // showNewChatMessage decides by the flag.
                                      inChatMode = !inChatMode;
                                      switchChatMode(inChatMode);
                                  }));
    // Touching the report pauses its scrolling.
    battleLog->addTouchEventListener([this, alive = std::weak_ptr<char>(alive_), build = build_](
                                         engine::Widget&, engine::TouchEventType type) {
        if (alive.expired() || !ui || build != build_) return;
        if (type == engine::TouchEventType::Began) {
            adjustRichTextFlag = false;
        } else if (type == engine::TouchEventType::Ended ||
                   type == engine::TouchEventType::Canceled) {
            // A cancelled touch counts as an ended one; otherwise a touch that never reports Ended
            // would leave the flag false and the scrolling paused.
            adjustRichTextFlag = true;
        }
    });
    client::ui_add_click_listener(ui->get<Button>("btn_battle_statistics"),
                                  live([this] { toggleStatistics(); }));
    client::ui_add_click_listener(ui->get<Button>("btn_log_up"), live([this] {
                                      auto area = widget("Image_16");
                                      // Goes by what is on screen, not by inChatMode: an open
                                      // lower area, whether log or chat, closes to the battle
                                      // view, and a closed one opens on the log.
                                      showLog(area && area->isVisible() ? "battle" : "log");
                                  }));

    // 10. The announcement label.
    auto state = ui->get<Text>("lbl_state");
    state->setVisible(false);
    state->enableOutline({0, 0, 0, 255}, 2);
    battleState = kIdle;

    // 11. The map strip, chosen by the level at this moment.
    changeMapMove(c.User->ulv <= 4 ? "map2" : "map3");

    // 12. The battle timer.
    battleTimer = engine::Director::instance().schedule([this] { protectedTick(); }, 1.0);

    // 13. Drawing order.
    stage->setLocalZOrder(1);
    tips->setLocalZOrder(2);
    ui->get<Button>("btn_battle_statistics")->setLocalZOrder(2);

    // 14. Side buttons.
    buildSideButtons();
    // 15. create gives back `ui`.
}

// Runs fn and turns any exception into a message and a false result. The text is copied because
// the exception object ends with its handler. onError is called after the try block, so an
// exception it throws itself goes on to the caller. It may be empty, and then only the result
// tells of the failure.
bool runProtected(const std::function<void()>& fn,
                  const std::function<void(const std::string& message)>& onError) {
    std::string message;
    try {
        fn();
        return true;
    } catch (const std::exception& e) {
        message = e.what();
    } catch (...) {
        message = "unknown error";
    }
    if (onError) onError(message);
    return false;
}

// Runs once a second from the scheduler; a tick that throws ends in failurePath and not in the
// Director's loop.
void BattleUI::protectedTick() {
    runProtected([this] { onBattleTimer(); },
                 [this](const std::string& message) { failurePath(message, false); });
}

// Adds the buttons that are made in code to Image_88. The boss button is created hidden; the other
// two exist only when their switch is set.
void BattleUI::buildSideButtons() {
    auto holder = ui->get<engine::Widget>("Image_88");
    auto makeButton = [&](const std::string& name, const std::string& image, engine::Vec2 anchor,
                          engine::Vec2 pos, int z) {
        auto b = engine::Button::create();
        b->setName(name);
        b->loadTextures(image, "", "");
        b->setAnchorPoint(anchor);
        b->setPosition(pos);
        holder->addChild(b, z);
        return b;
    };
    // A level gate: the switch's level, as a number, is above 0 and at most the player's.
    auto gateOpen = [this](const std::string& name) {
        // With a switch at 30, a player of level 29 does not see the button and one of level 30
        // does; 0 or less closes it for everybody. It is worked out once during the build, so a
        // level gained later does not show the button by itself.
        double level = c.ConfigServer->num(name);
        return level > 0 && level <= c.User->ulv;
    };

    btn_fightBoss =
        makeButton("btn_fightBoss", "ui/button/btn_PKBoss.png", {0.5, 1}, {W / 2, H}, 3);
    auto bossIcon = engine::Sprite::create("ui/icon/icon_PKBoss.png");
    engine::Size bossSize = btn_fightBoss->contentSize();
    bossIcon->setPosition(bossSize.width / 2, bossSize.height / 2);
    btn_fightBoss->addChild(bossIcon);
    btn_fightBoss->setVisible(false);
    client::ui_add_click_listener(btn_fightBoss, live([this] {
                                      c.Map->setTouchBossEvents(c.User->umid);
                                      if (btn_fightBoss) btn_fightBoss->setVisible(false);
                                      if (auto tips = widget("btn_tips")) tips->setVisible(false);
                                  }));

    // An unset switch creates no button and leaves btn_PKcoin null, while a set one whose gate is
    // closed creates the button hidden. Code using these fields has to allow for both.
    if (c.ConfigServer->isSet("openPKcoin")) {
        btn_PKcoin =
            makeButton("btn_PKcoin", "ui/button/btn_PKCoin.png", {1, 0.5}, {W, H - 200}, 2);
        auto icon = engine::Sprite::create("ui/icon/icon_pkCoin.png");
        icon->setPosition(95, 95);
        btn_PKcoin->addChild(icon);
        // Shows the amount at build time. The tag set below lets the label be found again under
        // the button, as no field holds it.
        auto count = engine::Text::create(client::numText(c.User->pvk), "", 22);
        count->setTextColor({255, 255, 0, 255});
        count->setPosition(95, 95);
        count->setTag(kPkCoinCountTag);
        btn_PKcoin->addChild(count);
        btn_PKcoin->setVisible(gateOpen("openPKcoin"));
        client::ui_add_click_listener(btn_PKcoin, live([this] { c.GameUI->switchTo("pvkUI"); }));
    }

    if (c.ConfigServer->isSet("openWaKuang")) {
        btn_digMine =
            makeButton("btn_digMine", "ui/button/btn_PKMind.png", {1, 0.5}, {W, H - 330}, 3);
        btn_digMine->setVisible(gateOpen("openWaKuang"));
        client::ui_add_click_listener(btn_digMine, live([this] {
                                          c.GameUI->switchTo("digMine");
                                          removeGuideIcon("wakuang");
                                          c.User->showGuide("wakuang");
                                      }));
    }
}

// Works in two stages: the reply is checked and its stars are collected first, and only then is
// cfg_map written. A reply that is refused on the way therefore leaves the map table as it was and
// does not open the map screen.
void BattleUI::onStarsReply(const json& reply) {
    // Values of the reply are copied into the map table; a copy recurses once per level.
    if (!client::withinDepth(reply)) {
        c.errors->report("the stars reply nests deeper than " +
                             std::to_string(client::kMaxJsonDepth) + " levels",
                         false);
        return;
    }
    // Any status other than 1 is a refusal. Its message may be text or a number; anything else is
    // shown as an empty text.
    if (client::tonum(client::at1(reply, 1)) != 1) {
        const json& message = client::at1(reply, 2);
        c.MessageManager->show(message.is_string()   ? message.get<std::string>()
                               : message.is_number() ? client::numText(client::tonum(message))
                                                     : std::string());
        return;
    }
    // (map id, stars) pairs of [2]: an object by id, or a list by position. A key names a map
    // only as an id (base::parseId) from 1: "abc", "" or "0x1" would read as map 0, and "01"
    // or " 1" as a second map 1.
    auto mapNumber = [](const std::string& key) -> std::optional<double> {
        const auto id = base::parseId(key);
        if (!id || *id < 1) return std::nullopt;
        return static_cast<double>(*id);
    };
    // Holds pointers into the reply, not copies, so the list must not outlive this call.
    std::vector<std::pair<double, const json*>> stars;
    const json& won = client::at1(reply, 2);
    if (won.is_object()) {
        for (const auto& [id, value] : won.items()) {
            // "7" gives map 7, while "0" and "01" are skipped and so do not count towards the
            // total either.
            if (auto number = mapNumber(id)) stars.emplace_back(*number, &value);
        }
    } else if (won.is_array()) {
        for (std::size_t i = 1; i <= won.size(); ++i) {
            // Positions count from 1, so [3, 0, 2] means 3 stars for map 1, none for map 2 and 2
            // for map 3, a total of 5.
            stars.emplace_back(static_cast<double>(i), &client::at1(won, i));
        }
    }
    double allstar = 0;
    for (const auto& [id, value] : stars) allstar += client::tonum(*value);
    // The sum is tested because finite values can still add up to infinity.
    if (!std::isfinite(allstar)) {
        c.errors->report("the stars reply's total of stars is not a finite number", false);
        return;
    }
    // Rows are matched by their `mid` field, not by their key in the table. A map the reply does
    // not mention keeps the map_star it had, and stars for an unknown map still count in the
    // total.
    for (auto& [rowId, row] : c.ConfigData->cfg_map) {
        if (!row.is_object()) continue;
        for (const auto& [id, value] : stars) {
            if (client::tonum(client::field(row, "mid")) == id) row["map_star"] = *value;
        }
    }
    // The figures for all maps together are kept on row 1; if that row is missing they are
    // dropped.
    if (json* first = client::ConfigTables::row(c.ConfigData->cfg_map, 1);
        first && first->is_object()) {
        (*first)["allstar"] = allstar;
        (*first)["map_starinfo"] = client::at1(reply, 3);
    }
    c.GameUI->switchTo("mapUI");
    // The next guide step is asked for only when the icon was really on the button, so ordinary
    // use of the map button does not start the guide.
    if (checkGuideIcon("map")) {
        removeGuideIcon("map");
        c.User->showGuide("map");
    }
}

// The window is made at the first click and only shown or hidden after that. Data that came in
// before it existed waits in battleStatisticsData and is handed over here.
void BattleUI::toggleStatistics() {
    if (!ui) return;
    if (!battleStatisticsUI) {
        battleStatisticsUI = c.UI_BattleStatistics->create();
        nativeUI->addChild(battleStatisticsUI->nativeUI(), 5);
        if (!battleStatisticsData.is_null()) {
            battleStatisticsUI->setBattleStaticData(battleStatisticsData);
        }
        // Leaves before the toggle below, which would otherwise flip the window just created.
        return;
    }
    auto root = battleStatisticsUI->nativeUI();
    bool show = !root->isVisible();
    root->setVisible(show);
    root->setTouchEnabled(show);
}

// The map name is set separately because showLog refreshes it only for "log".
void BattleUI::onShow() {
    showLog("battle");
    changeMap(c.Map->mapid);
}

// Switches between three views: "battle" closes the lower area, while "log" and "chat" open it on
// their own view. Any other type is ignored. The club chat view is hidden in all three, and
// inChatMode is left alone.
void BattleUI::showLog(const std::string& type) {
    if (!ui || (type != "log" && type != "chat" && type != "battle")) return;
    const bool log = type == "log", chat = type == "chat";
    auto setShown = [this](const char* name, bool on) {
        if (auto w = widget(name)) w->setVisible(on);
    };
    setShown("Image_16", log || chat);
    setShown("battle_log", log);
    if (log) ui->get<engine::ScrollView>("battle_log")->jumpToBottom();
    setShown("chat_log", chat);
    if (chat) ui->get<engine::ScrollView>("chat_log")->jumpToBottom();
    setShown("club_chat_log", false);
    ui->get<engine::Button>("btn_log_up")
        ->loadTextureNormal(type == "battle" ? kLogUpImage : kLogDownImage);
    for (const char* name : {"button_quick_battle", "button_changemap", "button_battleSet"}) {
        c.UICommon->setVisible(widget(name).get(), !chat);
    }
    if (chat) setShown("img_new_chat", false);
    // The title names the view a click leads to, not the one shown: the chat while the log is
    // open, the fight data while the chat is open. The battle view keeps the last title.
    if (log) ui->get<engine::Button>("btn_chat")->setTitleText(c.ML("ui_Battle_ChatChannel"));
    if (chat) ui->get<engine::Button>("btn_chat")->setTitleText(c.ML("ui_Battle_FightData"));
    if (chatUI) {
        if (chat) {
            // Every view but the chat leaves the chat, so closing the lower area from chat also
            // calls exitChat.
            chatUI->enterChat();
        } else {
            chatUI->exitChat();
        }
    }
    if (log) changeMap(c.Map->mapid);
}

void BattleUI::switchChatMode(bool isChatMode) {
    if (!isChatMode) {
        showLog("log");
        return;
    }
    showLog("chat");
    if (!ui) return;
    ui->get<engine::Widget>("img_new_chat")->setVisible(false);
    for (const char* name : {"button_quick_battle", "button_changemap", "button_battleSet"}) {
        c.UICommon->setVisible(widget(name).get(), false);
    }
    ui->get<engine::Button>("btn_chat")->setTitleText(c.ML("ui_Battle_FightData"));
    if (chatUI) chatUI->enterChat();
}

// The badge goes away again when showLog opens the chat.
void BattleUI::showNewChatMessage() {
    if (inChatMode) return;
    if (auto badge = widget("img_new_chat")) badge->setVisible(true);
}

// Does nothing when the label is missing or is not a Text; a row whose name is not a string also
// leaves the label unchanged.
void BattleUI::changeMap(const json& mapid) {
    auto label = std::dynamic_pointer_cast<engine::Text>(widget("lbl_map"));
    if (!label) return;
    // A map without a row keeps the name shown.
    const json* row =
        client::ConfigTables::row(c.ConfigData->cfg_map, client::toint(client::tonum(mapid)));
    if (!row) return;
    const json& name = client::field(*row, "mname");
    if (name.is_string()) label->setString(name.get<std::string>());
}

// Lays the background as a slanting row of equal tiles and stores the measures that moveAnim needs
// to slide and wrap them.
void BattleUI::changeMapMove(const std::string& name) {
    auto holder = widget("pnl_bg");
    if (!holder) return;
    // An unknown image or one without width is an error that leaves the strip as it was.
    const std::string image = "mapMove/" + name + ".png";
    const engine::Size size = engine::Resources::instance().imageSize(image);
    // Written with negations so that a NaN size fails too. A width of 0 must not get through, as
    // the tile count divides by it.
    if (!(size.width > 0) || !(size.height >= 0)) {
        throw std::invalid_argument("changeMapMove: the map tile " + image + " has no width");
    }
    // A new strip replaces the tiles of an earlier one on this holder (tiles of a screen
    // shut down went with its layout).
    std::vector<engine::NodePtr> old;
    // The tiles are gathered first because removing a child changes the list being walked. Only
    // nodes found in img_bg are taken, so other children of the holder stay.
    for (const auto& child : holder->children()) {
        for (const auto& [k, tile] : img_bg) {
            if (child == tile) old.push_back(child);
        }
    }
    for (const auto& tile : old) holder->removeChild(tile);
    img_bg.clear();
    img_X = size.width * daBate;
    img_Y = size.height * daBate;
    startPosX = c_X + *img_X / 2;
    startPosY = *img_Y / 2 + 200;
    moveX = *img_X;
    moveY = *img_X * 0.5;
    // As many tiles as cover 645 units, plus two to spare for the shift and the wrap. With a
    // scaled width of 300 that is 3 + 2 = 5 tiles, each 300 further left and 150 lower than the
    // one before.
    mapNum = static_cast<int>(std::ceil(645 / *img_X)) + 2;
    for (int k = 1; k <= mapNum; ++k) {
        auto tile = engine::Sprite::create(image);
        tile->setScale(daBate);
        tile->setPosition(startPosX - (k - 1) * moveX, startPosY - (k - 1) * moveY);
        holder->addChild(tile);
        img_bg[k] = tile;
    }
    holder->setLocalZOrder(-1);
}

// Slides the strip 150 units to the left over one second, once per call. Without a strip img_X is
// empty and nothing moves.
void BattleUI::moveAnim() {
    if (!img_X || moveX == 0) return;
    // Keeps the movement on the line the tiles are laid along. moveY is half of moveX, so dy is
    // -75; another slope would pull the strip off its line.
    const double dy = -150 * moveY / moveX;
    for (int k = 1; k <= mapNum; ++k) {
        auto it = img_bg.find(k);
        if (it == img_bg.end() || !it->second) continue;
        engine::Node* tile = it->second.get();
        tile->runAction(engine::Sequence::create({
            engine::MoveBy::create(1.0, {-150, dy}),
            engine::CallFunc::create([this, alive = std::weak_ptr<char>(alive_), tile] {
                if (alive.expired()) return;
                // The strip wraps: a tile gone off the left edge goes to the far end.
                if (img_X && tile->position().x <= -*img_X / 2) {
                    tile->setPosition(tile->position().x + moveX * mapNum,
                                      tile->position().y + moveY * mapNum);
                }
            }),
        }));
    }
}

// "battle" and "quickbattle" share one button but not the same operations: the icon is set as
// "battle", checked as "quickbattle" and removed under either name. For "wakuang" the result is
// null when the button was not created, and the callers then do nothing.
engine::WidgetPtr BattleUI::guideTarget(const std::string& type, GuideOp op) const {
    if (type == "map") return widget("button_changemap");
    if (type == "battle") return op == GuideOp::Check ? nullptr : widget("button_quick_battle");
    if (type == "quickbattle") return op == GuideOp::Set ? nullptr : widget("button_quick_battle");
    if (type == "wakuang") return btn_digMine;
    return nullptr;
}

void BattleUI::setGuideIcon(const std::string& type) {
    auto target = guideTarget(type, GuideOp::Set);
    if (!target) return;
    // An icon already there is taken off first, so repeated calls leave one icon and a single
    // removal is enough.
    if (auto old = target->getChildByTag(kGuideIconTag)) old->removeFromParent();
    auto icon = engine::Sprite::create("ui/icon/icon_26.png");
    icon->setPosition(target == btn_digMine ? engine::Vec2{0, 100} : engine::Vec2{125, 40});
    engine::Size size = icon->contentSize();
    auto anim = c.UICommon->createAnimation("effects/new.plist", "effects/new.png", "new_%02d.png",
                                            10, 20, {0.5, 0.5});
    anim->setPosition(size.width / 2, size.height / 2);
    // The animation is a child of the icon, so it goes when the icon is removed.
    icon->addChild(anim);
    target->addChild(icon, 0, kGuideIconTag);
}

// May be called without a check before it: a missing target or icon is simply passed over.
void BattleUI::removeGuideIcon(const std::string& type) {
    auto target = guideTarget(type, GuideOp::Remove);
    if (!target) return;
    if (auto icon = target->getChildByTag(kGuideIconTag)) icon->removeFromParent();
}

bool BattleUI::checkGuideIcon(const std::string& type) {
    auto target = guideTarget(type, GuideOp::Check);
    return target && target->getChildByTag(kGuideIconTag) != nullptr;
}

void BattleUI::fightButtonState(bool state, const engine::NodePtr& node) {
    if (node) c.UICommon->setVisible(node.get(), state);
}

// Also runs after a build that failed halfway, so the timer and the chat are tested before use.
// Both are dealt with before init, which drops the fields that refer to them. The object itself
// stays usable, and create can build the screen again.
void BattleUI::stopAndExit() {
    richtextlist.clear();
    if (battleTimer) {
        engine::Director::instance().unschedule(battleTimer);
        battleTimer = 0;
    }
    if (chatUI) chatUI->close();
    setBattleState(kIdle);  // noted in the trace; init sets the rest
    init();
}

void BattleUI::resetHz() {
    if (!ui) return;
    doRestPlayAnim();
}

}  // namespace boss
