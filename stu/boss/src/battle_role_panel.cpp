// What a role panel shows: its stack of skeletal animation layers, the health bar with its
// flash, the floating damage numbers, the death mark, and where the panels of both teams stand.
#include <fmt/format.h>

#include <stdexcept>

#include "boss/battle_record.h"
#include "boss/battle_ui.h"
#include "engine/action.h"

namespace boss {

namespace {

constexpr int kSkillZ = 4;
constexpr int kDamageTag = 10;
constexpr int kDamageZ = 10;
// Tags of the panel's own timed actions, so that a newer one replaces an older one.
constexpr int kFlashActionTag = 104;
constexpr int kDeathActionTag = 105;

using LoadFn = void (client::LookAndName::*)(const std::string&);

struct LayerKind {
    const char* what;  // for errors
    const char* layer;  // for the trace
    const char* holder;
    int tag;
    int z;
    std::optional<std::string> RolePanel::*cache;
    LoadFn load;
};

const LayerKind kBody{"addRole", "body", "img_icon",           BattleUI::kBodyTag,
                      1,         &RolePanel::roleName, &client::LookAndName::createPlayerAnim};
const LayerKind kWeapon{"addWeapon", "weapon",
                        "img_icon",
                        BattleUI::kWeaponTag,
                        2,
                        &RolePanel::weaponName,
                        &client::LookAndName::createWeaponAnim};
const LayerKind kShadow{"addShadow", "shadow",
                        "img_icon",
                        BattleUI::kShadowTag,
                        0,
                        &RolePanel::shadowName,
                        &client::LookAndName::createShadowAnim};
const LayerKind kAura{"addSkillBg", "aura",
                      "img_icon",
                      BattleUI::kAuraTag,
                      -1,
                      &RolePanel::skillBgName,
                      &client::LookAndName::createEffectAnim};

engine::WidgetPtr holderOf(const RolePanelPtr& panel, const char* holder, const char* what) {
    if (!panel || !panel->ui) throw std::invalid_argument(fmt::format("{}: no role panel", what));
    return panel->ui->get<engine::Widget>(holder);
}

}  // namespace

engine::WidgetPtr RolePanel::find(engine::KeptSearch& kept, const std::string& name) {
    engine::WidgetPtr w;
    if (kept.stands(*ui->nativeUI, name, w)) return w;
    kept = engine::KeptSearch::of(name);
    w = ui->find(name);
    kept.hold(w);
    return w;
}

namespace {
const std::string kIconName = "img_icon", kEffectsName = "skill_icon";
}  // namespace

BattleUI::ArmaturePtr BattleUI::roleLayer(const engine::NodePtr& holder, int tag) {
    if (!holder) return nullptr;
    return engine::Armature::from(holder->getChildByTag(tag));
}

BattleUI::ArmaturePtr BattleUI::roleLayer(const RolePanelPtr& panel, int tag) {
    if (!panel || !panel->ui) return nullptr;
    return roleLayer(tag == kSkillTag ? panel->find(panel->effects, kEffectsName)
                                      : panel->find(panel->icon, kIconName),
                     tag);
}

namespace {

// Puts a cached layer: made anew when the name differs from the cached one or the layer is
// gone from its holder (another part may have removed it), else reused.
BattleUI::ArmaturePtr putLayer(BattleUI& b, const LayerKind& kind, const std::string& name,
                               const std::string& movement, const RolePanelPtr& panel, int isLoop,
                               double scale) {
    client::LookAndName& looks = *b.c.globalInfoAndFunc;
    auto holder = holderOf(panel, kind.holder, kind.what);
    auto layer = BattleUI::roleLayer(holder, kind.tag);
    std::optional<std::string>& cached = (*panel).*kind.cache;
    if (layer && cached == name) {
        b.playOn(panel, kind.layer, *layer, movement, isLoop == 0 ? 0 : -1);
        return layer;
    }
    // The new layer is made and started before the old one goes, so that an animation or a
    // movement that does not exist is an error that leaves the panel as it was.
    (looks.*kind.load)(name);
    auto made = engine::Armature::create(name);
    made->setScale(scale);
    b.playOn(panel, kind.layer, *made, movement, isLoop == 0 ? 0 : -1);
    cached = name;
    // Whatever holds the tag goes, an armature or not.
    if (auto old = holder->getChildByTag(kind.tag)) old->removeFromParent();
    holder->addChild(made, kind.z, kind.tag);
    return made;
}

}  // namespace

BattleUI::ArmaturePtr BattleUI::addRole(const std::string& roleName, const std::string& animNmae,
                                        const RolePanelPtr& roleUI, int isLoop,
                                        std::optional<engine::Vec2> pos) {
    auto layer = putLayer(*this, kBody, roleName, animNmae, roleUI, isLoop, daBate);
    roleUI->nativeUI->setVisible(true);
    if (pos) roleUI->nativeUI->setPosition(*pos);
    return layer;
}

BattleUI::ArmaturePtr BattleUI::addWeapon(const std::string& weaponName,
                                          const std::string& animNmae, const RolePanelPtr& roleUI,
                                          int isLoop, std::optional<engine::Vec2>) {
    return putLayer(*this, kWeapon, weaponName, animNmae, roleUI, isLoop, daBate);
}

BattleUI::ArmaturePtr BattleUI::addShadow(const std::string& shadowName,
                                          const std::string& animNmae, const RolePanelPtr& roleUI,
                                          int isLoop, std::optional<engine::Vec2>) {
    return putLayer(*this, kShadow, shadowName, animNmae, roleUI, isLoop, daBate);
}

BattleUI::ArmaturePtr BattleUI::addSkillBg(const std::string& skillBgName,
                                           const std::string& animNmae, const RolePanelPtr& roleUI,
                                           int isLoop, std::optional<engine::Vec2>) {
    return putLayer(*this, kAura, skillBgName, animNmae, roleUI, isLoop, daBate);
}

BattleUI::ArmaturePtr BattleUI::addSkill(const std::string& skillName, const std::string& animNmae,
                                         const RolePanelPtr& roleUI, int isLoop,
                                         std::optional<engine::Vec2>) {
    // No cache: every effect is a new one.
    auto holder = holderOf(roleUI, "skill_icon", "addSkill");
    c.globalInfoAndFunc->createEffectAnim(skillName);
    auto effect = engine::Armature::create(skillName);
    effect->setScale(daBate);
    playOn(roleUI, "skill", *effect, animNmae, isLoop == 0 ? 0 : -1);
    if (auto old = holder->getChildByTag(kSkillTag)) old->removeFromParent();
    holder->addChild(effect, kSkillZ, kSkillTag);
    return effect;
}

void BattleUI::playOn(const RolePanelPtr& panel, const char* layer, engine::Armature& armature,
                      const std::string& movement, int loop, std::optional<bool> noted) {
    armature.play(movement, loop);
    if (noted ? *noted : noting(notedAnim_, "anim")) {
        note("anim", {{"panel", panel ? panel->name : std::string()},
                      {"layer", layer},
                      {"file", armature.armatureName()},
                      {"name", movement},
                      {"loop", armature.isLooping()}});
    }
}

void BattleUI::playPose(const RolePanelPtr& panel, const std::string& name,
                        const std::string& shadow, int loop) {
    if (!panel || !panel->ui) return;
    // The three layers share their holder and their trace: each is asked once (a play
    // changes neither).
    const engine::NodePtr icon = panel->find(panel->icon, kIconName);
    const bool noted = noting(notedAnim_, "anim");
    if (auto body = roleLayer(icon, kBodyTag)) playOn(panel, "body", *body, name, loop, noted);
    if (auto weapon = roleLayer(icon, kWeaponTag))
        playOn(panel, "weapon", *weapon, name, loop, noted);
    if (auto s = roleLayer(icon, kShadowTag)) playOn(panel, "shadow", *s, shadow, loop, noted);
}

void BattleUI::resetRolePanel(const RolePanelPtr& panel) {
    if (!panel || !panel->nativeUI) return;
    // A dash cut short leaves its moves pending; they would stack on the next formation.
    panel->nativeUI->stopAllActions();
    panel->nativeUI->setLocalZOrder(0);
    if (auto flash = panel->ui->find("Bar_before_hp")) {
        flash->stopActionByTag(kFlashActionTag);
        flash->setOpacity(255);
    }
    if (auto icon = panel->find(panel->icon, kIconName)) {
        icon->stopActionByTag(kDeathActionTag);
        icon->setVisible(true);
        for (int tag : {kBodyTag, kWeaponTag, kShadowTag, kAuraTag}) {
            if (auto layer = roleLayer(icon, tag)) layer->setCompletionListener(nullptr);
        }
    }
    if (auto holder = panel->find(panel->effects, kEffectsName)) {
        if (auto effect = holder->getChildByTag(kSkillTag)) effect->removeFromParent();
    }
}

void BattleUI::updateRoleUI(const RoleRecordPtr& role) {
    if (!role) throw std::invalid_argument("updateRoleUI: no role record");
    const double maximum = role->hp[0], current = role->hp[1];
    // A unit without health information has a maximum of 0: its bar shows 0.
    const double p = maximum > 0 ? 100 * current / maximum : 0;
    if (auto flash = role->Bar_before_hp) {
        // The flash bar still holds the previous percentage; a newer hit restarts its fade.
        flash->stopActionByTag(kFlashActionTag);
        flash->setOpacity(255);
        flash->setVisible(true);
        engine::LoadingBar* bar = flash.get();
        auto fade = engine::Sequence::create({
            engine::DelayTime::create(0.1),
            engine::FadeOut::create(0.5),
            engine::CallFunc::create([bar, p] {
                bar->setVisible(false);
                bar->setOpacity(255);
                bar->setPercent(p);
            }),
        });
        fade->setTag(kFlashActionTag);
        flash->runAction(fade);
    }
    if (role->bar_hp) role->bar_hp->setPercent(p);
    if (role->text_hp) {
        auto* looks = c.globalInfoAndFunc;
        // The maximum is asked first, as before: a trace shows the calls in their order.
        const std::string most = looks->getMuchNum(maximum);
        std::string text = looks->getMuchNum(current);
        text += '/';
        text += most;
        role->text_hp->setString(std::move(text));
    }
    setDeath(role, current > 0 ? 0 : 1);
}

std::shared_ptr<engine::TextBMFont> BattleUI::showDamageTips(const engine::WidgetPtr& hpbar,
                                                             double damage, int type) {
    if (!hpbar) throw std::invalid_argument("showDamageTips: no health bar");
    // The sign (or "MS" for a dodge, whatever the amount) and the colour by damage type;
    // any other type floats red, and only an amount above 0.
    struct Look {
        int type;
        const char* sign;
        const char* font;
    };
    // Whole paths: a path put together at every hit took three allocations.
    static constexpr Look kLooks[] = {
        {record::kCritical, "-", "ui/bmtfont.proj/battleyellow.fnt"},
        {record::kHeal, "+", "ui/bmtfont.proj/battlegreen.fnt"},
        {record::kManaUp, "+", "ui/bmtfont.proj/battleblue.fnt"},
        {record::kManaDown, "-", "ui/bmtfont.proj/battleblue.fnt"},
        {record::kDodged, nullptr, "ui/bmtfont.proj/battlered.fnt"},
    };
    Look look{type, "-", "ui/bmtfont.proj/battlered.fnt"};
    bool listed = false;
    for (const Look& l : kLooks) {
        if (l.type == type) {
            look = l;
            listed = true;
        }
    }
    if (!listed && !(damage > 0)) return nullptr;
    const std::string text = look.sign ? look.sign + client::numText(damage) : "MS";
    const std::string font = look.font;
    auto label = engine::TextBMFont::create(text, font);
    label->setPosition(hpbar->contentSize().width / 2, 60);
    hpbar->addChild(label, kDamageZ, kDamageTag);
    // Up 50 in 1 s, 0.5 s still, 0.5 s fading: gone 2 s after the hit.
    label->runAction(engine::Sequence::create({
        engine::MoveBy::create(1.0, {0, 50}),
        engine::DelayTime::create(0.5),
        engine::FadeOut::create(0.5),
        engine::RemoveSelf::create(),
    }));
    return label;
}

void BattleUI::setDeath(const RoleRecordPtr& role, int type) {
    if (!role) throw std::invalid_argument("setDeath: no role record");
    auto face = role->img_face;
    if (!face) return;
    // A death blink still running would hide the unit after it came back.
    face->stopActionByTag(kDeathActionTag);
    if (type != 1) {
        face->setVisible(true);
        return;
    }
    const std::string death = fmt::format("{}{}_death", role->icon_path, role->side);
    if (auto body = roleLayer(face, kBodyTag)) playOn(role->panel, "body", *body, death, 0);
    if (auto weapon = roleLayer(face, kWeaponTag)) playOn(role->panel, "weapon", *weapon, death, 0);
    if (auto shadow = roleLayer(face, kShadowTag)) {
        playOn(role->panel, "shadow", *shadow, "1_m_1_death", 0);
    }
    auto blink = engine::Sequence::create({engine::Blink::create(1.2, 5), engine::Hide::create()});
    blink->setTag(kDeathActionTag);
    face->runAction(blink);
}

void BattleUI::setMyTeamPos(const json& myinfo) {
    if (!myinfo.is_array()) throw record::RecordError("the own team list is not a list");
    setMyTeamPos(myinfo.size());
}

namespace {
void place(const RolePanelPtr& panel, double x, double y) {
    if (panel && panel->nativeUI) panel->nativeUI->setPosition(x, y);
}

// The leader stands at the anchor; in a team of two the second stands at the anchor plus
// (dx, -dy); in any other team the second at the anchor plus (-dx, dy) and the third at the
// anchor plus (dx, -dy). A panel the rule does not move keeps its place.
void formation(std::size_t n, engine::Vec2 anchor, double dx, double dy, const RolePanelPtr& leader,
               const RolePanelPtr& second, const RolePanelPtr& third) {
    place(leader, anchor.x, anchor.y);
    if (n == 1) return;
    if (n == 2) {
        place(second, anchor.x + dx, anchor.y - dy);
        return;
    }
    place(second, anchor.x - dx, anchor.y + dy);
    place(third, anchor.x + dx, anchor.y - dy);
}
}  // namespace

void BattleUI::setMyTeamPos(std::size_t n) {
    formation(n, {playerPosX, playerPosY}, playerDisX, playerDisY, ui_player, ui_hire, ui_hire3);
}

void BattleUI::setEnemyTeamPos(std::size_t num) {
    formation(num, {enemyPosX, enemyPosY}, playerDisX, playerDisY, ui_enemy1, ui_enemy2, ui_enemy3);
}

RolePanelPtr BattleUI::getRoleUIByRoleAttid(double attid) const {
    auto a = record::findActor(attid);
    if (!a) return nullptr;
    const RolePanelPtr* panels[2][3] = {{&ui_player, &ui_hire, &ui_hire3},
                                        {&ui_enemy1, &ui_enemy2, &ui_enemy3}};
    return *panels[a->side - 1][a->slot - 1];
}

RolePanelPtr BattleUI::roleUIOf(double attid) const {
    record::actorSlot(attid);  // throws for an id that names no unit
    auto panel = getRoleUIByRoleAttid(attid);
    if (!panel) {
        throw record::RecordError(
            fmt::format("the actor id {} has no role panel yet", client::numText(attid)));
    }
    return panel;
}

RoleRecordPtr BattleUI::roleRecordOf(double attid) const {
    const record::ActorSlot a = record::actorSlot(attid);
    if (auto side = roleListNew.find(a.side); side != roleListNew.end()) {
        if (auto slot = side->second.find(a.slot); slot != side->second.end() && slot->second) {
            return slot->second;
        }
    }
    throw record::RecordError(
        fmt::format("the actor id {} names no unit of this battle", client::numText(attid)));
}

double BattleUI::getRoleUIScale(double attid) const {
    auto panel = getRoleUIByRoleAttid(attid);
    return panel && panel->nativeUI ? panel->nativeUI->scaleX() : 1;
}

bool BattleUI::putOrReport(const std::function<void()>& put) {
    return runProtected(put,
                        [this](const std::string& message) { c.errors->report(message); });
}

void BattleUI::showOwnPose(const std::string& pose) {
    if (!ui_player) return;
    const client::UserModule& u = *c.User;
    const json own = {
        {"job", u.ujob}, {"sex", u.usex}, {"senior", u.senior}, {"lv", u.ulv}, {"hz", u.hz}};
    auto* looks = c.globalInfoAndFunc;
    const std::string file = looks->getPlayerAnimFile("user", own);
    const std::string prefix = looks->getPlayerAnim("user", own);
    const std::string& sex = sexArr[u.usex == 2 ? 1 : 0];
    const std::string gear = fmt::format("{}_{}_1_{}", client::numText(u.ujob), sex, pose);
    const std::string weapon = "w" + client::numText(client::tonum(client::field(u.hz, "w")));
    putOrReport([&] {
        addRole(file, prefix + "1_" + pose, ui_player, 1, engine::Vec2{playerPosX, playerPosY});
    });
    putOrReport([&] { addWeapon(weapon, gear, ui_player, 1); });
    putOrReport([&] { addShadow("yz1", gear, ui_player, 1); });
    ui_player->nativeUI->setVisible(true);
    ui_player->nativeUI->setPosition(playerPosX, playerPosY);
}

void BattleUI::doRestPlayAnim() {
    if (!ui_player) return;
    showOwnPose("run");
    for (const auto& panel : {ui_hire, ui_hire3}) {
        if (panel && panel->nativeUI->isVisible()) panel->nativeUI->setVisible(false);
    }
}

}  // namespace boss
