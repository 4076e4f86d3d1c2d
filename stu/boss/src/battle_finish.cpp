// The finish of a battle: the result stamp, the finish line with every reward, the rewards
// applied through the player module, the shell and the bag, the follow-up of the fight kind
// and the player's progress on the battle maps. The finish reads everything first (every
// list, every amount checked), then builds the finish line from what it read, then applies
// the rewards; so a malformed value fails it before it has given anything.
//
// Choices where the behaviour is open:
// - An item id (item, chest, key or contents) without a row in cfg_item is named by the look
//   functions' item name (a name made of its id), and the finish goes on with the rest.
// - A reward list of the wrong type counts as empty, as a missing one does; it is reported.
// - An amount beyond 2^53 (exp, gold, essence, diamonds, a count, a sale's gold or essence)
//   fails the finish: the caller's failure path follows and nothing is applied.
#include <fmt/format.h>

#include "amounts.h"
#include "boss/battle_ui.h"
#include "colors.h"
#include "fight_kinds.h"
#include "engine/action.h"

namespace boss {

using namespace colors;

namespace {
constexpr engine::Color3 kExp{255, 0, 255};
constexpr engine::Color3 kGold{153, 0, 255};
}  // namespace

// What the finish reads of the battle on stage. It points into BattleLog and BattleData.
struct BattleUI::Finished {
    record::Outcome outcome = record::Outcome::Fled;
    bool won = false;
    record::BattleRecord rec;
    double exp = 0, gold = 0, essence = 0, diamonds = 0;
    std::vector<record::ItemEntry> items;
    std::vector<record::ActivityEntry> activity;
    std::vector<record::EquipmentEntry> equipment;
};

BattleUI::Finished BattleUI::readFinish(const record::BattleLog& log) const {
    Finished f;
    f.rec = record::readBattleRecord(client::at1(BattleData, 2));
    f.outcome = log.outcome();
    f.won = f.outcome == record::Outcome::Won;
    if (!f.won) return f;  // only a win has rewards
    auto list = [&](std::size_t i, const char* what, auto read) {
        using List = decltype(read());
        const json& raw = client::at1(log.raw(), i);
        if (!raw.is_null() && !raw.is_array()) {
            c.errors->report(fmt::format(
                "battle record: the {} list (log element {}) is not a list; it counts as empty",
                what, i));
            return List{};
        }
        return read();
    };
    f.items = list(9, "item", [&] { return log.items(); });
    f.activity = list(10, "activity item", [&] { return log.activityItems(); });
    f.equipment = list(6, "equipment", [&] { return log.equipment(); });
    f.exp = checkedAmount(log.exp(), "the exp reward");
    f.gold = checkedAmount(log.gold(), "the gold reward");
    f.essence = checkedAmount(log.essence(), "the essence reward");
    f.diamonds = checkedAmount(log.diamonds(), "the diamonds reward");
    for (const auto& item : f.items) checkedAmount(item.count, "an item count");
    for (const auto& q : f.equipment) {
        if (q.kind != 2) continue;
        checkedAmount(q.gold, "the gold of a sale");
        checkedAmount(q.essence, "the essence of a sale");
    }
    if (f.rec.chestFound() && f.rec.chestOpened()) {
        checkedAmount(f.rec.boxcount, "the chest's count");
    }
    return f;
}

std::string BattleUI::itemName(double id) const {
    if (const json* row = client::ConfigTables::row(c.ConfigData->cfg_item, client::toint(id))) {
        const json& name = client::field(*row, "name");
        if (name.is_string()) return name.get<std::string>();
    }
    return c.globalInfoAndFunc->getItemName(id);
}

std::vector<client::RichElement> BattleUI::finishLine(const Finished& f) {
    std::vector<client::RichElement> e;
    if (f.outcome == record::Outcome::Lost) {
        e.push_back(c.RTE(c.ML("ui_Battle_EnemySuccess") + "\n"));
        return e;
    }
    if (!f.won) {
        e.push_back(c.RTE(c.ML("ui_Battle_EnemyRunAway") + "\n"));
        return e;
    }
    e.push_back(c.RTE(c.ML("ui_Battle_Success") + "\n"));
    if (f.exp != 0) {
        e.push_back(c.RTE(c.ML("ui_Battle_GetEx") + client::numText(f.exp) + "\n", 25, kExp));
    }
    if (f.gold != 0) {
        e.push_back(c.RTE(c.ML("ui_Battle_GetGold") + client::numText(f.gold) + "\n", 25, kGold));
    }
    if (f.essence != 0) {
        e.push_back(
            c.RTE(c.ML("ui_Battle_GetJingHua") + client::numText(f.essence) + "\n", 25, kBlue));
    }
    if (f.diamonds != 0) {
        e.push_back(
            c.RTE(c.ML("ui_Battle_GetDiamond") + client::numText(f.diamonds) + "\n", 25, kBlue));
    }
    for (const auto& item : f.items) {
        e.push_back(c.RTE(c.ML("ui_Battle_Get") + itemName(static_cast<double>(item.itemid)) +
                              " * " + client::numText(item.count) + "\n",
                          25, kBlue));
    }
    for (const auto& a : f.activity) {
        e.push_back(c.RTE(c.ML("ui_Battle_Get") + " ", 25, kBlue));
        e.push_back(c.RTE(a.name + " * " + record::textOf(a.count) + "\n", 25,
                          c.User->starToColor(a.colour)));
    }
    for (const auto& q : f.equipment) {
        if (q.kind == 1) {
            e.push_back(c.RTE(c.ML("ui_Battle_GetEquip") + " "));
            e.push_back(c.RTE("[" + c.User->getEquipName(*q.equipment) + "]", 25,
                              c.User->starToColor(client::field(*q.equipment, "star"))));
            e.push_back(c.RTE("\n"));
        } else if (q.kind == 2) {
            e.push_back(c.RTE(c.ML("ui_Battle_Sell")));
            e.push_back(c.RTE(c.User->starToText(q.star) + c.ML("ui_Battle_Equip"), 25,
                              c.User->starToColor(q.star)));
            e.push_back(c.RTE("\n"));
            e.push_back(c.RTE(c.ML("ui_Battle_GetGold") + client::numText(q.gold), 25, kGold));
            e.push_back(c.RTE("\n"));
            if (q.essence != 0) {
                e.push_back(
                    c.RTE(c.ML("ui_Battle_GetJingHua") + client::numText(q.essence), 25, kBlue));
                e.push_back(c.RTE("\n"));
            }
        }
    }
    const record::BattleRecord& rec = f.rec;
    if (rec.chestFound()) {
        const engine::Color3 chest = c.User->starToColor(json(rec.chestQuality()));
        const std::string key = itemName(static_cast<double>(rec.chestKey()));
        e.push_back(c.RTE(c.ML("ui_Battle_Find"), 25, kBlack));
        e.push_back(c.RTE(itemName(rec.box), 25, chest));
        if (rec.chestOpened()) {
            e.push_back(c.RTE(" " + c.ML("ui_Battle_Use"), 25, kBlack));
            e.push_back(c.RTE(key, 25, chest));
            e.push_back(c.RTE(" " + c.ML("ui_Battle_Get"), 25, kBlack));
            e.push_back(
                c.RTE(itemName(rec.boxitem) + "*" + client::numText(rec.boxcount), 25, kBlack));
            e.push_back(c.RTE("\n"));
        } else {
            e.push_back(c.RTE(" " + c.ML("ui_Battle_None"), 25, kBlack));
            e.push_back(c.RTE(key, 25, chest));
            e.push_back(c.RTE(" " + c.ML("ui_Battle_Leave"), 25, kBlack));
            e.push_back(c.RTE("\n"));
        }
    }
    return e;
}

void BattleUI::applyRewards(const Finished& f) {
    if (!f.won) return;
    if (f.exp != 0) c.GameUI->addUserExp(f.exp);
    if (f.gold != 0) c.GameUI->addUserCoin(f.gold);
    c.GameUI->addUserJinghua(f.essence);
    c.MainUI->battleFinish(f.gold, f.exp);
    c.User->ug += f.diamonds;
    for (const auto& item : f.items) {
        c.User->userItems[item.itemid] += item.count;
        if (item.isHeroCard() && c.ConfigServer->num("openHeroCall") > 0) {
            c.HeroCall->updateHeroInfo(item.hero());
        }
    }
    if (!f.items.empty()) {
        c.BagUI->setNeedRefresh();
        c.BagUI->refreshUI();
    }
    for (const auto& q : f.equipment) {
        if (q.kind == 1) c.BagUI->addEquipToBag(*q.equipment, true);  // a sale is told only
    }
    const record::BattleRecord& rec = f.rec;
    if (rec.chestFound() && rec.chestOpened()) {
        c.BagUI->reduceItem(rec.chestKey(), 1);
        c.BagUI->addItem(client::wholeOf(rec.boxitem), rec.boxcount);
        c.BagUI->setNeedRefresh();
        c.BagUI->refreshUI();
    }
}

void BattleUI::BattleFinish() {
    const record::BattleLog log(BattleLog);
    const Finished f = readFinish(log);
    const record::BattleRecord& rec = f.rec;
    const bool won = f.won;

    // Result stamp.
    if (f.outcome != record::Outcome::Fled) {
        if (auto stat = std::dynamic_pointer_cast<engine::ImageView>(widget("img_stat"))) {
            stat->loadTexture(won ? "ui/images/img_191.png" : "ui/images/img_192.png");
            stat->setVisible(true);
            stat->setScale(0.2);
            stat->stopAllActions();
            stat->runAction(engine::EaseBackOut::create(engine::ScaleTo::create(0.6, 1)));
        }
    }
    std::vector<client::RichElement> line = finishLine(f);
    applyRewards(f);
    appendText(std::move(line));

    // Follow-ups by fight kind.
    const FightKind* kind = fightKind(rec.type);
    const FightKind::Finish finish = kind ? kind->finish : FightKind::Finish::Plain;
    if (finish == FightKind::Finish::Arena) {
        c.User->pvp -= 1;
        c.PvpUI->getPvp();
    }
    if (finish == FightKind::Finish::HeroChallenge && won) c.User->pvz -= 1;
    if (finish == FightKind::Finish::MapBoss && won) {
        showBattleTips(true);
        onShowBattleTips = [this] {
            showBattleTips(false);
            c.AlertManager->yesno(
                c.ML("ui_Battle_Tips"),
                {c.RTE(c.ML("ui_Battle_SuccessInThisMap"), 25, kWhite),
                 c.RTE("首领", 25, {234, 133, 234}),
                 c.RTE("，" + c.ML("ui_Battle_ToNextMap") + "！\n", 25, kWhite)},
                [shell = c.GameUI] { shell->switchTo("mapUI", json(2)); });
        };
    } else if (finish == FightKind::Finish::MapBoss) {
        c.User->setGuide("boss");
    } else if (finish == FightKind::Finish::HandedOver) {
        const json& fnish = client::field(nextUserBattle, "fnishType");
        if (nextUserBattle.is_object() && fnish.is_number() && client::tonum(fnish) == 0) {
            nextUserBattle = json();
            followUp(*kind);
        }
    }

    // Map progress.
    if (rec.nowmid && client::tonum(*rec.nowmid) > c.User->umid) {
        c.analytics->finishLevel(fmt::format("map{}", client::wholeOf(c.User->umid)));
        c.User->umid = client::tonum(*rec.nowmid);
        c.analytics->startLevel(fmt::format("map{}", client::wholeOf(c.User->umid)));
    }
    c.GameUI->loadUinfo();
    isOver = true;
    for (const auto& panel : {ui_player, ui_hire, ui_hire3, ui_enemy1, ui_enemy2, ui_enemy3}) {
        if (!panel) continue;
        if (auto buffs = panel->ui->find("pnl_buff")) buffs->removeAllChildren();
    }
    // What the report hands out beyond the calls: the sales and the event items.
    double sold = 0, soldGold = 0, soldEssence = 0;
    for (const auto& q : f.equipment) {
        if (q.kind != 2) continue;
        sold += 1;
        soldGold += q.gold;
        soldEssence += q.essence;
    }
    json events = json::array();
    for (const auto& a : f.activity) events.push_back({{"name", a.name}, {"count", a.count}});
    note("finish", {{"battle", battleNumber_}, {"type", rec.type}, {"result", log.result()},
                    {"sold", sold}, {"soldGold", soldGold}, {"soldEssence", soldEssence},
                    {"events", events}});
}

void BattleUI::followUp(const FightKind& kind) {
    // The follow-ups run after their delay whatever the cycle and the screen do meanwhile; a
    // side button gone by then (after stopAndExit) is skipped.
    auto showButtons = [this](bool digFirst) {
        if (digFirst) {
            fightButtonState(true, btn_digMine);
            fightButtonState(true, btn_PKcoin);
        } else {
            fightButtonState(true, btn_PKcoin);
            fightButtonState(true, btn_digMine);
        }
    };
    switch (kind.followUp) {
        case FightKind::FollowUp::None:
            break;
        case FightKind::FollowUp::CloseOverlay:
            independentLater(kind.followUpDelay,
                             [this] { c.UI_Dialog_WorldBossBattleMask->close(); });
            break;
        case FightKind::FollowUp::OpenActivity:
            independentLater(kind.followUpDelay,
                             [this] { c.DialogManager->showDialog("Activity47"); });
            break;
        case FightKind::FollowUp::PkCoinFirst:
            independentLater(kind.followUpDelay, [this, showButtons] {
                showButtons(false);
                c.GameUI->switchTo("pvkUI");
            });
            break;
        case FightKind::FollowUp::DigMineFirst:
            independentLater(kind.followUpDelay, [this, showButtons] {
                showButtons(true);
                c.GameUI->switchTo("digMine");
            });
            break;
    }
}

}  // namespace boss
