/*
 * Implements the services a Context points to, such as texts, dialogs, looks and the bag, with
 * plain state in place of real screens. A typical method records its call through note and then
 * changes a field, so a caller can inspect both the log and the state. StandardClient owns the
 * whole set, fills the config tables and switches, and context() collects the addresses. A sender
 * has to be set before context() is called, and the client must outlive the Context it gives out.
 */
#include "client/standard.h"

#include <fmt/format.h>

#include <cmath>
#include <stdexcept>

#include "client/json_depth.h"
#include "engine/armature.h"
#include "engine/resources.h"

namespace client {

json toJson(const RichElement& e) {
    return json{{"text", e.text}, {"size", e.size}, {"color", {e.color.r, e.color.g, e.color.b}}};
}

// Starts from an explicit array, so an empty list is logged as [] and not as null.
json toJson(const std::vector<RichElement>& elements) {
    json out = json::array();
    for (const auto& e : elements) out.push_back(toJson(e));
    return out;
}

// ---- User ----

namespace {
struct StarLook {
    engine::Color3 color;
    const char* text;
};
// Star levels 1 to 6: white, green, blue, purple, orange, red.
constexpr StarLook kStars[] = {
    {{255, 255, 255}, "白色"}, {{0, 255, 0}, "绿色"},   {{0, 102, 255}, "蓝色"},
    {{153, 0, 255}, "紫色"},   {{255, 128, 0}, "橙色"}, {{255, 0, 0}, "红色"},
};
// Maps a star to a table entry with level 1 as the fallback. A star of 2 takes index 1, green; 0,
// 7 and null take index 0, white.
const StarLook& starLook(const json& star) {
    auto s = toint(star);
    return kStars[(s >= 1 && s <= 6) ? s - 1 : 0];
}
}  // namespace

void StandardUser::showGuide(const std::string& type) {
    note("showGuide", {type});
}
void StandardUser::setGuide(const std::string& type) {
    note("setGuide", {type});
}

engine::Color3 StandardUser::starToColor(const json& star) {
    note("starToColor", {star});
    return starLook(star).color;
}

std::string StandardUser::starToText(const json& star) {
    note("starToText", {star});
    return starLook(star).text;
}

// Without a name of type text, the id is used: {"id": "7"} gives 装备7. A missing id reads as null,
// which tonum turns into 0, so the result is 装备0.
std::string StandardUser::getEquipName(const json& equipment) {
    note("getEquipName", {equipment});
    const json& name = field(equipment, "name");
    if (name.is_string()) return name.get<std::string>();
    return "装备" + numText(tonum(field(equipment, "id")));
}

// ---- ML ----

json StandardLanguage::packagedTexts() {
    return engine::Resources::instance().readJson("cfg/language.json");
}

// Replaces the whole table and does not merge. Anything but an object leaves it empty, and entries
// that are not text are skipped; ML then answers with the key for them.
void StandardLanguage::setTexts(const json& texts) {
    texts_.clear();
    if (!texts.is_object()) return;
    for (auto it = texts.begin(); it != texts.end(); ++it) {
        if (it->is_string()) texts_.emplace(it.key(), it->get<std::string>());
    }
}

std::string StandardLanguage::ML(std::string_view key) {
    // asked_ keeps the log's answer about this call between uses, which spares the check and the
    // argument list on a path that runs for each text.
    if (noting(asked_, "ML")) note("ML", {key});
    // Tested before the lookup, so keys that do have a text are shown as keys too.
    if (showKeys_) return std::string(key);
    const auto it = texts_.find(key);
    return it != texts_.end() ? it->second : std::string(key);
}

// ---- RTE ----

RichElement StandardRichText::RTE(std::string text) {
    // Has to come before the move: afterwards text no longer holds what was asked for.
    if (noting(asked_, "RTE")) note("RTE", {text});
    return RichElement{std::move(text), kDefaultSize, kDefaultColor};
}

RichElement StandardRichText::RTE(std::string text, int size, engine::Color3 color) {
    if (noting(asked_, "RTE")) note("RTE", {text, size, {color.r, color.g, color.b}});
    return RichElement{std::move(text), size, color};
}

// ---- GameUI ----

void StandardGameShell::switchTo(const std::string& s, std::optional<json> arg) {
    note("switchTo", arg ? json{s, *arg} : json{s});
    screen = s;
}
void StandardGameShell::refreshUinfoDisplay() {
    note("mainHeader.refreshUinfoDisplay");
}
void StandardGameShell::loadUinfo() {
    note("loadUinfo");
}
void StandardGameShell::addUserExp(double amount) {
    note("addUserExp", {amount});
    exp += amount;
}
void StandardGameShell::addUserCoin(double amount) {
    note("addUserCoin", {amount});
    coin += amount;
}
void StandardGameShell::addUserJinghua(double amount) {
    note("addUserJinghua", {amount});
    jinghua += amount;
}
void StandardGameShell::doExitGame() {
    note("doExitGame");
    exited = true;
}

// ---- AlertManager ----

void StandardAlerts::ok(const std::string& title, const std::vector<RichElement>& content,
                        Action onOk) {
    // A callback cannot be logged, so the entry records whether one was given. It is written
    // before onOk is moved into the dialog.
    note("ok", {title, toJson(content), static_cast<bool>(onOk)});
    dialogs.push_back(Dialog{"ok", title, content, std::move(onOk), std::nullopt});
}

void StandardAlerts::yesno(const std::string& title, const std::vector<RichElement>& content,
                           Action onYes, std::optional<std::string> yesText) {
    note("yesno", {title, toJson(content), yesText ? json(*yesText) : json()});
    dialogs.push_back(Dialog{"yesno", title, content, std::move(onYes), std::move(yesText)});
}

// Runs the action of a dialog picked by its position in opening order. The dialog stays in the
// list, so later indices do not shift and it can be pressed again. A bad index throws before
// anything is logged.
void StandardAlerts::press(std::size_t i) {
    if (i >= dialogs.size()) throw std::out_of_range(fmt::format("no dialog {}", i));
    note("press", {i});
    // Copied, because the action may open another dialog and so grow the list that holds it.
    Action a = dialogs[i].action;
    if (a) a();
}

// ---- UICommon ----

void StandardWidgetCommon::setVisible(engine::Node* widget, bool visible) {
    // A null widget is logged under an empty name and is otherwise ignored.
    note("setVisible", {widget ? widget->name() : std::string(), visible});
    if (widget) widget->setVisible(visible);
}

engine::NodePtr StandardWidgetCommon::createAnimation(const std::string& plist,
                                                      const std::string& image,
                                                      const std::string& frameFormat, int count,
                                                      double rate, engine::Vec2 anchor) {
    note("createAnimation", {plist, image, frameFormat, count, rate, {anchor.x, anchor.y}});
    auto node = engine::FrameAnimation::create(plist, image, frameFormat, count, rate);
    node->setAnchorPoint(anchor);
    return node;
}

// ---- globalInfoAndFunc ----

void StandardLookAndName::load(const std::string& what, const std::string& name) {
    if (noting(what)) note(what, {name});
    engine::ArmatureDataManager::instance().load(name);
}
void StandardLookAndName::createPlayerAnim(const std::string& n) {
    load("createPlayerAnim", n);
}
void StandardLookAndName::createWeaponAnim(const std::string& n) {
    load("createWeaponAnim", n);
}
void StandardLookAndName::createShadowAnim(const std::string& n) {
    load("createShadowAnim", n);
}
void StandardLookAndName::createEffectAnim(const std::string& n) {
    load("createEffectAnim", n);
}

namespace {
struct Look {
    std::string file;
    std::string prefix;
};
// Jobs 1 to 3 and sexes 1 and 2 have player looks; other values take job 1 and sex 1.
Look lookOf(const std::string& kind, const json& info) {
    // The job gives the number and the sex the letter: job 2 with sex 2 makes file zj2w and prefix
    // 2_w_. Missing fields read as 0, which the two checks turn into job 1 and "m", so an empty
    // info gives zj1m.
    if (kind == "user") {
        auto job = toint(field(info, "job"));
        if (job < 1 || job > 3) job = 1;
        const char* sex = toint(field(info, "sex")) == 2 ? "w" : "m";
        return {fmt::format("zj{}{}", job, sex), fmt::format("{}_{}_", job, sex)};
    }
    // Nested field calls are fine without hz: the inner one gives null, the outer one null again,
    // and toint makes that 0, which becomes 1.
    auto m = toint(field(field(info, "hz"), "m"));
    if (m < 1 || m > 2) m = 1;
    return {fmt::format("gw{}", m), fmt::format("gw{}_", m)};
}
}  // namespace

// File and prefix both come from lookOf, so the two getters agree for the same kind and info.
// Change the mapping there and not in one getter.
std::string StandardLookAndName::getPlayerAnimFile(const std::string& kind, const json& info) {
    if (noting("getPlayerAnimFile")) note("getPlayerAnimFile", {kind, info});
    return lookOf(kind, info).file;
}

std::string StandardLookAndName::getPlayerAnim(const std::string& kind, const json& info) {
    if (noting("getPlayerAnim")) note("getPlayerAnim", {kind, info});
    return lookOf(kind, info).prefix;
}

// Shortens large numbers to one decimal and a unit. 123456 is divided by 1e4 to 12.3456, cut to
// 12.3 and printed as 12.3万; 350000000 goes through 1e8 and becomes 3.5亿.
std::string StandardLookAndName::getMuchNum(double number) {
    if (noting(askedMuchNum_, "getMuchNum")) note("getMuchNum", {number});
    auto shortText = [](double v, const char* unit) {
        // floor cuts where formatting alone would round: 99999999 stays 9999.9万 and does not turn
        // into 10000万.
        std::string t = fmt::format("{:.1f}", std::floor(v * 10) / 10);
        // Drops an empty decimal, so 200000 reads 20万 and not 20.0万.
        if (t.size() > 2 && t.compare(t.size() - 2, 2, ".0") == 0) t.resize(t.size() - 2);
        return t + unit;
    };
    // The sign is put aside so that floor cuts towards zero on both sides: -123456 gives -12.3万,
    // where flooring the negative would give -12.4万.
    double a = std::fabs(number);
    // Smaller values print in full, fraction included: 99999.5 stays 99999.5.
    if (a < 100000) return numText(number);
    std::string sign = number < 0 ? "-" : "";
    if (a < 1e8) return sign + shortText(a / 1e4, "万");
    return sign + shortText(a / 1e8, "亿");
}

std::string StandardLookAndName::getItemName(const json& id) {
    note("getItemName", {id});
    // No tables, no row for the id and a name that is not text all fall through to the name made
    // from the id.
    if (tables_) {
        if (const json* row = ConfigTables::row(tables_->cfg_item, toint(id))) {
            const json& name = field(*row, "name");
            if (name.is_string()) return name.get<std::string>();
        }
    }
    return "物品" + numText(tonum(id));
}

// ---- BagUI ----

void StandardBag::addEquipToBag(const json& e, bool flag) {
    note("addEquipToBag", {e, flag});
    equipment.push_back(e);
}
void StandardBag::reduceItem(std::int64_t itemId, double count) {
    note("reduceItem", {itemId, count});
    // A missing entry starts at 0, so the count is the running balance of the calls made.
    items[itemId] -= count;
}
void StandardBag::addItem(std::int64_t itemId, double count) {
    note("addItem", {itemId, count});
    items[itemId] += count;
}

// ---- modules by path ----

namespace {
// Has no screen of its own: each call is recorded under UI/Chat, which lets a log reader follow
// when the chat was opened and left.
class Chat : public ChatComponent, public Recorder {
  public:
    explicit Chat(CallLog* log) : Recorder(log, "UI/Chat") {}
    void init() override { note("init"); }
    void enterChat() override { note("enterChat"); }
    void exitChat() override { note("exitChat"); }
    void close() override { note("close"); }
};

class Statistics : public StatisticsPanel, public Recorder {
  public:
    explicit Statistics(CallLog* log) : Recorder(log, "UI/BattleStatistics") {
        // root_ exists already, as default member initializers run before the constructor body.
        root_->setName("battle_statistics");
    }
    // The same widget for the life of the panel, so a caller may attach it once and ask again
    // later.
    engine::WidgetPtr nativeUI() override { return root_; }
    void setBattleStaticData(const json& stat) override { note("setBattleStaticData", {stat}); }

