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
#include <string_view>
#include <vector>

#include "boss/battle_record.h"
#include "client/call_log.h"
#include "client/collaborators.h"
#include "client/widgets.h"
#include "engine/armature.h"
#include "engine/director.h"
#include "engine/node.h"
#include "engine/widgets.h"

namespace boss {

using client::json;

struct FightKind;

// One role panel built from "ui/battle_player.json": named access to its widgets and the name
// caches of its animation layers (unset until a layer is first put).
struct RolePanel {
    std::string name;  // "ui_player", "ui_hire", "ui_hire3", "ui_enemy1" ...
    std::shared_ptr<client::UiDelegate> ui;
    engine::WidgetPtr nativeUI;  // the panel's root
    std::optional<std::string> roleName, weaponName, shadowName, skillBgName;
    // The holders of the layers and the effect, asked for at every pose and hit: each kept
    // serves one name.
    engine::KeptSearch icon, effects;
    // `ui->find(name)` through `kept`.
    engine::WidgetPtr find(engine::KeptSearch& kept, const std::string& name);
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
    // The panel the unit stands on; the choreography uses it rather than the panel of the
    // actor id, so a hero card standing second in a team of two still plays on its own panel.
    std::shared_ptr<RolePanel> panel;
};
using RoleRecordPtr = std::shared_ptr<RoleRecord>;

// A buff line waiting to be shown.
struct BuffUpdate {
    RoleRecordPtr buffAttacter;
    int buffAttid = 0;
    std::int64_t buffId = 0;     // as updateBuff reads it
    std::int64_t turnsLeft = 0;  // the same
};

// Runs fn under error protection: an error it raises is caught and its message handed to
// onError (after the catch). Gives true when fn raised nothing.
bool runProtected(const std::function<void()>& fn,
                  const std::function<void(const std::string& message)>& onError);

// The screen's state fields with their starting values, in the order init sets them: the one
// place that holds them. init gives every one of them back by assigning a fresh set.
struct BattleUIFields {
    explicit BattleUIFields(double windowWidth) : c_X(windowWidth) {}

    std::shared_ptr<client::UiDelegate> ui;
    engine::WidgetPtr nativeUI;
    std::string battleState;
    json BattleData;                 // the last reply; a fight's log is kept in BattleLog only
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
    double c_X;  // the window width
    double playerPosX = 200, playerPosY = 300;
    double enemyPosX = 450, enemyPosY = 450;
    double playerDisX = 100, playerDisY = 100;
    bool isOver = true;
    bool isRuning = false;
    std::vector<BuffUpdate> buffOfBat;
    std::array<std::string, 2> sexArr{"m", "w"};
    json skillCfg = json::object();
    int fightState = 0;

    // Sequencer and attack trackers.
    int turnCountTotal = 0;
    int roleCount = 1;
    int actCount = 1;
    std::vector<record::ActionLine> aoeList;
    bool isAoe = false;
    bool AOEover = false;
    bool nextBuff = false;
    int wtme = 0;
    int ActionType_atta = 0;
    int ActionType_skill = 0;
};

class BattleUI : public BattleUIFields {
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

    // ---- State fields: those of BattleUIFields ----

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
    // Starts the next fight when the cycle is idle (battleState "").
    void startNextBattle();
    // Queue one special fight, replacing what was queued; each shows its announcement.
    void addPvpBattle(const json& v);
    void addPvp53Battle(const json& v);
    void addPkBoss(const json& mapid);
    void addPkJYBoss(const json& mapid);
    void addPvt(const json& bossid, const std::string& name);
    void addPva(const json& layer, const std::string& name);
    void addPvz(const json& heroid);
    // The three interrupts; each acts 0.1 s after the call.
    void onDeviceActive();
    void onNextFightAtOnce();
    void onNextWBFightAtOnce(const json& params, const std::string& type);
    // The tick of the battle timer.
    void onBattleTimer();
    void onRestAndFightTimer(int n);
    void showFightTime(int n);
    void showNextBattleWith(int n);
    // The running pose of the main character during a rest.
    void doRestPlayAnim();
    // Starts a rest of `time` seconds with its wait line.
    void doRestAndFight(int time, const std::string& message);
    // The rest chosen after a battle played to its end.
    void restAfterBattle();
    // The longest rest: a guard against absurd planned lengths, far beyond any real fight.
    static constexpr int kLongestRest = 3600;
    // A battle reply, handled under error protection; _BattleHandler is the handling itself.
    // A reply handed over goes on stage without a copy of its log.
    void BattleHandler(const json& reply);
    void BattleHandler(json&& reply);
    // `movable`, when given, is the reply itself, which the handling may take its log from.
    void _BattleHandler(const json& reply, json* movable = nullptr);
    // The rest that follows an error caught in a tick, a reply or a step: it ends the
    // playback without a finish.
    void failureRest();
    // The rest after a reply whose record left the cycle waiting for nothing.
    void restAfterOddRecord();
    void showBattleTips(bool flag);
    // Changes battleState, noting each change in the trace.
    void setBattleState(std::string_view state);
    // The values of battleState: no fight under way, a fight request awaited, a battle on
    // stage, a rest counting down.
    static constexpr std::string_view kIdle = "", kAwaiting = "req", kPlaying = "playing",
                                      kResting = "rest";

