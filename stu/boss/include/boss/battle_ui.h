#pragma once
// The idle battle playback screen. One BattleUI exists at a time; its public fields are the
// screen's state and its methods the screen's operations. The operations are spread over
// several source files, one per concern (shell, cycle, ...).
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/collaborators.h"
#include "client/widgets.h"
#include "engine/armature.h"
#include "engine/director.h"
#include "engine/node.h"
#include "engine/widgets.h"

namespace boss {

using client::json;

// One role panel built from "ui/battle_player.json": named access to its widgets and the name
// caches of its animation layers (unset until a layer is first put).
struct RolePanel {
    std::shared_ptr<client::UiDelegate> ui;
    engine::WidgetPtr nativeUI;  // the panel's root
    std::optional<std::string> roleName, weaponName, shadowName, skillBgName;
};
using RolePanelPtr = std::shared_ptr<RolePanel>;

// The state kept for one unit of the battle on stage.
struct RoleRecord {
    std::string name;
    std::array<double, 2> hp{0, 0};             // maximum, current
    std::array<double, 2> mp{0, 0};             // maximum, current
    std::map<std::int64_t, std::int64_t> buff;  // buff id -> turns left
    engine::WidgetPtr img_icon;
    int side = 1;
    std::string icon_pathfile;
    std::string icon_path;
    bool isUser = false;
    std::shared_ptr<engine::LoadingBar> bar_hp;
    std::shared_ptr<engine::Text> text_hp;
    engine::WidgetPtr pnl_buff;
    engine::WidgetPtr img_face;
    std::shared_ptr<engine::LoadingBar> Bar_before_hp;
};
using RoleRecordPtr = std::shared_ptr<RoleRecord>;

// A buff line waiting to be shown.
struct BuffUpdate {
    RoleRecordPtr buffAttacter;
    int buffAttid = 0;
    std::string buffArr3;  // buff id, as read
    std::string buffArr4;  // turns left, as read
};

// Runs fn under error protection: an error it raises is caught and its message handed to
// onError (after the catch). Gives true when fn raised nothing.
bool runProtected(const std::function<void()>& fn,
                  const std::function<void(const std::string& message)>& onError);

class BattleUI {
  public:
    // Loading the screen's module: reads the window size and runs init. Throws
    // std::logic_error while another BattleUI exists, or when the context lacks a part.
    explicit BattleUI(client::Context context);
    ~BattleUI();
    BattleUI(const BattleUI&) = delete;
    BattleUI& operator=(const BattleUI&) = delete;

    // ---- Module-level values ----
    const double W;                  // window width, read once
    const double H;                  // window height, read once
    std::string lastAnnouncedSkill;  // the name of the skill last announced

    // ---- State fields, in the order init sets them ----
    std::shared_ptr<client::UiDelegate> ui;
    engine::WidgetPtr nativeUI;
    std::string battleState;
    json BattleData;
    json BattleLog = json::array();
    int turnCount = 0;
    double battleMaxTime = 0;
    std::array<double, 2> mpCostTurn{0, 0};
    int playCount = 0;
    std::map<int, std::map<int, RoleRecordPtr>> roleListNew;  // side -> slot -> record
    std::shared_ptr<engine::RichText> richtext;
    std::vector<std::shared_ptr<engine::RichText>> richtextlist;
    RolePanelPtr ui_player, ui_hire, ui_enemy1, ui_enemy2, ui_enemy3;
    engine::NodePtr nextBattle;
    int nextBattleCount = 0;
    json nextUserBattle;  // null: nothing queued
    std::shared_ptr<client::StatisticsPanel> battleStatisticsUI;
    json battleStatisticsData;        // null: none known
    engine::TimerId battleTimer = 0;  // 0: not running
    int waitCount = 0;
    std::shared_ptr<engine::RichText> waitRichText;
    bool adjustRichTextFlag = true;
    bool inChatMode = false;
    std::shared_ptr<client::ChatComponent> chatUI;
    std::function<void()> onShowBattleTips;
    std::shared_ptr<engine::Button> btn_fightBoss, btn_PKcoin, btn_digMine;
    double daBate = 1.2;
    std::optional<double> img_X, img_Y;
    double c_X;
    double playerPosX = 200, playerPosY = 300;
    double enemyPosX = 450, enemyPosY = 450;
    double playerDisX = 100, playerDisY = 100;
    bool isOver = true;
    bool isRuning = false;
    std::vector<BuffUpdate> buffOfBat;
    std::array<std::string, 2> sexArr{"m", "w"};
    json skillCfg = json::object();
    int fightState = 0;

    // ---- Fields that init leaves alone ----
    RolePanelPtr ui_hire3;
    std::map<int, std::shared_ptr<engine::Sprite>> img_bg;  // map tile k, from 1
    double startPosX = 0, startPosY = 0, moveX = 0, moveY = 0;
    int mapNum = 0;

    // ---- Shell ----
    void init();
    // Builds the screen once and gives back `ui`. A packaged layout or skill configuration
    // that cannot be read throws, and the screen stays unbuilt.
    std::shared_ptr<client::UiDelegate> create();
    void onShow();
    void showLog(const std::string& type);
    void switchChatMode(bool isChatMode);
    void showNewChatMessage();
    void changeMap(const json& mapid);
    void changeMapMove(const std::string& name);
    void moveAnim();
    void setGuideIcon(const std::string& type);
    void removeGuideIcon(const std::string& type);
    bool checkGuideIcon(const std::string& type);
    void fightButtonState(bool state, const engine::NodePtr& node);
    void stopAndExit();
    void resetHz();