  private:
    engine::WidgetPtr root_ = engine::Layout::create();
};
}  // namespace

std::shared_ptr<ChatComponent> StandardChat::new_() {
    note("new");
    return std::make_shared<Chat>(log());
}

std::shared_ptr<StatisticsPanel> StandardStatistics::create() {
    note("create");
    // last shares ownership of the newest panel, which stays reachable after the caller drops its
    // own pointer; the next create replaces it.
    last = std::make_shared<Statistics>(log());
    return last;
}

// ---- edition, errors ----

bool StandardEdition::isSkLa(const std::string& e, const std::string& lang) {
    note("isSkLa", {e, lang});
    // Edition and language must both match, unlike isSkin, where either of the two editions is
    // enough.
    return edition == e && language == lang;
}

bool StandardEdition::isSkin(const std::string& a, const std::string& b) {
    note("isSkin", {a, b});
    return edition == a || edition == b;
}

void StandardErrors::report(const std::string& message, std::optional<bool> second) {
    note("report", second ? json{message, *second} : json{message});
}

// ---- the whole set ----

StandardClient::StandardClient() = default;

void StandardClient::loadPackagedTables() {
    const std::string file = "cfg/client_tables.json";
    // The path is passed on as the source, so a load error names the file.
    loadTablesText(engine::Resources::instance().readText(file), file);
}

// Takes the tables from text and the switches from what loadText hands back. A failed load throws
// before the switches are touched, and a text without switches keeps the old ones.
void StandardClient::loadTablesText(std::string_view text, std::string_view source) {
    json rest = config.loadText(text, source, engine::kLargestPackagedFile);
    // The switches change only once the tables are in.
    if (rest.contains("switches")) switches.values = std::move(rest["switches"]);
}

void StandardClient::loadTables(json doc) {
    // contains is false for a document that is no object, so such a document goes on to
    // config.load whole and is judged there.
    const bool hasSwitches = doc.contains("switches");
    // Taken out first, because config.load consumes the document.
    json given = hasSwitches ? std::move(doc["switches"]) : json();
    config.load(std::move(doc));  // the switches change only once the tables are in
    if (hasSwitches) switches.values = std::move(given);
}

// The Context holds bare pointers to this object's members and its sender, so call it again after
// setting another sender.
Context StandardClient::context() {
    Context c;
    c.User = &user;
    c.ConfigData = &config;
    c.ConfigServer = &switches;
    c.commands = sender_.get();
    c.language = &language;
    c.richText = &richText;
    c.GameUI = &gameUI;
    c.AlertManager = &alerts;
    c.DialogManager = &dialogs;
    c.MessageManager = &messages;
    c.UICommon = &uiCommon;
    c.globalInfoAndFunc = &looks;
    c.Map = &map;
    c.MainUI = &mainUI;
    c.BagUI = &bag;
    c.PvpUI = &pvp;
    c.HeroCall = &heroCall;
    c.UI_Chat = &chat;
    c.UI_BattleStatistics = &statistics;
    c.UI_Dialog_BattleSet = &battleSet;
    c.UI_BattleOffline = &offline;
    c.UI_Dialog_WorldBossBattleMask = &worldBossMask;
    c.edition = &edition;
    c.errors = &errors;
    c.analytics = &analytics;
    // Rejects an incomplete set: the sender is the one pointer here that can be null.
    c.check();
    return c;
}

}  // namespace client
