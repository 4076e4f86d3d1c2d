#pragma once
// Working collaborators for the command-line program and the tests. Each notes every call it
// gets in a shared CallLog (when it has one), so a run can print what happened and a test
// can check what was called, by whom and in which order.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "client/call_log.h"
#include "client/collaborators.h"

namespace client {

// Notes calls under one collaborator's name.
class Recorder {
  public:
    Recorder(CallLog* log, std::string who) : log_(log), who_(std::move(who)) {}
    void note(const std::string& what, json args = json::array()) const {
        if (log_) log_->add(who_, what, std::move(args));
    }
    // Whether a note of `what` is read; frequent notes ask before building their arguments.
    bool noting(std::string_view what) const { return log_ && log_->wants(who_, what); }
    // The same for a question asked at every call, its answer kept in `kept`.
    bool noting(CallLog::Asked& kept, std::string_view what) const {
        return log_ && log_->wants(kept, who_, what);
    }
    CallLog* log() const { return log_; }

  private:
    CallLog* log_;
    std::string who_;
};

json toJson(const RichElement& e);
json toJson(const std::vector<RichElement>& elements);

class StandardUser : public UserModule, public Recorder {
  public:
    explicit StandardUser(CallLog* log) : Recorder(log, "User") {}
    void showGuide(const std::string& type) override;
    void setGuide(const std::string& type) override;
    // Star levels 1 to 6 have colours and texts of their own; others take those of level 1.
    engine::Color3 starToColor(const json& star) override;
    std::string starToText(const json& star) override;
    // The record's `name`, else a name made of its `id`.
    std::string getEquipName(const json& equipment) override;
};

// Texts by key from a table; in key mode every key shows itself. A key without a text shows
// itself too, so a missing text is visible rather than blank.
class StandardLanguage : public LanguageTable, public Recorder {
  public:
    StandardLanguage(CallLog* log, const json& texts, bool showKeys = false)
        : Recorder(log, "ML"), showKeys_(showKeys) {
        setTexts(texts);
    }
    // The packaged table "cfg/language.json".
    static json packagedTexts();
    std::string ML(std::string_view key) override;
    void setShowKeys(bool on) { showKeys_ = on; }
    // Keeps the entries that are texts; a table that is no object has none.
    void setTexts(const json& texts);

  private:
    // By hash: the keys share long prefixes, which a search by order compares again and again.
    struct KeyHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view key) const noexcept {
            return std::hash<std::string_view>{}(key);
        }
    };
    std::unordered_map<std::string, std::string, KeyHash, std::equal_to<>> texts_;
    bool showKeys_;
    CallLog::Asked asked_;  // whether an ML call is noted
};

class StandardRichText : public RichTextMaker, public Recorder {
  public:
    explicit StandardRichText(CallLog* log) : Recorder(log, "RTE") {}
    RichElement RTE(std::string text) override;
    RichElement RTE(std::string text, int size, engine::Color3 color) override;

  private:
    CallLog::Asked asked_;  // whether an RTE call is noted
};

class StandardGameShell : public GameShell, public Recorder {
  public:
    explicit StandardGameShell(CallLog* log) : Recorder(log, "GameUI") {}
    void switchTo(const std::string& screen, std::optional<json> arg) override;
    void refreshUinfoDisplay() override;
    void loadUinfo() override;
    void addUserExp(double amount) override;
    void addUserCoin(double amount) override;
    void addUserJinghua(double amount) override;
    void doExitGame() override;

    std::string screen = "battle";
    double exp = 0, coin = 0, jinghua = 0;
    bool exited = false;
};

// Keeps the dialogs it shows, so a test or a run can press their buttons.
class StandardAlerts : public AlertService, public Recorder {
  public:
    struct Dialog {
        std::string kind;  // "ok" or "yesno"
        std::string title;
        std::vector<RichElement> content;
        Action action;
        std::optional<std::string> yesText;
    };
    explicit StandardAlerts(CallLog* log) : Recorder(log, "AlertManager") {}
    void ok(const std::string& title, const std::vector<RichElement>& content,
            Action onOk) override;
    void yesno(const std::string& title, const std::vector<RichElement>& content, Action onYes,
               std::optional<std::string> yesText) override;
    // Presses OK or yes of dialog i (from 0); throws std::out_of_range for no such dialog.
    void press(std::size_t i);

