// The role records of a battle: setting both teams up on their panels with the encounter
// line, the buff lists and the health and mana changes of a hit.
//
// Choices where the behaviour is open:
// - A role info without `hp` or `mp` counts 0 for it: its bars stand full at the set-up and
//   its text reads 0/0; a hit leaves it at 0 and draws it dead.
// - A buff id that the buff table in use lacks (or whose kind is neither 1 nor 2) is kept in
//   the record but not shown; the other buffs are drawn as usual.
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "boss/battle_ui.h"
#include "colors.h"
#include "fight_kinds.h"

namespace boss {

using namespace colors;

RoleRecordPtr BattleUI::setRole(int side, int slot, const RolePanelPtr& panel, const json& info,
                                bool isUser) {
    if (!panel || !panel->ui) throw std::logic_error("setRole: no role panel");
    const record::RoleInfo r = record::readRoleInfo(info);
    auto role = std::make_shared<RoleRecord>();
    role->name = r.name;
    role->hp = {r.hp, r.hp};
    role->mp = {r.mp, r.mp};
    role->img_icon = panel->ui->find("img_icon");
    role->side = side;
    role->icon_pathfile = record::textOf(client::field(info, "icon_pathfile"));
    role->icon_path = record::textOf(client::field(info, "icon_path"));
    role->isUser = isUser;
    role->panel = panel;
    roleListNew[side][slot] = role;
    panel->nativeUI->setVisible(true);

    const std::string stand = fmt::format("{}{}_stand", role->icon_path, side);
    // The weapon and the shadow are put or reported; the body, which the choreography's
    // timing hangs on, must be shown.
    // A weapon an earlier unit left on this panel goes when this unit shows none of its own.
    auto dropWeapon = [&] {
        if (auto weapon = roleLayer(panel, kWeaponTag)) weapon->removeFromParent();
    };
    if (r.uid) {
        const std::string weapon = "w" + client::numText(r.weapon());
        if (!putOrReport([&] { addWeapon(weapon, stand, panel, 1); })) dropWeapon();
        putOrReport([&] { addShadow("yz1", stand, panel, 0); });
    } else {
        dropWeapon();  // only the shadow
        putOrReport([&] { addShadow("yz1", "1_m_2_stand", panel, 0); });
    }
    addRole(role->icon_pathfile, stand, panel, 0);

    auto* looks = c.globalInfoAndFunc;
    role->text_hp = panel->ui->get<engine::Text>("text_hp");
    role->text_hp->setString(fmt::format("{}/{}", looks->getMuchNum(r.hp), looks->getMuchNum(r.hp)));
    if (auto stat = widget("img_stat")) stat->setVisible(false);

    role->bar_hp = panel->ui->get<engine::LoadingBar>("bar_hp");
    role->Bar_before_hp = panel->ui->get<engine::LoadingBar>("Bar_before_hp");
    role->bar_hp->setPercent(100);
    role->Bar_before_hp->setPercent(100);
    role->Bar_before_hp->setVisible(true);
    role->Bar_before_hp->setOpacity(255);
    if (role->img_icon) role->img_icon->setVisible(true);
    role->pnl_buff = panel->ui->find("pnl_buff");
    if (role->pnl_buff) role->pnl_buff->removeAllChildren();
    role->img_face = role->img_icon;
    return role;
}

void BattleUI::showEnemy(json& info, int i, std::vector<client::RichElement>& elements) {
    const record::RoleInfo r = record::readRoleInfo(info);
    elements.push_back(c.RTE(c.ML("ui_Battle_Meet") + " 等级" + client::numText(r.lv) + " "));
    elements.push_back(c.RTE(r.name + (r.isBoss ? "[BOSS]" : ""), 25, kBlue));
    elements.push_back(c.RTE(" (生命:" + client::numText(r.hp) + ")"));
    elements.push_back(c.RTE("\n"));

    const RolePanelPtr panels[3] = {ui_enemy1, ui_enemy2, ui_enemy3};
    if (i < 1 || i > 3) throw record::RecordError(fmt::format("no enemy panel {}", i));
    const RolePanelPtr& panel = panels[i - 1];

    const std::string type = record::textOf(client::field(client::at1(BattleData, 2), "type"));
    const FightKind* kind = fightKind(type);
    const FightKind::Enemies stand = kind ? kind->enemies : FightKind::Enemies::Plain;
    const char* fileKind = r.uid ? "user" : "other";
    const char* prefixKind = stand == FightKind::Enemies::Duel && r.uid ? "user" : "other";
    const std::size_t positions =
        stand == FightKind::Enemies::Boss ? 1 : record::BattleLog(BattleLog).teamSize(2);
    info["icon_pathfile"] = c.globalInfoAndFunc->getPlayerAnimFile(fileKind, info);
    info["icon_path"] = c.globalInfoAndFunc->getPlayerAnim(prefixKind, info);
    setEnemyTeamPos(positions);
    setRole(2, i, panel, info, r.isPlayerCharacter());
}

void BattleUI::changeBuff(const std::vector<BuffUpdate>& updates) {
    // Copied: a redraw must not see the list change under it.
    const std::vector<BuffUpdate> list = updates;
    // A holder's panel is drawn at its last update only: a drawing takes the place of the one
    // before it and shows the holder's buffs as they are then. An update without a holder
    // fails, so the updates before it draw as if the list ended there.
    const std::size_t end = static_cast<std::size_t>(
        std::find_if(list.begin(), list.end(), [](const BuffUpdate& u) { return !u.buffAttacter; }) -
        list.begin());
    // The last update of each holder, for the first few holders (a battle has six): the
    // others draw at every update.
    struct Last {
        const RoleRecord* holder;
        std::size_t at;
    };
    std::array<Last, 8> last;
    std::size_t holders = 0;
    auto lastOf = [&](const RoleRecord* holder) -> Last* {
        for (std::size_t h = 0; h < holders; ++h) {
            if (last[h].holder == holder) return &last[h];
        }
        return nullptr;
    };
    for (std::size_t k = end; k-- > 0;) {
        const RoleRecord* holder = list[k].buffAttacter.get();
        if (holders < last.size() && !lastOf(holder)) last[holders++] = {holder, k};
    }
    for (std::size_t k = 0; k < list.size(); ++k) {
        const BuffUpdate& u = list[k];
        const Last* l = k < end ? lastOf(u.buffAttacter.get()) : nullptr;
        if (l && l->at != k) {
            setBuff(*u.buffAttacter, u.buffId, u.turnsLeft);
        } else {
            if (!u.buffAttacter) throw std::invalid_argument("updateBuff: no role record");
            setBuff(*u.buffAttacter, u.buffId, u.turnsLeft);
            drawBuffs(*u.buffAttacter, u.buffAttid);
        }
    }
}

void BattleUI::setBuff(RoleRecord& role, std::int64_t buffId, std::int64_t turnsLeft) {
    if (turnsLeft == 0) {
        role.buff.erase(buffId);
    } else {
        role.buff[buffId] = turnsLeft;
    }
}

void BattleUI::updateBuff(const RoleRecordPtr& role, int side, const std::string& buffId,
                          const std::string& turnsLeft) {
    if (!role) throw std::invalid_argument("updateBuff: no role record");
    setBuff(*role, client::wholeOf(client::textNum(buffId)),
            client::wholeOf(client::textNum(turnsLeft)));
    drawBuffs(*role, side);
}

void BattleUI::drawBuffs(const RoleRecord& role, int side) {
    auto area = role.pnl_buff;
    if (!area) return;
    area->removeAllChildren();
    if (role.buff.empty()) return;

    const bool senior = c.ConfigServer->num("openSenior") > 0;
    auto line = engine::RichText::create();
    line->reserveElements(role.buff.size() + 2);  // the brackets and one a buff at most
    auto push = [&](std::string text, engine::Color3 color) {
        line->pushBackElement(
            engine::RichElementText::create(0, color, 255, std::move(text), "", 20));
    };
    push("[", kWhite);
    bool first = true;
    for (const auto& [buff, left] : role.buff) {
        std::string name;
        double kind = 0;
        if (senior) {
            if (const json* row = client::ConfigTables::row(c.ConfigData->cfg_buff_senior, buff)) {
                name = record::textOf(client::field(*row, "bname"));
                kind = client::tonum(client::field(*row, "debuff"));
            }
        } else if (const json* row = client::ConfigTables::row(c.ConfigData->cfg_buff, buff)) {
            name = record::textOf(client::at1(*row, 1));
            kind = client::tonum(client::at1(*row, 2));
        }
        if (kind != 1 && kind != 2) continue;
        push((first ? "" : " ") + name + std::to_string(left), kind == 1 ? kRed : kGreen);
        first = false;
    }
    push("]", kWhite);
    line->formatText();
    const engine::Size size = line->laidOutSize();
    const engine::Size areaSize = area->contentSize();
    line->setAnchorPoint({0.5, 0.5});
    const double x = side == 1 ? size.width / 2 : areaSize.width - size.width / 2;
    line->setPosition(x, areaSize.height / 2);
    area->addChild(line);
}

void BattleUI::updateDefenderBloodBar(const RoleRecordPtr& target, double targetId, double amount,
                                      int type, const RoleRecordPtr& actor, double actorId,
                                      const RolePanelPtr& targetPanel) {
    if (!target || !actor) throw std::invalid_argument("updateDefenderBloodBar: no role record");
    (void)targetId;
    (void)actorId;
    if (targetPanel && target->side != actor->side) {
        playPose(targetPanel, target->icon_path + std::to_string(target->side) + "_hit",
                 "1_m_1_hit", 0);
    }
    showDamageTips(target->bar_hp, amount, type);
    switch (type) {
        case record::kHeal:
            target->hp[1] = std::min(target->hp[1] + amount, target->hp[0]);
            break;
        case record::kManaUp:
            actor->mp[1] = std::min(actor->mp[1] + amount, actor->mp[0]);
            break;
        case record::kManaDown:
            actor->mp[1] = std::max(actor->mp[1] - amount, 0.0);
            break;
        case record::kNoDamage:
            break;
        default:
            target->hp[1] = std::max(target->hp[1] - amount, 0.0);
            break;
    }
    updateRoleUI(target);
}

}  // namespace boss
