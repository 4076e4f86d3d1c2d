// The fight cycle: the request of the next fight (from the one-slot queue of special fights),
// the reply handling, the rests with their countdown on the one-second battle timer, the
// three interrupts and the battle tips. What each fight kind sends, shows and rests after is
// its row in the table of fight kinds (fight_kinds.h).
//
// Choices where the behaviour is open:
// - A reply whose status is neither 0 nor 1 rests 10 s like a failure reply (its element 2
//   as the message when it is a text), so the cycle never waits in "req" for good.
// - A fight request (or a handed-over reply) whose record starts neither a battle nor a rest
//   (a "pvequick" record) shows its summary and rests 5 s as after "rework".
// - A handed-over kind ("pvw", "rvr", "pvk", "pvm") still queued when a rest ends sends no
//   request of its own: the entry is dropped and the ordinary "pve" fight is asked for.
// - At a rest tick the mercenary and hero card panels keep the pose they have.
// - The "pva" diamonds are taken from a successful reply only: element 3 of a failure reply
//   is its logout flag, not a price.
// - An interrupt goes on whatever the finish of the battle it cuts short does: an error of
//   that finish is reported, and the next fight (or the handed-over one) still comes.
// - A rest is at most kLongestRest seconds (an hour), whatever the planned length of the fight
//   says; the guard is reported when it acts.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "amounts.h"
#include "boss/battle_ui.h"
#include "colors.h"
#include "fight_kinds.h"
#include "engine/action.h"

