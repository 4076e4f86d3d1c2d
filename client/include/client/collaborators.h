#pragma once
// What the battle screen needs of the rest of the client: one interface per collaborator,
// holding exactly what the screen uses, gathered in one Context handed to the screen.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/json_depth.h"
#include "client/values.h"
#include "engine/node.h"
#include "engine/widgets.h"

namespace client {

using Action = std::function<void()>;

// ---- Player module "User" -------------------------------------------------------------
// Values are read at the moment of use; the screen keeps no copy.
class UserModule {
  public:
    virtual ~UserModule() = default;

    double ulv = 1;   // player level
    double umid = 1;  // highest battle map reached
    double pvk = 0;   // PK coins
    double ug = 0;    // diamonds
    double ujob = 1;
    double usex = 1;  // 1 or 2
    json senior;
    json hz = json::object();                  // appearance; `w` is the weapon number
    double vip = 0;                            // at most 15
    double pvequick = 0;                       // quick battles used today
    std::map<std::int64_t, double> userItems;  // item id -> count
    double pvp = 0;                            // arena fights left
    double pvz = 0;                            // hero challenges left

    virtual void showGuide(const std::string& type) = 0;
    virtual void setGuide(const std::string& type) = 0;
    virtual engine::Color3 starToColor(const json& star) = 0;
    virtual std::string starToText(const json& star) = 0;
    virtual std::string getEquipName(const json& equipment) = 0;
};

// ---- Configuration tables "ConfigData" -------------------------------------------------
// A loaded row keeps only what the client reads of it (the fields named below, or the first
// two elements of a cfg_buff row; a row of another kind is kept as null), so the tables cost
// what is read of them, not what a package may add.
struct ConfigTables {
    using Table = std::map<std::int64_t, json>;
    Table cfg_map;          // mid, mname; map_star, allstar, map_starinfo written by the screen
    Table cfg_vip;          // quickpve
    Table cfg_skill;        // sname
    Table cfg_item;         // name
    Table cfg_buff_senior;  // bname, debuff
    Table cfg_buff;         // [name, 1 harmful | 2 helpful]

    // A row, or nullptr when the table has none under that id.
    static json* row(Table& table, std::int64_t id);
    static const json* row(const Table& table, std::int64_t id);
    // Fills the tables from an object { "cfg_map": { "1": {...}, ... }, ... }; a table that
    // the object lacks stays as it is. A row key is an id as base::parseId reads it. Throws
    // std::runtime_error on a malformed table, and a
    // DepthError (one of them) for a row nested past kMaxJsonDepth levels (json_depth.h).
    void load(const json& tables) { fill(tables, false); }
    // The same, taking the rows out of the document rather than copying them.
    void load(json&& tables) { fill(tables, true); }
    // The same from the text of such an object, read by the rules of base/json_reader.h
    // (`source` names it, `largest` bounds it) a row at a time, so the whole document never
    // lives as a value. Returns the document's other members (the switches); its tables are
    // left empty. A text refused by the reader throws base::JsonError.
    json loadText(std::string_view text, std::string_view source, std::size_t largest);

  private:
    void fill(const json& tables, bool take);
};

// ---- Server switches "ConfigServer" ----------------------------------------------------
struct ServerSwitches {
    json values = json::object();  // openPKcoin, openWaKuang, openSenior, openHeroCall