    std::vector<Dialog> dialogs;
};

class StandardDialogs : public DialogService, public Recorder {
  public:
    explicit StandardDialogs(CallLog* log) : Recorder(log, "DialogManager") {}
    void showDialog(const std::string& name) override { note("showDialog", {name}); }
};

class StandardMessages : public MessageService, public Recorder {
  public:
    explicit StandardMessages(CallLog* log) : Recorder(log, "MessageManager") {}
    void show(const std::string& text) override { note("show", {text}); }
};

class StandardWidgetCommon : public WidgetCommon, public Recorder {
  public:
    explicit StandardWidgetCommon(CallLog* log) : Recorder(log, "UICommon") {}
    void setVisible(engine::Node* widget, bool visible) override;
    engine::NodePtr createAnimation(const std::string& plist, const std::string& image,
                                    const std::string& frameFormat, int count, double rate,
                                    engine::Vec2 anchor) override;
};

// The look lookup of our packaged animation data: a player look is the file "zj" + job + sex
// letter with the name prefix job + "_" + sex letter + "_"; the other look is the file "gw" +
// the appearance's `m` (1 when absent) with the prefix "gw" + that number + "_".
class StandardLookAndName : public LookAndName, public Recorder {
  public:
    StandardLookAndName(CallLog* log, const ConfigTables* tables)
        : Recorder(log, "globalInfoAndFunc"), tables_(tables) {}
    void createPlayerAnim(const std::string& name) override;
    void createWeaponAnim(const std::string& name) override;
    void createShadowAnim(const std::string& name) override;
    void createEffectAnim(const std::string& name) override;
    std::string getPlayerAnimFile(const std::string& kind, const json& info) override;
    std::string getPlayerAnim(const std::string& kind, const json& info) override;
    // Below 100000 the number itself; then in units of 10^4 ("万") or 10^8 ("亿").
    std::string getMuchNum(double number) override;
    // The item's `name` in cfg_item, else "物品" + id.
    std::string getItemName(const json& id) override;

  private:
    void load(const std::string& what, const std::string& name);
    const ConfigTables* tables_;
    CallLog::Asked askedMuchNum_;  // whether a getMuchNum call is noted
};

class StandardMap : public MapScreen, public Recorder {
  public:
    explicit StandardMap(CallLog* log) : Recorder(log, "Map") {}
    void setTouchBossEvents(const json& id) override { note("setTouchBossEvents", {id}); }
};

class StandardMainUI : public MainScreen, public Recorder {
  public:
    explicit StandardMainUI(CallLog* log) : Recorder(log, "MainUI") {}
    void setBattleRate(const json& rate) override { note("setBattleRate", {rate}); }
    void battleFinish(double gold, double exp) override { note("battleFinish", {gold, exp}); }
};

class StandardBag : public BagScreen, public Recorder {
  public:
    explicit StandardBag(CallLog* log) : Recorder(log, "BagUI") {}
    void addEquipToBag(const json& equipment, bool flag) override;
    void reduceItem(std::int64_t itemId, double count) override;
    void addItem(std::int64_t itemId, double count) override;
    void setNeedRefresh() override { note("setNeedRefresh"); }
    void refreshUI() override { note("refreshUI"); }

    std::vector<json> equipment;
    std::map<std::int64_t, double> items;
};

class StandardPvp : public PvpScreen, public Recorder {
  public:
    explicit StandardPvp(CallLog* log) : Recorder(log, "PvpUI") {}
    void getPvp() override { note("getPvp"); }
};

class StandardHeroCall : public HeroCallModule, public Recorder {
  public:
    explicit StandardHeroCall(CallLog* log) : Recorder(log, "HeroCall") {}
    void updateHeroInfo(std::int64_t hero) override { note("updateHeroInfo", {hero}); }
};