    // ---- Sequencer ----
    // Puts the log on stage and runs its first step; a log handed over is kept without a copy.
    void analyseBattleData(const json& log);
    void analyseBattleData(json&& log);
    // One step of the playback.
    void onBattleTurnTimer();

    // ---- Role set-up, buffs and health ----
    RoleRecordPtr setRole(int side, int slot, const RolePanelPtr& panel, const json& info,
                          bool isUser);
    // Also notes the member's animation file and name prefix on `info`.
    void showEnemy(json& info, int i, std::vector<client::RichElement>& elements);
    void changeBuff(const std::vector<BuffUpdate>& updates);
    // Changes a holder's buffs by one update and draws its buff panel again.
    void updateBuff(const RoleRecordPtr& role, int side, const std::string& buffId,
                    const std::string& turnsLeft);
    void updateDefenderBloodBar(const RoleRecordPtr& target, double targetId, double amount,
                                int type, const RoleRecordPtr& actor, double actorId,
                                const RolePanelPtr& targetPanel);
    // Brings a panel back to a clean start: no pending moves, blinks or fades, bars full,
    // the unit's image shown, no listener of an earlier battle on its layers.
    void resetRolePanel(const RolePanelPtr& panel);

    // ---- Choreography and report line ----
    void onPlayAction(const json& entry, const record::ActionLine& line);
    // The skill entry of a skill id: its own, the one of its range key, else "11".
    const json& skillEntry(double skillId) const;
    std::string labelText(const record::ActionLine& line);
    // The report line of an action, empty for a kind that has none.
    std::vector<client::RichElement> reportLine(const record::ActionLine& line, int turn,
                                                const RoleRecordPtr& actor,
                                                const RoleRecordPtr& target);
    // Seconds the flying effect takes from the attacker to the target.
    static constexpr double kFlightTime = 0.3;

    // ---- Finish ----
    void BattleFinish();
    // The delayed follow-up of a handed-over fight of that kind.
    void followUp(const FightKind& kind);

    // ---- Quick battle ----
    void quickBattle();
    void quickBattleSuccess(const json& reply);
    static int quickBattlePrice(double used);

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
    // Puts a layer that the panel can do without: one the animation data cannot show (an
    // unknown weapon or job) is reported and the panel left as it was, and the cycle goes on.
    // Gives true when the layer was put.
    bool putOrReport(const std::function<void()>& put);

    // ---- Battle report ----
    // Writes one line of the elements (their texts taken over) and a line break, then
    // scrolls. nullptr before create.
    std::shared_ptr<engine::RichText> appendText(std::vector<client::RichElement> elements);
    // A new empty line below the newest one, now `richtext`. nullptr before create.
    std::shared_ptr<engine::RichText> addRichText();
    // Scrolls the report so that the newest line ends on its bottom edge, dropping the lines
    // that stand well above its top edge.
    void adjustRichText();

    // The one BattleUI, or nullptr.
    static BattleUI* current() { return current_; }

    client::Context c;  // the collaborators
    // When set, the screen notes what it shows (state changes, report lines, counters,
    // labels, animations) here under "screen", beside the collaborators' calls.
    client::CallLog* trace = nullptr;
    // Plays a movement on one of a panel's layers, noting it in the trace (`noted`: whether
    // the trace reads such notes, when the caller asked already).
    void playOn(const RolePanelPtr& panel, const char* layer, engine::Armature& armature,
                const std::string& movement, int loop, std::optional<bool> noted = {});
    // A panel's body and weapon layers (those there) play `name`, its shadow `shadow`: once for
    // loop 0, each with its own loop setting for -1.
    void playPose(const RolePanelPtr& panel, const std::string& name, const std::string& shadow,
                  int loop);
    // True while a playback is on stage; its serial.
    std::uint64_t playbackSerial() const { return playback_; }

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