    // Present and not false (so 0 counts as set).
    bool isSet(const std::string& name) const;
    // Read as a number; an absent switch counts 0.
    double num(const std::string& name) const { return tonum(field(values, name)); }
};

// ---- Command sender "sendCommand" ------------------------------------------------------
// The reply is the callback's own: it may keep what it needs of it without a copy.
using ReplyFn = std::function<void(json&& reply)>;

class CommandSender {
  public:
    virtual ~CommandSender() = default;
    // Both callbacks run later, on the one script thread. With a network-error callback,
    // exactly one of the two runs.
    virtual void sendCommand(const std::string& name, ReplyFn onReply,
                             std::optional<json> params = std::nullopt, Action onNetError = {},
                             std::optional<bool> flag = std::nullopt) = 0;
};

// ---- Language table "ML" ---------------------------------------------------------------
class LanguageTable {
  public:
    virtual ~LanguageTable() = default;
    virtual std::string ML(std::string_view key) = 0;
};

// ---- Rich-text elements "RTE" ----------------------------------------------------------
struct RichElement {
    std::string text;
    int size = 22;
    engine::Color3 color;
    bool operator==(const RichElement&) const = default;
};

class RichTextMaker {
  public:
    virtual ~RichTextMaker() = default;
    // Default look of the battle report.
    static constexpr int kDefaultSize = 22;
    static constexpr engine::Color3 kDefaultColor{255, 255, 255};
    // The element keeps the text given: a text made for it is moved in, not copied.
    virtual RichElement RTE(std::string text) = 0;
    virtual RichElement RTE(std::string text, int size, engine::Color3 color) = 0;
};

// ---- Game shell "GameUI" ---------------------------------------------------------------
class GameShell {
  public:
    virtual ~GameShell() = default;
    virtual void switchTo(const std::string& screen, std::optional<json> arg = std::nullopt) = 0;
    // GameUI.mainHeader.refreshUinfoDisplay()
    virtual void refreshUinfoDisplay() = 0;
    virtual void loadUinfo() = 0;
    virtual void addUserExp(double amount) = 0;
    virtual void addUserCoin(double amount) = 0;
    virtual void addUserJinghua(double amount) = 0;
    virtual void doExitGame() = 0;
};

// ---- Dialog services -------------------------------------------------------------------
class AlertService {
  public:
    virtual ~AlertService() = default;
    // A modal dialog with one button; the OK action may be empty.
    virtual void ok(const std::string& title, const std::vector<RichElement>& content,
                    Action onOk) = 0;
    // A modal dialog with yes and no; the action runs on yes.
    virtual void yesno(const std::string& title, const std::vector<RichElement>& content,
                       Action onYes, std::optional<std::string> yesText = std::nullopt) = 0;
};

class DialogService {
  public:
    virtual ~DialogService() = default;
    virtual void showDialog(const std::string& name) = 0;
};

class MessageService {
  public:
    virtual ~MessageService() = default;
    virtual void show(const std::string& text) = 0;  // a toast
};

// ---- Widget functions "UICommon" -------------------------------------------------------
class WidgetCommon {
  public:
    virtual ~WidgetCommon() = default;
    virtual void setVisible(engine::Node* widget, bool visible) = 0;
    // A node playing a frame animation of `count` frames named by `frameFormat` (printf
    // style, frame numbers from 1) from a sheet.
    virtual engine::NodePtr createAnimation(const std::string& plist, const std::string& image,
                                            const std::string& frameFormat, int count, double rate,
                                            engine::Vec2 anchor) = 0;
};

// ---- Look and name functions "globalInfoAndFunc" ---------------------------------------
class LookAndName {
  public:
    virtual ~LookAndName() = default;
    // Make the skeletal animation data of that name ready to build animations from.
    virtual void createPlayerAnim(const std::string& name) = 0;
    virtual void createWeaponAnim(const std::string& name) = 0;
    virtual void createShadowAnim(const std::string& name) = 0;
    virtual void createEffectAnim(const std::string& name) = 0;
    // The look lookup: kind "user" or "other"; info a role info or the player's own values
    // job, sex, senior, lv, hz.
    virtual std::string getPlayerAnimFile(const std::string& kind, const json& info) = 0;
    virtual std::string getPlayerAnim(const std::string& kind, const json& info) = 0;
    virtual std::string getMuchNum(double number) = 0;
    virtual std::string getItemName(const json& id) = 0;
};

// ---- Other screens ---------------------------------------------------------------------
class MapScreen {
  public:
    virtual ~MapScreen() = default;
    json mapid = 1;  // current battle map
    bool needRefresh = false;
    virtual void setTouchBossEvents(const json& mapid) = 0;
};

class MainScreen {
  public:
    virtual ~MainScreen() = default;
    virtual void setBattleRate(const json& rate) = 0;
    virtual void battleFinish(double gold, double exp) = 0;
};

class BagScreen {
  public:
    virtual ~BagScreen() = default;
    virtual void addEquipToBag(const json& equipment, bool flag) = 0;
    virtual void reduceItem(std::int64_t itemId, double count) = 0;
    virtual void addItem(std::int64_t itemId, double count) = 0;
    virtual void setNeedRefresh() = 0;
    virtual void refreshUI() = 0;
};

class PvpScreen {
  public:
    virtual ~PvpScreen() = default;
    virtual void getPvp() = 0;
};

class HeroCallModule {
  public:
    virtual ~HeroCallModule() = default;
    virtual void updateHeroInfo(std::int64_t hero) = 0;
};

// ---- Modules required by path ----------------------------------------------------------
class ChatComponent {
  public:
    virtual ~ChatComponent() = default;
    virtual void init() = 0;
    virtual void enterChat() = 0;
    virtual void exitChat() = 0;
    virtual void close() = 0;
};

// "UI/Chat"
class ChatModule {
  public:
    virtual ~ChatModule() = default;
    virtual std::shared_ptr<ChatComponent> new_() = 0;
};

class StatisticsPanel {
  public:
    virtual ~StatisticsPanel() = default;
    virtual engine::WidgetPtr nativeUI() = 0;  // ui.nativeUI: the panel's root widget
    virtual void setBattleStaticData(const json& stat) = 0;
};

// "UI/BattleStatistics"
class StatisticsModule {
  public:
    virtual ~StatisticsModule() = default;
    virtual std::shared_ptr<StatisticsPanel> create() = 0;
};

// "UI/Dialog/BattleSet": the player's current battle settings.
struct BattleSetModule {
    json star = 0;
    json job = 0;
};

// "UI/BattleOffline"
class OfflineModule {
  public:
    virtual ~OfflineModule() = default;
    virtual void show(bool quick, const json& log, const json& boxs) = 0;
};

// "UI/Dialog/WorldBossBattleMask"
class WorldBossMaskModule {
  public:
    virtual ~WorldBossMaskModule() = default;
    virtual void close() = 0;
};

// ---- Small global functions and platform services --------------------------------------
class Edition {
  public:
    virtual ~Edition() = default;
    // The running edition is `edition` and the player's language is `language`.
    virtual bool isSkLa(const std::string& edition, const std::string& language) = 0;
    // The running edition is one of the two.
    virtual bool isSkin(const std::string& a, const std::string& b) = 0;
};

class ErrorReporter {
  public:
    virtual ~ErrorReporter() = default;
    virtual void report(const std::string& message, std::optional<bool> second = std::nullopt) = 0;
};

// Usage analytics: level starts and finishes ("map%d").
class Analytics {
  public:
    virtual ~Analytics() = default;
    virtual void startLevel(const std::string& name) = 0;
    virtual void finishLevel(const std::string& name) = 0;
};

// Everything the battle screen calls outside itself. Members carry the client's global names.
struct Context {
    UserModule* User = nullptr;
    ConfigTables* ConfigData = nullptr;
    ServerSwitches* ConfigServer = nullptr;
    CommandSender* commands = nullptr;
    LanguageTable* language = nullptr;
    RichTextMaker* richText = nullptr;
    GameShell* GameUI = nullptr;
    AlertService* AlertManager = nullptr;
    DialogService* DialogManager = nullptr;
    MessageService* MessageManager = nullptr;
    WidgetCommon* UICommon = nullptr;
    LookAndName* globalInfoAndFunc = nullptr;
    MapScreen* Map = nullptr;
    MainScreen* MainUI = nullptr;
    BagScreen* BagUI = nullptr;
    PvpScreen* PvpUI = nullptr;
    HeroCallModule* HeroCall = nullptr;
    ChatModule* UI_Chat = nullptr;
    StatisticsModule* UI_BattleStatistics = nullptr;
    BattleSetModule* UI_Dialog_BattleSet = nullptr;
    OfflineModule* UI_BattleOffline = nullptr;
    WorldBossMaskModule* UI_Dialog_WorldBossBattleMask = nullptr;
    Edition* edition = nullptr;
    ErrorReporter* errors = nullptr;
    Analytics* analytics = nullptr;

    // The global functions, called as the screen calls them.
    std::string ML(std::string_view key) const { return language->ML(key); }
    RichElement RTE(std::string text) const { return richText->RTE(std::move(text)); }
    RichElement RTE(std::string text, int size, engine::Color3 color) const {
        return richText->RTE(std::move(text), size, color);
    }
    void sendCommand(const std::string& name, ReplyFn onReply,
                     std::optional<json> params = std::nullopt, Action onNetError = {},
                     std::optional<bool> flag = std::nullopt) const {
        commands->sendCommand(name, std::move(onReply), std::move(params), std::move(onNetError),
                              flag);
    }
    bool isSkLa(const std::string& e, const std::string& lang) const {
        return edition->isSkLa(e, lang);
    }
    bool isSkin(const std::string& a, const std::string& b) const { return edition->isSkin(a, b); }

    // Throws std::logic_error naming the first collaborator left unset.
    void check() const;
};

}  // namespace client