class StandardChat : public ChatModule, public Recorder {
  public:
    explicit StandardChat(CallLog* log) : Recorder(log, "UI/Chat") {}
    std::shared_ptr<ChatComponent> new_() override;
};

class StandardStatistics : public StatisticsModule, public Recorder {
  public:
    explicit StandardStatistics(CallLog* log) : Recorder(log, "UI/BattleStatistics") {}
    std::shared_ptr<StatisticsPanel> create() override;
    std::shared_ptr<StatisticsPanel> last;  // the panel made last
};

class StandardOffline : public OfflineModule, public Recorder {
  public:
    explicit StandardOffline(CallLog* log) : Recorder(log, "UI/BattleOffline") {}
    void show(bool quick, const json& log, const json& boxs) override {
        note("show", {quick, log, boxs});
    }
};

class StandardWorldBossMask : public WorldBossMaskModule, public Recorder {
  public:
    explicit StandardWorldBossMask(CallLog* log) : Recorder(log, "UI/Dialog/WorldBossBattleMask") {}
    void close() override { note("close"); }
};

class StandardEdition : public Edition, public Recorder {
  public:
    StandardEdition(CallLog* log, std::string edition, std::string language)
        : Recorder(log, "edition"), edition(std::move(edition)), language(std::move(language)) {}
    bool isSkLa(const std::string& e, const std::string& lang) override;
    bool isSkin(const std::string& a, const std::string& b) override;

    std::string edition;
    std::string language;
};

class StandardErrors : public ErrorReporter, public Recorder {
  public:
    explicit StandardErrors(CallLog* log) : Recorder(log, "errors") {}
    void report(const std::string& message, std::optional<bool> second) override;
};

class StandardAnalytics : public Analytics, public Recorder {
  public:
    explicit StandardAnalytics(CallLog* log) : Recorder(log, "analytics") {}
    void startLevel(const std::string& name) override { note("startLevel", {name}); }
    void finishLevel(const std::string& name) override { note("finishLevel", {name}); }
};

// Holds one of each working collaborator, all noting into `log`, plus a command sender that
// the owner chooses. The tables start empty; loadPackagedTables fills them.
class StandardClient {
  public:
    StandardClient();
    StandardClient(const StandardClient&) = delete;
    StandardClient& operator=(const StandardClient&) = delete;

    // Tables and switches from the packaged "cfg/client_tables.json". Throws std::runtime_error
    // naming the file (base::JsonError with the line and column for text that breaks a rule of
    // the JSON reader, nesting past kMaxJsonDepth levels included); the tables and switches
    // then stay as they were.
    void loadPackagedTables();
    // The same from the file's text, read a row at a time (ConfigTables::loadText).
    void loadTablesText(std::string_view text, std::string_view source);
    // The same from a decoded document.
    void loadTables(json doc);
    void setSender(std::unique_ptr<CommandSender> sender) { sender_ = std::move(sender); }
    CommandSender* sender() const { return sender_.get(); }
    // The context handed to the screen; throws std::logic_error while no sender is set.
    Context context();

    CallLog log;
    StandardUser user{&log};
    ConfigTables config;
    ServerSwitches switches;
    StandardLanguage language{&log, json::object()};
    StandardRichText richText{&log};
    StandardGameShell gameUI{&log};
    StandardAlerts alerts{&log};
    StandardDialogs dialogs{&log};
    StandardMessages messages{&log};
    StandardWidgetCommon uiCommon{&log};
    StandardLookAndName looks{&log, &config};
    StandardMap map{&log};
    StandardMainUI mainUI{&log};
    StandardBag bag{&log};
    StandardPvp pvp{&log};
    StandardHeroCall heroCall{&log};
    StandardChat chat{&log};
    StandardStatistics statistics{&log};
    BattleSetModule battleSet;
    StandardOffline offline{&log};
    StandardWorldBossMask worldBossMask{&log};
    StandardEdition edition{&log, "orvel", "CN"};
    StandardErrors errors{&log};
    StandardAnalytics analytics{&log};

  private:
    std::unique_ptr<CommandSender> sender_;
};

}  // namespace client