    // A one-shot call of the playback now on stage: it does nothing once that playback has
    // ended, and an error inside it takes the failure path instead of leaving the clock.
    template <class F>
    engine::TimerId playbackLater(double delay, F fn) {
        return engine::Director::instance().performWithDelay(delay, playbackGuard(std::move(fn)));
    }
    // The same guard for a callback (an action's, an animation's). The callback is held in the
    // guard itself, not in a function object of its own.
    template <class F>
    std::function<void()> playbackGuard(F fn) {
        return [this, alive = std::weak_ptr<char>(alive_), serial = playback_, fn = std::move(fn)] {
            if (alive.expired() || !playbackCurrent(serial)) return;
            runPlayback([&fn] { fn(); });
        };
    }
    // Runs a step of the playback under the error protection of playbackGuard.
    void runPlayback(const std::function<void()>& fn);
    // A one-shot call of this build of the screen under the same error protection.
    engine::TimerId screenLater(double delay, std::function<void()> fn);
    // A one-shot call that runs while this BattleUI lives, whatever the cycle or the screen do
    // meanwhile (a shutdown, a rebuild); an error inside it is reported and touches nothing
    // else.
    engine::TimerId independentLater(double delay, std::function<void()> fn);
    // What an error inside the playback or the cycle leads to: toast, failure rest, report.
    void failurePath(const std::string& message, bool toast = true);
    void endPlayback() { ++playback_; }
    bool playbackCurrent(std::uint64_t serial) const {
        return serial == playback_ && battleState == kPlaying;
    }
    void sendFight(const FightKind& kind, json params);
    // analyseBattleData; `movable`, when given, is the log itself, kept without a copy.
    void putOnStage(const json& log, json* movable);
    void note(const std::string& what, json args) const;
    // Whether the trace reads notes of `what`; frequent notes ask before building them.
    bool noting(std::string_view what) const { return trace && trace->wants("screen", what); }
    // The same for the questions of every play, line and label, their answers kept.
    bool noting(client::CallLog::Asked& kept, std::string_view what) {
        return trace && trace->wants(kept, "screen", what);
    }
    client::CallLog::Asked notedAnim_, notedLine_, notedLabel_;
    void finishNow();
    void noteLine(const std::shared_ptr<engine::RichText>& line);
    std::vector<client::LineElement> lineElements_;  // noteLine's room, kept from line to line
    // The finish, in three parts: what it reads of the battle on stage (every amount checked,
    // so a malformed one throws before anything is given), the finish line built from that,
    // and the rewards applied.
    struct Finished;
    Finished readFinish(const record::BattleLog& log) const;
    std::vector<client::RichElement> finishLine(const Finished& f);
    void applyRewards(const Finished& f);
    // The name of an item: its cfg_item row's, else the look functions'.
    std::string itemName(double id) const;
    // The two parts of updateBuff: the holder's buffs changed, its panel drawn.
    static void setBuff(RoleRecord& role, std::int64_t buffId, std::int64_t turnsLeft);
    void drawBuffs(const RoleRecord& role, int side);
    struct Attack;
    void skillFunc(const std::shared_ptr<Attack>& a);
    void attackStarter(const std::shared_ptr<Attack>& a);
    // A start or hit effect (the skill entry's numbers of its file and animation) played once
    // on the attacker's effect layer at `at`; its end sets ActionType_skill to `stage` and runs
    // the step function.
    void playEffectOnce(const std::shared_ptr<Attack>& a, double file, double anim,
                        engine::Vec2 at, int stage);
    // Shows the announcement label with that text.
    void announce(const std::string& text);
    // `mname` of a map's row, "" for a map without one.
    std::string mapName(const json& mapid) const;
    void hitStage(const std::shared_ptr<Attack>& a);
    void setTargetHooks(const std::shared_ptr<Attack>& a);
    void showLabel(const RolePanelPtr& actorPanel, const std::string& text);
    bool attackCurrent(const std::shared_ptr<Attack>& a) const;
    RolePanelPtr panelOf(const RoleRecordPtr& role, double attid) const;

    std::shared_ptr<Attack> attack_;    // the attack being played
    int actionTurn_ = 1;                // the turn of the lines of the action being played
    // The lines of a group that a buff line without group number cut short, for the next step:
    // whether the group goes on after that buff line, and their turn.
    std::vector<record::ActionLine> heldGroup_;
    bool heldGroupGoesOn_ = false;
    int heldGroupTurn_ = 1;
    // A step reads its line and looks at the entry's next one, which the next step reads
    // again: the last line read is kept with its text (what it is read from alone).
    record::ActionLine readLine(const json& value);
    std::string lastLineText_;
    std::optional<record::ActionLine> lastLine_;
    std::uint64_t playback_ = 0;        // raised by every set-up and by the end of a playback
    std::uint64_t battleNumber_ = 0;    // raised by every set-up; the finish notes it
    std::uint64_t requestNumber_ = 0;   // the fight request last sent
    std::uint64_t build_ = 0;  // raised by every create
    // Expires with the screen: callbacks that may come later (widgets, replies, actions on
    // nodes that outlive the screen) hold it weakly and do nothing once it is gone.
    std::shared_ptr<char> alive_ = std::make_shared<char>(0);
    static inline BattleUI* current_ = nullptr;
};

}  // namespace boss
