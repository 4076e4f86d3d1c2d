/*
 * Exercises the battle screen's six role panels: putting animation layers on them, updating
 * health, showing damage, placing teams and finding panels by actor id. Each test acts through the
 * screen that b() gives, then reads the widget tree, the panel's cached names or the recorded
 * client calls. Layers are put by the add functions and found again with BattleUI::roleLayer,
 * which looks under the panel's current holder. Timed effects move only when advance() runs the
 * simulated clock, so the order and size of those steps are part of what is checked.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "boss/battle_record.h"
#include "built_screen.h"
#include "engine/armature.h"

using boss::BattleUI;
using client::json;

namespace {

// Adds to the built screen what these tests share: widget lookup inside one panel, a layer
// counter, and two ways to make a unit. recordOn makes a record without any animation, while
// standing first puts the layers and then makes the same kind of record.
class RolePanels : public BuiltScreen {
  protected:
    // The search starts at the panel's own layout, because the six panels use the same widget
    // names and a search from the screen's root could give another panel's widget.
    engine::WidgetPtr part(const boss::RolePanelPtr& p, const std::string& name) {
        return p->ui->find(name);
    }
    // Children of a holder that carry a tag.
    std::size_t withTag(const engine::WidgetPtr& holder, int tag) {
        std::size_t n = 0;
        // The comparison adds 1 for a match and 0 otherwise. Only direct children are counted, so
        // a layer in the other holder does not show up here.
        for (const auto& child : holder->children()) n += child->tag() == tag;
        return n;
    }
    // A role record on a panel, as the battle set-up makes it.
    boss::RoleRecordPtr recordOn(const boss::RolePanelPtr& p, int side, double maximum,
                                 double current) {
        auto r = std::make_shared<boss::RoleRecord>();
        r->name = "wolf";
        // Index 0 is the maximum and index 1 the current value. Tests that hurt or heal a unit
        // later write hp[1] and call updateRoleUI again.
        r->hp = {maximum, current};
        r->side = side;
        r->icon_pathfile = "gw1";
        r->icon_path = "gw1_";
        // Both fields point at the one widget that also holds the body, weapon and shadow. Hiding
        // img_face therefore hides the whole unit, which the death tests rely on.
        r->img_icon = r->img_face = part(p, "img_icon");
        r->bar_hp = p->ui->get<engine::LoadingBar>("bar_hp");
        r->Bar_before_hp = p->ui->get<engine::LoadingBar>("Bar_before_hp");
        r->text_hp = p->ui->get<engine::Text>("text_hp");
        r->pnl_buff = part(p, "pnl_buff");
        return r;
    }
    // A unit standing on a panel with body, weapon and shadow layers.
    boss::RoleRecordPtr standing(const boss::RolePanelPtr& p, int side, double max, double cur) {
        // For side 2 this gives "gw1_2_stand", which body and weapon share. The shadow plays a
        // movement name of its own, so it does not follow the side passed in.
        std::string stand = "gw1_" + std::to_string(side) + "_stand";
        b().addRole("gw1", stand, p, 0);
        b().addWeapon("w1", stand, p, 1);
        b().addShadow("yz1", "1_m_2_stand", p, 0);
        return recordOn(p, side, max, cur);
    }
};

}  // namespace

TEST_F(RolePanels, CachedLayerIsReusedByNameAndReplacedByAnotherName) {
    auto p = b().ui_enemy1;
    auto icon = part(p, "img_icon");
    // A single call has to do four things: create the body, show the hidden panel, move it to the
    // given position and remember the file name for the next call.
    auto first = b().addRole("gw1", "gw1_2_stand", p, 1, engine::Vec2{450, 450});
    EXPECT_TRUE(p->nativeUI->isVisible());
    EXPECT_EQ(p->nativeUI->position(), (engine::Vec2{450, 450}));
    EXPECT_EQ(p->roleName, "gw1");
    EXPECT_TRUE(first->isLooping());  // loop flag 1: the movement's own setting

    // The file name equals the cached one, so the same armature must switch movement and loop
    // setting. The creation count further down stays at 1, which proves that nothing was built and
    // thrown away.
    auto again = b().addRole("gw1", "gw1_2_attack", p, 0);
    EXPECT_EQ(again, first);
    EXPECT_EQ(withTag(icon, BattleUI::kBodyTag), 1u);
    EXPECT_EQ(first->currentMovement(), "gw1_2_attack");
    EXPECT_FALSE(first->isLooping());                              // loop flag 0: once
    EXPECT_EQ(p->nativeUI->position(), (engine::Vec2{450, 450}));  // no pos: stays
    EXPECT_EQ(client.log.count("globalInfoAndFunc", "createPlayerAnim"), 1u);

    // A different file name cannot reuse the armature. The old one must leave the holder,
    // otherwise two bodies with the same tag would be drawn on top of each other.
    auto other = b().addRole("gw2", "gw1_2_stand", p, 1);
    EXPECT_NE(other, first);
    EXPECT_EQ(first->parent(), nullptr);
    EXPECT_EQ(withTag(icon, BattleUI::kBodyTag), 1u);
    EXPECT_EQ(p->roleName, "gw2");
    EXPECT_EQ(BattleUI::roleLayer(p, BattleUI::kBodyTag), other);
}

// The layers' holder is kept between poses only while the panel would give that one again: one
// taken off the panel, renamed, or followed by a new one of its name is not used.
TEST_F(RolePanels, APanelsKeptHolderFollowsThePanel) {
    auto p = b().ui_enemy1;
    standing(p, 2, 100, 100);
    auto icon = part(p, "img_icon");
    auto body = BattleUI::roleLayer(p, BattleUI::kBodyTag);
    ASSERT_TRUE(body);
    // Taken before the removal, since a detached widget no longer has a parent to ask. The test
    // needs it to put widgets back in the same place.
    engine::Node* holderOfIcon = icon->parent();

    icon->removeFromParent();  // still alive: the kept handle could lock it
    EXPECT_EQ(BattleUI::roleLayer(p, BattleUI::kBodyTag), nullptr);
    // With no usable holder the pose call must neither throw nor reach the detached body, which is
    // why the body still reports its stand movement.
    b().playPose(p, "gw1_2_attack", "1_m_2_attack", 0);
    EXPECT_EQ(body->currentMovement(), "gw1_2_stand");

    auto fresh = engine::Widget::create();
    fresh->setName("img_icon");
    // The new widget answers to the right name but has no layers. A lookup that trusted the old
    // handle would wrongly return the earlier body here.
    holderOfIcon->addChild(fresh);
    EXPECT_EQ(part(p, "img_icon"), fresh);
    EXPECT_EQ(BattleUI::roleLayer(p, BattleUI::kBodyTag), nullptr);

    fresh->removeFromParent();
    // Once the original holder is back under its name, its body is found again without being
    // recreated. Renaming it then breaks the match, and restoring the name mends it.
    holderOfIcon->addChild(icon);
    EXPECT_EQ(BattleUI::roleLayer(p, BattleUI::kBodyTag), body);
    icon->setName("img_icon_old");
    EXPECT_EQ(BattleUI::roleLayer(p, BattleUI::kBodyTag), nullptr);
    icon->setName("img_icon");
    b().playPose(p, "gw1_2_attack", "1_m_2_attack", 0);
    EXPECT_EQ(body->currentMovement(), "gw1_2_attack");
}

// Expected z orders are -1 for the aura, 0 for the shadow, 1 for the body, 2 for the weapon and 4
// for the skill effect, so the unit is drawn from back to front whatever order the layers were
// added in.
TEST_F(RolePanels, LayersStackByTagAndZOrderAtTheAnimationScale) {
    auto p = b().ui_player;
    b().addSkillBg("sgh", "2", p, 0);
    b().addShadow("yz1", "1_m_1_stand", p, 1);
    b().addRole("zj1m", "1_m_1_stand", p, 1);
    b().addWeapon("w1", "1_m_1_stand", p, 1);
    auto effect = b().addSkill("s1", "1_1", p, 0);
    struct Layer {
        int tag, z;
        const char* name;
    };
    for (const Layer& l : std::vector<Layer>{{BattleUI::kAuraTag, -1, "sgh"},
                                             {BattleUI::kShadowTag, 0, "yz1"},
                                             {BattleUI::kBodyTag, 1, "zj1m"},
                                             {BattleUI::kWeaponTag, 2, "w1"},
                                             {BattleUI::kSkillTag, 4, "s1"}}) {
        auto layer = BattleUI::roleLayer(p, l.tag);
        // An assertion that stops the test, because the following lines dereference the layer.
        ASSERT_NE(layer, nullptr) << l.name;
        EXPECT_EQ(layer->armatureName(), l.name);
        EXPECT_EQ(layer->localZOrder(), l.z) << l.name;
        EXPECT_EQ(layer->scaleX(), 1.2) << l.name;
    }
    // The skill effect lives in a second holder, skill_icon, while the aura shares img_icon with
    // the body. roleLayer has to find the layer in the right one from the tag alone.
    EXPECT_EQ(effect->parent(), part(p, "skill_icon").get());
    EXPECT_EQ(BattleUI::roleLayer(p, BattleUI::kAuraTag)->parent(), part(p, "img_icon").get());
    // Aura and skill effect come from the same factory function, so createEffectAnim appears both
    // first and last in the list.
    EXPECT_EQ(client.log.names({"ML", "RTE", "UICommon"}),
              (std::vector<std::string>{
                  "globalInfoAndFunc.createEffectAnim", "globalInfoAndFunc.createShadowAnim",
                  "globalInfoAndFunc.createPlayerAnim", "globalInfoAndFunc.createWeaponAnim",
                  "globalInfoAndFunc.createEffectAnim"}));
}

TEST_F(RolePanels, LayerRemovedElsewhereIsMadeAnewUnderItsCachedName) {
    auto p = b().ui_enemy2;
    b().addRole("gw1", "gw1_2_stand", p, 1);
    auto weapon = b().addWeapon("w1", "gw1_2_stand", p, 1);
    EXPECT_TRUE(p->nativeUI->isVisible());
    weapon->removeFromParent();  // as a rest does with the enemies' weapons
    // The cached name still says "w1" although the layer is gone. Reuse needs both a matching name
    // and a layer that is still in place; trusting the name alone would leave the unit without a
    // weapon.
    auto anew = b().addWeapon("w1", "gw1_2_stand", p, 1);
    EXPECT_NE(anew, weapon);
    EXPECT_EQ(anew->parent(), part(p, "img_icon").get());
    EXPECT_EQ(client.log.count("globalInfoAndFunc", "createWeaponAnim"), 2u);
    // The aura and shadow caches work the same way.
    auto aura = b().addSkillBg("sgh", "1", p, 0);
    EXPECT_EQ(b().addSkillBg("sgh", "3", p, 0), aura);
    EXPECT_EQ(aura->currentMovement(), "3");
    EXPECT_EQ(p->skillBgName, "sgh");
}

TEST_F(RolePanels, EachSkillEffectReplacesTheLastOne) {
    auto p = b().ui_hire;
    auto first = b().addSkill("s1", "1_1", p, 0);
    // Unlike the other layers, an effect is not reused even when its file name repeats. The second
    // call makes a new armature and takes the first out of the holder.
    auto second = b().addSkill("s1", "2_1", p, 0);
    EXPECT_NE(first, second);
    EXPECT_EQ(first->parent(), nullptr);
    EXPECT_EQ(withTag(part(p, "skill_icon"), BattleUI::kSkillTag), 1u);
    EXPECT_EQ(second->currentMovement(), "2_1");
    // Completion of a once movement is reported on the clock (the choreography waits for it).
    std::vector<std::string> done;
    second->setCompletionListener(
        [&](engine::Armature&, const std::string& m) { done.push_back(m); });
    // Five seconds outlast the movement. The list must hold exactly one entry, so a once movement
    // may not report completion again while the clock runs on.
    advance(5);
    EXPECT_EQ(done, std::vector<std::string>{"2_1"});
}

TEST_F(RolePanels, NoPanelOrUnknownMovementIsAnError) {
    // A null panel is a wrong argument and gives invalid_argument, while a missing file or
    // movement is a resource error and gives runtime_error. Callers can tell the two apart by
    // type.
    EXPECT_THROW(b().addRole("gw1", "gw1_2_stand", nullptr, 1), std::invalid_argument);
    EXPECT_THROW(b().addSkill("s1", "1_1", nullptr, 0), std::invalid_argument);
    EXPECT_THROW(b().addRole("gw1", "no_such_movement", b().ui_enemy1, 1), std::runtime_error);
    EXPECT_THROW(b().addRole("no_such_file", "1_m_1_stand", b().ui_enemy1, 1), std::runtime_error);
    // After the failed attempts a good call still puts the layer.
    auto layer = b().addRole("gw1", "gw1_2_stand", b().ui_enemy1, 1);
    EXPECT_EQ(BattleUI::roleLayer(b().ui_enemy1, BattleUI::kBodyTag), layer);

    // A failed replacement leaves the layer that stood, and its name in the cache.
    EXPECT_THROW(b().addRole("gw2", "no_such_movement", b().ui_enemy1, 1), std::runtime_error);
    EXPECT_THROW(b().addWeapon("no_such_file", "gw1_2_stand", b().ui_enemy1, 1),
                 std::runtime_error);
    EXPECT_EQ(BattleUI::roleLayer(b().ui_enemy1, BattleUI::kBodyTag), layer);
    EXPECT_EQ(b().ui_enemy1->roleName, "gw1");
    EXPECT_EQ(layer->currentMovement(), "gw1_2_stand");
    // No weapon was on the panel before the failed call, so the cache must stay empty. Had the
    // name been stored before loading succeeded, a later lookup would believe the weapon was
    // there.
    EXPECT_EQ(b().ui_enemy1->weaponName, std::nullopt);
    auto effect = b().addSkill("s1", "1_1", b().ui_enemy1, 0);
    // Effects are replaced on each call, yet the new one must be complete before the old one is
    // removed; otherwise this failure would leave the holder empty.
    EXPECT_THROW(b().addSkill("s1", "no_such_movement", b().ui_enemy1, 0), std::runtime_error);
    EXPECT_EQ(BattleUI::roleLayer(b().ui_enemy1, BattleUI::kSkillTag), effect);
}

TEST_F(RolePanels, HealthBarAndItsFlash) {
    auto p = b().ui_enemy1;
    auto role = standing(p, 2, 1000, 250);
    auto bar = role->bar_hp;
    auto flash = role->Bar_before_hp;
    // Hidden on purpose, so that the visibility check after the update proves that updateRoleUI
    // shows the flash bar.
    flash->setVisible(false);
    b().updateRoleUI(role);
    EXPECT_EQ(bar->percent(), 25);  // at once
    EXPECT_TRUE(flash->isVisible());
    EXPECT_EQ(flash->percent(), 100);  // still the previous percentage
    EXPECT_EQ(role->text_hp->string(), "250/1000");
    advance(0.1);
    EXPECT_EQ(flash->opacity(), 255);  // waits 0.1 s
    // The clock is now at 0.35 s. The fade runs from 0.1 s to 0.6 s, so the opacity has to lie
    // strictly between its ends.
    advance(0.25);
    EXPECT_GT(flash->opacity(), 0);
    EXPECT_LT(flash->opacity(), 255);
    // This brings the total to 0.599 s, one step before the end. The flash must still be shown
    // with the old percentage, and the next 0.001 s must change everything together.
    advance(0.249);
    EXPECT_TRUE(flash->isVisible());
    EXPECT_EQ(flash->percent(), 100);
    advance(0.001);  // 0.6 s: faded, hidden, restored and set
    EXPECT_FALSE(flash->isVisible());
    EXPECT_EQ(flash->opacity(), 255);
    EXPECT_EQ(flash->percent(), 25);
    EXPECT_TRUE(role->img_face->isVisible());

    // A second hit inside the fade restarts it from full opacity, and the bar ends on the
    // newest value.
    role->hp[1] = 100;
    b().updateRoleUI(role);
    // The first hit set 10 percent and its fade would end 0.3 s after the second hit. If that fade
    // were not cancelled, it would hide the flash too early and leave it on an outdated value.
    advance(0.3);
    role->hp[1] = 50;
    b().updateRoleUI(role);
    EXPECT_EQ(flash->opacity(), 255);
    advance(0.6);
    EXPECT_EQ(flash->percent(), 5);
    EXPECT_EQ(bar->percent(), 5);
    EXPECT_FALSE(flash->isVisible());
}

TEST_F(RolePanels, NoMaximumHealthShowsAnEmptyBarWithoutFault) {
    // Both values are 0, so a plain current / maximum would divide zero by zero. The percentage
    // must come out as 0 on the main bar and, after the fade, on the flash bar.
    auto role = standing(b().ui_enemy3, 2, 0, 0);
    b().updateRoleUI(role);
    EXPECT_EQ(role->bar_hp->percent(), 0);
    EXPECT_EQ(role->text_hp->string(), "0/0");
    advance(1);
    EXPECT_EQ(role->Bar_before_hp->percent(), 0);
    // Health above a maximum of 0 still shows its values, and the unit lives.
    role->hp[1] = 40;
    b().updateRoleUI(role);
    EXPECT_EQ(role->bar_hp->percent(), 0);
    EXPECT_EQ(role->text_hp->string(), "40/0");
    // Two seconds is longer than the 1.2 s death blink, so a death mark wrongly left running would
    // have hidden the image by now.
    advance(2);
    EXPECT_TRUE(role->img_face->isVisible());
}

TEST_F(RolePanels, HitPointTextUsesTheShortNumbers) {
    // In the text 2500000 / 10000 gives 250 and 1250000 / 10000 gives 125, each followed by the
    // sign for ten thousand. The bar still works from the full numbers: 1250000 of 2500000 is 50
    // percent.
    auto role = standing(b().ui_player, 1, 2500000, 1250000);
    b().updateRoleUI(role);
    EXPECT_EQ(role->text_hp->string(), "125万/250万");
    EXPECT_EQ(role->bar_hp->percent(), 50);
}

TEST_F(RolePanels, DeathMarkAndComingBack) {
    auto p = b().ui_enemy1;
    auto role = standing(p, 2, 1000, 0);
    // A current value of 0 is enough to start the death mark from updateRoleUI; the test does not
    // call setDeath itself.
    b().updateRoleUI(role);
    auto body = BattleUI::roleLayer(p, BattleUI::kBodyTag);
    auto weapon = BattleUI::roleLayer(p, BattleUI::kWeaponTag);
    auto shadow = BattleUI::roleLayer(p, BattleUI::kShadowTag);
    EXPECT_EQ(body->currentMovement(), "gw1_2_death");
    EXPECT_FALSE(body->isLooping());
    EXPECT_EQ(weapon->currentMovement(), "gw1_2_death");
    EXPECT_EQ(shadow->currentMovement(), "1_m_1_death");
    auto face = role->img_face;
    // 5 blinks of 0.24 s within 1.2 s, each a hidden half then a shown half.
    for (int blink = 0; blink < 5; ++blink) {
        // Samples are taken at 0.06 s and 0.18 s of each 0.24 s blink, the middle of the hidden
        // and shown halves, so rounding at the switching points cannot disturb the result.
        advance(0.06);
        EXPECT_FALSE(face->isVisible()) << blink;
        advance(0.12);
        EXPECT_TRUE(face->isVisible()) << blink;
        advance(0.06);
    }
    EXPECT_FALSE(face->isVisible());  // 1.2 s: hidden for good
    advance(3);
    EXPECT_FALSE(face->isVisible());

    // A heal brings the image back.
    role->hp[1] = 300;
    b().updateRoleUI(role);
    EXPECT_TRUE(face->isVisible());
}

TEST_F(RolePanels, HealDuringTheDeathBlinkKeepsTheUnitShown) {
    auto role = standing(b().ui_enemy2, 2, 1000, 0);
    b().updateRoleUI(role);
    // At 0.5 s the third blink, which began at 0.48 s, is in its hidden half. The heal must show
    // the image at once and also cancel the hiding that was due at 1.2 s.
    advance(0.5);
    role->hp[1] = 500;
    b().updateRoleUI(role);
    advance(2);
    EXPECT_TRUE(role->img_face->isVisible());
}

TEST_F(RolePanels, DeathMarkWithoutLayersOnlyBlinks) {
    // recordOn puts no layers on the panel, so the death mark finds no body, weapon or shadow to
    // play. It must skip them and still run the blink to its end.
    auto role = recordOn(b().ui_hire3, 1, 100, 0);
    b().setDeath(role, 1);
    advance(1.2);
    EXPECT_FALSE(role->img_face->isVisible());
    b().setDeath(role, 0);
    EXPECT_TRUE(role->img_face->isVisible());
}

TEST_F(RolePanels, DamageNumbersByType) {
    auto bar = b().ui_enemy1->ui->get<engine::LoadingBar>("bar_hp");
    struct Case {
        int type;
        double amount;
        const char* text;  // nullptr: no label
        const char* font;
    };
    // Type 3 shows its fixed text whatever the amount, and type 4 shows even a zero. In the other
    // rows a zero or negative amount gives no label, while a fraction such as 0.5 is still shown.
    const std::vector<Case> cases = {
        {2, 350, "-350", "battleyellow"}, {4, 0, "+0", "battlegreen"},
        {4, 120, "+120", "battlegreen"},  {7, 30, "+30", "battleblue"},
        {17, 30, "-30", "battleblue"},    {3, 120, "MS", "battlered"},
        {3, 0, "MS", "battlered"},        {6, 5, "-5", "battlered"},
        {1, 80, "-80", "battlered"},      {5, 12.5, "-12.5", "battlered"},
        {1, 0, nullptr, nullptr},         {8, -3, nullptr, nullptr},
        {1, 0.5, "-0.5", "battlered"},    {1, -0.5, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        auto label = b().showDamageTips(bar, c.amount, c.type);
        if (!c.text) {
            EXPECT_EQ(label, nullptr) << c.type << " " << c.amount;
            continue;
        }
        ASSERT_NE(label, nullptr) << c.type;
        EXPECT_EQ(label->string(), c.text);
        EXPECT_EQ(label->fntFile(), std::string("ui/bmtfont.proj/") + c.font + ".fnt");
        EXPECT_EQ(label->parent(), bar.get());
        EXPECT_EQ(label->localZOrder(), 10);
        EXPECT_EQ(label->tag(), 10);
        EXPECT_EQ(label->position(), (engine::Vec2{bar->contentSize().width / 2, 60}));
    }
    // Fourteen cases less the three without a label leave 11. The clock has not moved, so none has
    // expired, and labels with the same tag do not replace each other.
    EXPECT_EQ(bar->children().size(), 11u);  // all float at once
}

TEST_F(RolePanels, DamageNumberFloatsForTwoSeconds) {
    auto bar = b().ui_enemy1->ui->get<engine::LoadingBar>("bar_hp");
    auto first = b().showDamageTips(bar, 100, 1);
    advance(0.5);
    auto second = b().showDamageTips(bar, 50, 2);
    // A label starts at y 60 and rises 50 in one second, so after half a second it is at 60 + 25 =
    // 85.
    EXPECT_DOUBLE_EQ(first->position().y, 85);
    advance(0.5);  // 1 s: risen by 50
    EXPECT_DOUBLE_EQ(first->position().y, 110);
    advance(0.5);  // 1.5 s: still, at full opacity
    EXPECT_DOUBLE_EQ(first->position().y, 110);
    EXPECT_EQ(first->opacity(), 255);
    // At 1.75 s the first label is halfway through its fade, which takes the last half second of
    // its two.
    advance(0.25);
    EXPECT_LT(first->opacity(), 255);
    EXPECT_GT(first->opacity(), 0);
    advance(0.249);
    EXPECT_EQ(first->parent(), bar.get());
    advance(0.001);  // 2 s: gone
    EXPECT_EQ(first->parent(), nullptr);
    // The second label began 0.5 s later and must outlive the first by that much; each number runs
    // on its own time.
    EXPECT_EQ(second->parent(), bar.get());
    advance(0.5);
    EXPECT_EQ(second->parent(), nullptr);
}

TEST_F(RolePanels, Formation) {
    auto pos = [](const boss::RolePanelPtr& p) { return p->nativeUI->position(); };
    // A position that no formation uses, so a panel still standing there was demonstrably not
    // moved.
    const engine::Vec2 away{-1, -1};
    for (auto& p :
         {b().ui_player, b().ui_hire, b().ui_hire3, b().ui_enemy1, b().ui_enemy2, b().ui_enemy3}) {
        p->nativeUI->setPosition(away);
    }
    b().setMyTeamPos(json::array({1}));
    EXPECT_EQ(pos(b().ui_player), (engine::Vec2{200, 300}));
    EXPECT_EQ(pos(b().ui_hire), away);
    EXPECT_EQ(pos(b().ui_hire3), away);
    b().setMyTeamPos(json::array({1, 2}));
    EXPECT_EQ(pos(b().ui_hire), (engine::Vec2{300, 200}));
    EXPECT_EQ(pos(b().ui_hire3), away);  // not moved by a team of two
    // The team size decides the place of the same unit: the first hire stands at (300, 200) in a
    // team of two but at (100, 400) in a team of three, where the third member takes (300, 200).
    b().setMyTeamPos(json::array({1, 2, 3}));
    EXPECT_EQ(pos(b().ui_hire), (engine::Vec2{100, 400}));
    EXPECT_EQ(pos(b().ui_player), (engine::Vec2{200, 300}));
    EXPECT_EQ(pos(b().ui_hire3), (engine::Vec2{300, 200}));
    // The team must come as an array. Another kind of value is reported as a record error.
    EXPECT_THROW(b().setMyTeamPos(json::object()), boss::record::RecordError);

    // The enemy side takes a count instead of a list, but follows the same pattern: the second
    // place moves when a third unit joins, and the first stays.
    b().setEnemyTeamPos(1);
    EXPECT_EQ(pos(b().ui_enemy1), (engine::Vec2{450, 450}));
    EXPECT_EQ(pos(b().ui_enemy2), away);
    b().setEnemyTeamPos(2);
    EXPECT_EQ(pos(b().ui_enemy2), (engine::Vec2{550, 350}));
    EXPECT_EQ(pos(b().ui_enemy3), away);
    b().setEnemyTeamPos(3);
    EXPECT_EQ(pos(b().ui_enemy2), (engine::Vec2{350, 550}));
    EXPECT_EQ(pos(b().ui_enemy1), (engine::Vec2{450, 450}));
    EXPECT_EQ(pos(b().ui_enemy3), (engine::Vec2{550, 350}));
}

TEST_F(RolePanels, PanelsByActorId) {
    EXPECT_EQ(b().getRoleUIByRoleAttid(10), b().ui_player);
    EXPECT_EQ(b().getRoleUIByRoleAttid(11), b().ui_hire);
    EXPECT_EQ(b().getRoleUIByRoleAttid(12), b().ui_hire3);
    EXPECT_EQ(b().getRoleUIByRoleAttid(20), b().ui_enemy1);
    EXPECT_EQ(b().getRoleUIByRoleAttid(21), b().ui_enemy2);
    EXPECT_EQ(b().getRoleUIByRoleAttid(22), b().ui_enemy3);
    // The two lookups differ for an unknown id: getRoleUIByRoleAttid returns null for callers that
    // can go on, and roleUIOf throws for those that need a panel.
    EXPECT_EQ(b().getRoleUIByRoleAttid(13), nullptr);
    EXPECT_THROW(b().roleUIOf(23), boss::record::RecordError);
    EXPECT_EQ(b().roleUIOf(21), b().ui_enemy2);

    b().ui_enemy2->nativeUI->setScale(0.8);
    EXPECT_EQ(b().getRoleUIScale(21), 0.8);
    EXPECT_EQ(b().getRoleUIScale(10), 1);
    // An id without a panel gives scale 1, so a caller can multiply by the result without checking
    // first.
    EXPECT_EQ(b().getRoleUIScale(99), 1);

    // Role records by actor id: only units of the battle on stage have one.
    auto wolf = recordOn(b().ui_enemy2, 2, 100, 100);
    // Side and place are counted from 1 here, while the last digit of an actor id is counted from
    // 0. Actor 21 is therefore side 2, place 2.
    b().roleListNew[2][2] = wolf;
    EXPECT_EQ(b().roleRecordOf(21), wolf);
    EXPECT_THROW(b().roleRecordOf(20), boss::record::RecordError);
    EXPECT_THROW(b().roleRecordOf(10), boss::record::RecordError);
    EXPECT_THROW(b().roleRecordOf(31), boss::record::RecordError);
    EXPECT_EQ(b().roleListNew[2].size(), 1u);  // looking up adds nothing

    // Shut down: no panels, so ids name none.
    b().stopAndExit();
    EXPECT_EQ(b().getRoleUIByRoleAttid(20), nullptr);
    EXPECT_EQ(b().getRoleUIScale(20), 1);
    EXPECT_THROW(b().roleUIOf(20), boss::record::RecordError);
}

TEST_F(RolePanels, RunningPoseOfARestInThePlayersOwnLook) {
    client.user.ujob = 2;
    client.user.usex = 2;
    client.user.hz = {{"w", 3}};
    // Both hires are shown first, so that finding them hidden afterwards proves that the rest pose
    // hid them.
    b().ui_hire->nativeUI->setVisible(true);
    b().ui_hire3->nativeUI->setVisible(true);
    b().doRestPlayAnim();
    auto p = b().ui_player;
    EXPECT_TRUE(p->nativeUI->isVisible());
    EXPECT_EQ(p->nativeUI->position(), (engine::Vec2{200, 300}));
    auto body = BattleUI::roleLayer(p, BattleUI::kBodyTag);
    auto weapon = BattleUI::roleLayer(p, BattleUI::kWeaponTag);
    auto shadow = BattleUI::roleLayer(p, BattleUI::kShadowTag);
    // Job 2 and sex 2 give the body "zj2w" and the movement prefix "2_w"; the appearance's "w" of
    // 3 gives the weapon "w3". The 1 in "2_w_1_run" is the player's own side.
    EXPECT_EQ(body->armatureName(), "zj2w");
    EXPECT_EQ(body->currentMovement(), "2_w_1_run");
    EXPECT_TRUE(body->isLooping());
    EXPECT_EQ(weapon->armatureName(), "w3");
    EXPECT_EQ(weapon->currentMovement(), "2_w_1_run");
    EXPECT_EQ(shadow->armatureName(), "yz1");
    EXPECT_EQ(shadow->currentMovement(), "2_w_1_run");
    EXPECT_FALSE(b().ui_hire->nativeUI->isVisible());
    EXPECT_FALSE(b().ui_hire3->nativeUI->isVisible());
    auto look = client.log.of("globalInfoAndFunc")[0];
    EXPECT_EQ(look.args[0], "user");
    EXPECT_EQ(look.args[1]["job"], 2);
    EXPECT_EQ(look.args[1]["hz"]["w"], 3);

    // The stand pose of a rest's last tick uses the same layers.
    b().showOwnPose("stand");
    // The stand pose finds the same file names in the cache, so the body is kept and changes only
    // its movement.
    EXPECT_EQ(BattleUI::roleLayer(p, BattleUI::kBodyTag), body);
    EXPECT_EQ(body->currentMovement(), "2_w_1_stand");
    EXPECT_EQ(weapon->currentMovement(), "2_w_1_stand");
}

TEST_F(RolePanels, ResetHzReadsTheAppearanceAnew) {
    client.user.hz = {{"w", 1}};
    b().resetHz();
    EXPECT_EQ(BattleUI::roleLayer(b().ui_player, BattleUI::kWeaponTag)->armatureName(), "w1");
    client.user.hz = {{"w", 2}};
    b().resetHz();
    EXPECT_EQ(BattleUI::roleLayer(b().ui_player, BattleUI::kWeaponTag)->armatureName(), "w2");
    EXPECT_EQ(b().ui_player->weaponName, "w2");
    // An appearance without a weapon number draws weapon 0.
    client.user.hz = json::object();
    b().resetHz();
    EXPECT_EQ(b().ui_player->weaponName, "w0");

    b().stopAndExit();
    // Shutting down makes client calls of its own. They are cleared so that the empty log below
    // speaks for resetHz and doRestPlayAnim alone.
    client.log.clear();
    b().resetHz();  // shut down: nothing
    b().doRestPlayAnim();
    EXPECT_TRUE(client.log.all().empty());
}