namespace boss {

using namespace colors;

namespace {

constexpr int kTipsPulseTag = 201;

std::string queuedType(const json& queue) {
    const json& t = client::field(queue, "type");
    return t.is_string() ? t.get<std::string>() : std::string();
}

}  // namespace

void BattleUI::note(const std::string& what, json args) const {
    if (trace) trace->add("screen", what, std::move(args));
}

void BattleUI::setBattleState(std::string_view state) {
    if (battleState == state) return;
    battleState = state;
    note("state", {{"battleState", battleState}});
}

// ---- Protected calls ---------------------------------------------------------------------

void BattleUI::failurePath(const std::string& message, bool toast) {
    // The failure path completes whatever its collaborators do: each part of it is protected
    // on its own, so a toast or a report that raises still leaves the failure rest counting;
    // what a part raises is reported.
    auto part = [this](const std::function<void()>& fn) {
        try {
            fn();
        } catch (const std::exception& e) {
            try {
                c.errors->report(e.what());
            } catch (...) {
            }
        } catch (...) {
        }
    };
    if (toast) {
        part([this] { c.MessageManager->show(c.ML("ui_Battle_FightError")); });
        part([this] { failureRest(); });
        part([this, &message] { c.errors->report(message); });
    } else {
        part([this, &message] { c.errors->report(message, false); });
        part([this] { failureRest(); });
    }
}

void BattleUI::runPlayback(const std::function<void()>& fn) {
    runProtected(fn, [this](const std::string& message) { failurePath(message); });
}

engine::TimerId BattleUI::screenLater(double delay, std::function<void()> fn) {
    return engine::Director::instance().performWithDelay(
        delay, [this, alive = std::weak_ptr<char>(alive_), build = build_, fn = std::move(fn)] {
            if (alive.expired() || !ui || build != build_) return;
            runProtected(fn, [this](const std::string& message) { failurePath(message); });
        });
}

engine::TimerId BattleUI::independentLater(double delay, std::function<void()> fn) {
    return engine::Director::instance().performWithDelay(
        delay, [this, alive = std::weak_ptr<char>(alive_), fn = std::move(fn)] {
            if (alive.expired()) return;
            runProtected(fn, [this](const std::string& message) { c.errors->report(message); });
        });
}

// ---- Starting a fight --------------------------------------------------------------------

void BattleUI::sendFight(const FightKind& kind, json params) {
    const std::uint64_t number = ++requestNumber_;
    auto awaited = [this, alive = std::weak_ptr<char>(alive_), build = build_, number] {
        return !alive.expired() && ui && build == build_ && number == requestNumber_ &&
               battleState == kAwaiting;
    };
    const bool pva = kind.spendsDiamonds, header = kind.refreshesHeader;
    c.sendCommand(
        std::string(kind.command),
        [this, awaited, pva, header](json&& reply) {
            if (!awaited()) return;  // stale: a newer request, a rest or a handed-over reply
            runProtected(
                [&] {
                    if (pva && client::tonum(client::at1(reply, 1)) == 1) {
                        // Out of range: the failure path, the diamonds untouched.
                        const double spent =
                            checkedAmount(client::diamondsSpent(reply), "the diamonds spent");
                        c.User->ug -= spent;
                        note("spent", {{"diamonds", spent}});
                    }
                    if (header) c.GameUI->refreshUinfoDisplay();
                },
                [this](const std::string& message) { failurePath(message); });
            if (battleState != kAwaiting) return;
            BattleHandler(std::move(reply));
            // A fight request answered with a record that starts neither a battle nor a rest
            // (a quick battle's): no other answer comes, so the cycle rests and asks again.
            if (battleState == kAwaiting) restAfterOddRecord();
        },
        std::move(params),
        [this, awaited] {
            if (!awaited()) return;
            runProtected([this] { doRestAndFight(30, c.ML("ui_Battle_NetError")); },
                         [this](const std::string& message) { failurePath(message); });
        },
        true);
}

void BattleUI::startNextBattle() {
    if (battleState != kIdle) return;
    const FightKind* queued = fightKind(queuedType(nextUserBattle));
    // A handed-over kind has its reply fetched elsewhere; still queued now, it would leave
    // the cycle waiting for nothing, so the ordinary fight goes out instead.
    const FightKind& kind = queued && !queued->handedOver() ? *queued : ordinaryFight();
    const json queue = nextUserBattle;
    nextUserBattle = json();
    if (auto vs = std::dynamic_pointer_cast<engine::ImageView>(widget("img_VS"))) {
        vs->loadTexture(kind.versus);
    }
    const json star = c.UI_Dialog_BattleSet->star, job = c.UI_Dialog_BattleSet->job;
    switch (kind.params) {
        case FightKind::Params::Ordinary:
            sendFight(kind, json::array({c.Map->mapid, star, job}));
            break;
        case FightKind::Params::Uid:
            sendFight(kind, json::array({client::field(queue, "uid")}));
            break;
        case FightKind::Params::MapStarJob:
            sendFight(kind,
                      json::array({client::tonum(client::field(queue, "mapid")), star, job}));
            break;
        case FightKind::Params::Number:
            sendFight(kind, json::array({client::tonum(client::field(queue, kind.field))}));
            break;
        case FightKind::Params::None:
            break;
    }
    if (auto state = widget("lbl_state")) state->setVisible(false);
    setBattleState(kAwaiting);
}

// ---- Queueing ------------------------------------------------------------------------------

namespace {
std::string textOfField(const json& v, const char* key) {
    return record::textOf(client::field(v, key));
}
}  // namespace

void BattleUI::announce(const std::string& text) {
    if (auto s = std::dynamic_pointer_cast<engine::Text>(widget("lbl_state"))) {
        s->setString(text);
        s->setVisible(true);
    }
}

std::string BattleUI::mapName(const json& mapid) const {
    const json* row =
        client::ConfigTables::row(c.ConfigData->cfg_map, client::toint(client::tonum(mapid)));
    return row ? textOfField(*row, "mname") : "";
}

void BattleUI::addPvpBattle(const json& v) {
    nextUserBattle = {{"type", "pvp"},
                      {"uid", client::field(v, "uid")},
                      {"username", client::field(v, "uname")}};
    announce(c.ML("ui_Battle_NextFight") + textOfField(v, "uname") + " ...");
}

void BattleUI::addPvp53Battle(const json& v) {
    addPvpBattle(v);
    nextUserBattle["type"] = "pvp53";
}

void BattleUI::addPkBoss(const json& mapid) {
    nextUserBattle = {{"type", "pvb"}, {"mapid", mapid}};
    announce(c.ML("ui_Battle_NextFight") + mapName(mapid) + c.ML("ui_Battle_ShouGuanBoss"));
}

void BattleUI::addPkJYBoss(const json& mapid) {
    nextUserBattle = {{"type", "jypvb"}, {"mapid", mapid}};
    announce(c.ML("ui_Battle_NextFight") + mapName(mapid) + "  精英首领");
}

void BattleUI::addPvt(const json& bossid, const std::string& name) {
    nextUserBattle = {{"type", "pvt"}, {"bossid", bossid}};
    announce(c.ML("ui_Battle_NextFight") + c.ML("iu_SkyTower_SkyTowerName") + " " + name + " ...");
}

void BattleUI::addPva(const json& layer, const std::string& name) {
    nextUserBattle = {{"type", "pva"}, {"layer", layer}};
    announce(c.ML("ui_Battle_NextFight") + c.ML("ui_Battle_Abyss") + " " + name + " ...");
}

void BattleUI::addPvz(const json& heroid) {
    nextUserBattle = {{"type", "pvz"}, {"heroid", heroid}};
    const double item = client::tonum(heroid) + 500;
    announce(std::string("接下来.") + " " + c.globalInfoAndFunc->getItemName(item) + " ...");
}

// ---- Interrupts ----------------------------------------------------------------------------

void BattleUI::finishNow() {
    endPlayback();  // nothing the finished battle scheduled acts any more
    attack_ = nullptr;
    // The interrupt goes on whatever the finish does: an error of it is reported only.
    runProtected([this] { BattleFinish(); },
                 [this](const std::string& message) { c.errors->report(message); });
}

void BattleUI::onDeviceActive() {
    screenLater(0.1, [this] {
        if (battleState == kPlaying) finishNow();
        appendText({c.RTE(c.ML("ui_Battle_WelcomeBack"))});
        setBattleState(kIdle);
        startNextBattle();
    });
}

void BattleUI::onNextFightAtOnce() {
    screenLater(0.1, [this] {
        if (battleState == kPlaying) finishNow();
        setBattleState(kIdle);
        if (auto t = widget("lbl_time")) t->setVisible(false);
        startNextBattle();
    });
}

void BattleUI::onNextWBFightAtOnce(const json& params, const std::string& type) {
    // The reply is kept until the interrupt acts; one nested past the bound is handed on as
    // an empty reply, which the reply handling refuses in its own way.
    json kept = client::withinDepth(params) ? params : json();
    if (kept.is_null()) c.errors->report("a handed-over battle reply nests too deep");
    screenLater(0.1, [this, params = std::move(kept), type]() mutable {
        if (battleState == kPlaying) {
            nextUserBattle = {{"type", type}, {"fnishType", 1}};
            finishNow();
        }
        ++requestNumber_;  // a request still awaited is answered by this reply instead
        setBattleState(kIdle);
        if (auto t = widget("lbl_time")) t->setVisible(false);
        BattleHandler(std::move(params));  // the lambda runs once: its log goes on stage
        if (battleState == kIdle) restAfterOddRecord();
        if (auto vs = std::dynamic_pointer_cast<engine::ImageView>(widget("img_VS"))) {
            vs->loadTexture("ui/images/img_131_02.png");
        }
        nextUserBattle = {{"type", type}, {"fnishType", 0}};
    });
}

// ---- Replies -------------------------------------------------------------------------------

void BattleUI::BattleHandler(const json& reply) {
    runProtected([&] { _BattleHandler(reply); },
                 [this](const std::string& message) { failurePath(message); });
}

void BattleUI::BattleHandler(json&& reply) {
    runProtected([&] { _BattleHandler(reply, &reply); },
                 [this](const std::string& message) { failurePath(message); });
}

namespace {
// What BattleData keeps of a success. A fight's log goes on stage as BattleLog, and only there
// is it read, so the copy leaves it out; a success whose log the sequencer refuses by its frame
// or its counts keeps nothing: what a refused record costs stays the reply itself.
json keptReply(const json& reply, const record::Reply& r, const record::BattleRecord& rec) {
    if (!rec.isFightKind()) return reply;
    try {
        (void)record::BattleLog(rec.log());
    } catch (const record::RecordError&) {
        return json();
    }
    json kept = json::array();
    for (std::size_t i = 1; i <= reply.size(); ++i) {
        if (i != 2) {
            kept.push_back(client::at1(reply, i));
            continue;
        }
        json record = json::object();
        for (const auto& [key, value] : r.at(2).items()) {
            if (key != "log") record[key] = value;
        }
        kept.push_back(std::move(record));
    }
    return kept;
}
}  // namespace

void BattleUI::_BattleHandler(const json& reply, json* movable) {
    // Kept and copied below (BattleData, the log on stage): refused past the nesting bound.
    client::checkDepth(reply, "the battle reply");
    const record::Reply r = record::readReply(reply);
    const json& second = r.at(2);
    const bool quick = r.ok() && second.is_object() &&
                       client::field(second, "type") == json("pvequick");
    const bool keep = !(quick && battleState == kPlaying);

    if (!r.ok()) {
        BattleData = reply;  // whole: only a success can be a quick battle's
        doRestAndFight(10, record::failureMessage(r) + "， " + c.ML("ui_Battle_Rest") + "...");
        if (r.failed() && record::loggedOut(r)) {
            c.AlertManager->ok(c.ML("ui_MainUI_ReLogin"),
                               {c.RTE(record::failureMessage(r), 25, kWhite)},
                               [shell = c.GameUI] { shell->doExitGame(); });
        }
        return;
    }

    // A success whose record is malformed keeps nothing either.
    const record::BattleRecord rec = [&] {
        try {
            return record::recordOfReply(r);
        } catch (const record::RecordError&) {
            if (keep) BattleData = json();
            throw;
        }
    }();
    if (keep) BattleData = keptReply(reply, r, rec);
    if (rec.type == "rework") {
        c.UI_BattleOffline->show(false, rec.log(), rec.boxs());
        doRestAndFight(5, c.ML("ui_Battle_ReadyForNext"));
    } else if (rec.type == "pvequick") {
        c.UI_BattleOffline->show(true, rec.log(), rec.boxs());
    } else {
        battleMaxTime = rec.battletime;
        if (movable) {
            // The record's other fields are read below; only its log is taken.
            analyseBattleData(std::move((*movable)[1]["log"]));
        } else {
            analyseBattleData(rec.log());
        }
    }
    // A map boss fight moves the player to the map the record names.
    const FightKind* kind = fightKind(rec.type);
    if (kind && kind->finish == FightKind::Finish::MapBoss && rec.nowmid) {
        c.Map->needRefresh = true;
        c.Map->mapid = *rec.nowmid;
    }
    if (rec.hasStat()) {
        battleStatisticsData = rec.stat();
        c.MainUI->setBattleRate(client::at1(rec.stat(), 1));
        if (battleStatisticsUI) battleStatisticsUI->setBattleStaticData(rec.stat());
        if (rec.winRate() >= 95) {
            showBattleTips(true);
            onShowBattleTips = [this] {
                showBattleTips(false);
                c.AlertManager->yesno(
                    c.ML("ui_Battle_Tips"),
                    {c.RTE(c.ML("ui_Battle_Now"), 25, kWhite), c.RTE("95%", 25, {0, 255, 0}),
                     c.RTE("，" + c.ML("ui_Battle_Fight"), 25, kWhite),
                     c.RTE("BOSS", 25, {234, 133, 234}),
                     c.RTE(c.ML("ui_Battle_OpenNewMap") + "\n", 25, kWhite)},
                    [shell = c.GameUI] { shell->switchTo("mapUI", json(1)); });
            };
        }
    }
}

// ---- Rests ---------------------------------------------------------------------------------

void BattleUI::doRestAndFight(int time, const std::string& message) {
    // The state comes first: should the line fail, the ticks still count the rest down.
    setBattleState(kResting);
    waitCount = time;
    auto line = addRichText();
    if (!line) return;
    waitRichText = line;
    const client::RichElement text = c.RTE(message);
    line->pushBackElement(
        engine::RichElementText::create(0, text.color, 255, text.text, "", text.size));
    const client::RichElement counter = c.RTE("(" + std::to_string(time) + ")", 25, kOrange);
    line->pushBackElement(
        engine::RichElementText::create(1, counter.color, 255, counter.text, "", counter.size));
    line->formatText();
    noteLine(line);
    adjustRichText();
}

void BattleUI::restAfterBattle() {
    // The fight queued now is the next one, not the one just played.
    const FightKind* queued = fightKind(queuedType(nextUserBattle));
    const FightKind& kind = queued ? *queued : ordinaryFight();
    if (kind.rest == FightKind::Rest::Short) {
        doRestAndFight(3, c.ML(kind.restMessage));
        return;
    }
    // What the planned length leaves after the steps played, plus 1, at least 3.
    const double seconds = std::max(std::ceil(battleMaxTime - playCount + 1), 3.0);
    int wait = kLongestRest;
    if (seconds <= kLongestRest) {
        wait = static_cast<int>(seconds);
    } else {
        c.errors->report(fmt::format("a planned length of {} s would rest {} s; the rest is {} s",
                                     client::numText(battleMaxTime), client::numText(seconds),
                                     kLongestRest));
    }
    doRestAndFight(wait, c.ML(kind.restMessage));
}

void BattleUI::restAfterOddRecord() {
    runProtected([this] { doRestAndFight(5, c.ML("ui_Battle_ReadyForNext")); },
                 [this](const std::string& message) { failurePath(message); });
}

void BattleUI::failureRest() {
    endPlayback();
    attack_ = nullptr;
    doRestAndFight(30, c.ML("ui_Battle_SomethingFailed"));
}

void BattleUI::onBattleTimer() {
    // Outside a rest the replies and the sequencer drive the cycle.
    if (battleState != kResting) return;
    const int n = waitCount;
    onRestAndFightTimer(n);
    showFightTime(n);
    waitCount -= 1;
    if (waitCount >= 0 && isOver) {
        moveAnim();
        if (!isRuning) {
            isRuning = true;
            doRestPlayAnim();
        }
        for (const auto& panel : {ui_enemy1, ui_enemy2, ui_enemy3}) {
            if (!panel || !panel->nativeUI->isVisible()) continue;
            panel->nativeUI->setVisible(false);
            if (auto weapon = roleLayer(panel, kWeaponTag)) weapon->removeFromParent();
        }
    } else {
        isRuning = false;
        if (ui_player && ui_player->nativeUI->isVisible()) showOwnPose("stand");
    }
}

void BattleUI::onRestAndFightTimer(int n) {
    auto line = waitRichText;
    // A wait line gone all the same is left alone; the countdown goes on.
    if (line && line->parent() && line->elements().size() >= 2) {
        const client::RichElement counter =
            c.RTE("(" + std::to_string(n) + ")", 25, kOrange);
        line->removeElement(line->elements().size() - 1);
        line->pushBackElement(engine::RichElementText::create(1, counter.color, 255, counter.text,
                                                              "", counter.size));
        line->formatText();
        note("counter", {{"text", counter.text}});
    }
    if (n > 0) {
        if (auto stat = widget("img_stat")) stat->setVisible(false);
        showNextBattleWith(n);
    } else {
        setBattleState(kIdle);
        startNextBattle();
    }
}

void BattleUI::showFightTime(int n) {
    auto label = std::dynamic_pointer_cast<engine::Text>(widget("lbl_time"));
    if (n > 0) {
        if (label) {
            label->setVisible(true);
            label->setString(std::to_string(n));
        }
        return;
    }
    if (label) label->setVisible(false);
    auto vs = widget("img_VS");
    if (!vs) return;
    auto start = engine::Sprite::create("ui/images/img_204.png");
    start->setAnchorPoint({0.5, 0.5});
    start->setPosition(35, -80);
    start->setScale(0.2);
    vs->addChild(start);
    start->runAction(engine::Sequence::create({
        engine::EaseBackOut::create(engine::ScaleTo::create(0.6, 1)),
        engine::RemoveSelf::create(),
    }));
}

void BattleUI::showNextBattleWith(int n) {
    if (n == 1) {
        if (nextBattle) nextBattle->removeFromParent();
        nextBattle = nullptr;
        nextBattleCount = 0;
        return;
    }
    if (nextBattleCount != 0) return;
    const FightKind* kind = fightKind(queuedType(nextUserBattle));
    auto vs = widget("img_VS");
    if (!kind || !vs) return;
    auto picture = engine::Sprite::create(kind->next);
    picture->setAnchorPoint({0, 0});
    picture->setPosition(-80, -180);
    vs->addChild(picture);
    nextBattle = picture;
    nextBattleCount = 1;
}

// ---- Battle tips ---------------------------------------------------------------------------

void BattleUI::showBattleTips(bool flag) {
    const bool shown =
        flag && c.User->umid <= static_cast<double>(c.ConfigData->cfg_map.size());
    auto tips = widget("btn_tips");
    if (tips) tips->setVisible(shown);
    if (btn_fightBoss) btn_fightBoss->setVisible(shown);
    auto mark = widget("img_mark");
    if (!flag) {
        if (mark) mark->stopActionByTag(kTipsPulseTag);
        if (btn_fightBoss) btn_fightBoss->stopActionByTag(kTipsPulseTag);
        return;
    }
    auto pulse = [](engine::Node& node, double scale, double out, double back) {
        if (node.getActionByTag(kTipsPulseTag)) return;  // never started twice
        auto a = engine::RepeatForever::create(engine::Sequence::create({
            engine::ScaleTo::create(out, scale),
            engine::ScaleTo::create(back, 1),
        }));
        a->setTag(kTipsPulseTag);
        node.runAction(a);
    };
    if (mark) pulse(*mark, 1.3, 0.6, 0.6);
    if (btn_fightBoss) pulse(*btn_fightBoss, 0.9, 1.0, 0.3);
}

}  // namespace boss