    // ---- Cycle ----
    // The tick of the battle timer.
    void onBattleTimer();
    // The running pose of the main character during a rest.
    void doRestPlayAnim();
    // The rest that follows an error caught in a tick or a reply.
    void failureRest();

    // ---- Role panels ----
    // Tags of the animation layers: body, weapon and shadow and aura on the panel's
    // `img_icon`, the skill effect on its `skill_icon`.
    static constexpr int kBodyTag = 1, kWeaponTag = 2, kShadowTag = 3, kSkillTag = 4, kAuraTag = 5;
    using ArmaturePtr = std::shared_ptr<engine::Armature>;
    // Put or reuse a cached layer of `roleUI` and play `animNmae` on it: once for a loop flag
    // of 0, with the movement's own loop setting otherwise. addRole also shows the panel and
    // places it at `pos` when given; the others ignore `pos`. Each gives back the layer.
    ArmaturePtr addRole(const std::string& roleName, const std::string& animNmae,
                        const RolePanelPtr& roleUI, int isLoop,
                        std::optional<engine::Vec2> pos = std::nullopt);
    ArmaturePtr addWeapon(const std::string& weaponName, const std::string& animNmae,
                          const RolePanelPtr& roleUI, int isLoop,
                          std::optional<engine::Vec2> pos = std::nullopt);
    ArmaturePtr addShadow(const std::string& shadowName, const std::string& animNmae,
                          const RolePanelPtr& roleUI, int isLoop,
                          std::optional<engine::Vec2> pos = std::nullopt);
    ArmaturePtr addSkillBg(const std::string& skillBgName, const std::string& animNmae,
                           const RolePanelPtr& roleUI, int isLoop,
                           std::optional<engine::Vec2> pos = std::nullopt);
    // Replaces the skill effect of `roleUI` with a new one playing `animNmae`.
    ArmaturePtr addSkill(const std::string& skillName, const std::string& animNmae,
                         const RolePanelPtr& roleUI, int isLoop,
                         std::optional<engine::Vec2> pos = std::nullopt);
    // The layer with that tag on a panel, or on a layer holder; nullptr when it is not there.
    static ArmaturePtr roleLayer(const RolePanelPtr& panel, int tag);
    static ArmaturePtr roleLayer(const engine::NodePtr& holder, int tag);
    // Health of a role record: bar, flash bar, text and death mark.
    void updateRoleUI(const RoleRecordPtr& role);
    // Floats the damage number of one hit over `hpbar` for 2 s; nullptr when the type and
    // amount show none.
    std::shared_ptr<engine::TextBMFont> showDamageTips(const engine::WidgetPtr& hpbar,
                                                       double damage, int type);
    // Type 1: the death mark; any other: the unit's image shows again.
    void setDeath(const RoleRecordPtr& role, int type);
    // The formation, by the length of the own team list and the number of enemies.
    void setMyTeamPos(const json& myinfo);
    void setMyTeamPos(std::size_t n);
    void setEnemyTeamPos(std::size_t num);
    // The role panel of an actor id, or nullptr for an id that names none.
    RolePanelPtr getRoleUIByRoleAttid(double attid) const;
    // The same; throws record::RecordError for an id that names no panel or before create.
    RolePanelPtr roleUIOf(double attid) const;
    // The role record of an actor id in `roleListNew`; throws record::RecordError for an id
    // that names no unit or a unit without a record in the battle on stage.
    RoleRecordPtr roleRecordOf(double attid) const;
    // The scale of that panel's root, or 1 when the id has no panel.
    double getRoleUIScale(double attid) const;
    // The main character of a rest in the player's own look: pose "run" or "stand".
    void showOwnPose(const std::string& pose);

    // ---- Battle report ----
    // Writes one line of the elements and a line break, then scrolls. nullptr before create.
    std::shared_ptr<engine::RichText> appendText(const std::vector<client::RichElement>& elements);
    // A new empty line below the newest one, now `richtext`. nullptr before create.
    std::shared_ptr<engine::RichText> addRichText();
    // Scrolls the report so that the newest line ends on its bottom edge, dropping the lines
    // that stand well above its top edge.
    void adjustRichText();

    // The one BattleUI, or nullptr.
    static BattleUI* current() { return current_; }

    client::Context c;  // the collaborators

  private:
    // The steps of create.
    void build();
    // Runs one tick; an error goes to the error reporter, then the failure rest follows.
    void protectedTick();
    void buildSideButtons();
    void onStarsReply(const json& reply);
    void toggleStatistics();
    enum class GuideOp { Set, Remove, Check };
    engine::WidgetPtr guideTarget(const std::string& type, GuideOp op) const;
    engine::WidgetPtr widget(const std::string& name) const;
    // Wraps an action of this build's widgets: it does nothing once the screen is shut down
    // (its widgets may outlive it) or built anew.
    client::Action live(client::Action action);

    std::uint64_t build_ = 0;  // raised by every create
    // Expires with the screen: callbacks that may come later (widgets, replies, actions on
    // nodes that outlive the screen) hold it weakly and do nothing once it is gone.
    std::shared_ptr<char> alive_ = std::make_shared<char>(0);
    static inline BattleUI* current_ = nullptr;
};

}  // namespace boss
