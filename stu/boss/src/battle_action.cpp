// The choreography of one action: a kind-1 attack as a small state machine over the
// attacker's animation, the start, flying and hit effects and the targets' reactions; any
// other kind as a 0.8 s pause. Every action gets its floating label and its report line
// (both told in battle_action_line.cpp).
//
// Every hook of an attack carries the attack and the serial of its playback: once either is
// no longer current it leaves the trackers alone and starts no step (a late "_hit" still
// returns its target to the stand pose). The flying effect takes kFlightTime seconds from the
// attacker to the target. An attack that has not finished kAttackTimeout seconds after it
// began fails its step, so a reaction that never completes cannot hold the playback.
//
// Choices where the behaviour is open:
// - A skill entry whose `lr` is 1 is ranged; 0, missing or anything else dashes (melee).
// - A user role plays "_skill" for `ks` 1 and "_attack" for anything else.
// - Without an entry "11" in the skill configuration an empty entry serves: melee, no
//   effects, no aura.
#include <fmt/format.h>

#include <cmath>
#include <string_view>
#include <utility>

#include "boss/battle_ui.h"
#include "engine/action.h"

namespace boss {

namespace {
constexpr double kAttackTimeout = 30;
constexpr int kLabelTag = 100;
constexpr int kLabelZ = 100;
}  // namespace

struct BattleUI::Attack {
    std::uint64_t playback = 0;
    record::ActionLine line;                // the driving line
    std::vector<record::ActionLine> lines;  // every target line (one, or the area action's)
    RoleRecordPtr actor, target;
    RolePanelPtr actorPanel, targetPanel;
    engine::Vec2 offset{0, 0}, approach{0, 0};
    // The numbers of the skill entry that an attack reads, read when it begins.
    struct Skill {
        double lr = 0, qf = 0, qd = 0, gh = 0, ks = 0, ff = 0, fd = 0, mf = 0, md = 0;
    } skill;
    bool sameSide = false;
    std::string side;  // the actor's side digit
    // One pass over the entry: each of its keys is one of these or none.
    void readSkill(const json& entry) {
        skill = {};
        if (!entry.is_object()) return;
        static constexpr std::pair<std::string_view, double Skill::*> kFields[] = {
            {"lr", &Skill::lr}, {"qf", &Skill::qf}, {"qd", &Skill::qd},
            {"gh", &Skill::gh}, {"ks", &Skill::ks}, {"ff", &Skill::ff},
            {"fd", &Skill::fd}, {"mf", &Skill::mf}, {"md", &Skill::md}};
        for (auto it = entry.begin(); it != entry.end(); ++it) {
            const std::string& key = it.key();
            if (key.size() != 2) continue;
            for (const auto& [name, field] : kFields) {
                if (key == name) {
                    skill.*field = client::tonum(*it);
                    break;
                }
            }
        }
    }
    static std::string effectFile(double file) { return "s" + client::numText(file); }
    std::string effect(double anim) const {
        std::string name = client::numText(anim);
        name += '_';
        name += side;
        return name;
    }
};

const json& BattleUI::skillEntry(double skillId) const {
    static const json empty = json::object();
    auto find = [this](double id) -> const json* {
        const std::string key = client::numText(id);
        if (!skillCfg.is_object()) return nullptr;
        auto it = skillCfg.find(key);
        return it != skillCfg.end() && it->is_object() ? &*it : nullptr;
    };
    if (const json* e = find(skillId)) return *e;
    double range = skillId;
    if (skillId >= 1000 && skillId < 10000) {
        range = std::floor(skillId / 10);
    } else if (skillId >= 10000) {
        range = std::floor(skillId / 10) * 10;
    }
    if (const json* e = find(range)) return *e;
    if (const json* e = find(11)) return *e;
    return empty;
}

RolePanelPtr BattleUI::panelOf(const RoleRecordPtr& role, double attid) const {
    if (role && role->panel) return role->panel;
    return roleUIOf(attid);
}

bool BattleUI::attackCurrent(const std::shared_ptr<Attack>& a) const {
    return a && a == attack_ && playbackCurrent(a->playback);
}

void BattleUI::onPlayAction(const json& entry, const record::ActionLine& given) {
    (void)entry;
    wtme = 1;
    const record::ActionLine line = isAoe && !aoeList.empty() ? aoeList.front() : given;
    const int kind = line.kind();
    RoleRecordPtr actor = roleRecordOf(line.actor());
    RolePanelPtr actorPanel = panelOf(actor, line.actor());
    const bool needsTarget = kind != record::kLoseAction && kind != record::kDrain &&
                             kind != record::kUnreported;
    RoleRecordPtr target = needsTarget ? roleRecordOf(line.target()) : nullptr;

    if (kind == record::kAttack) {
        auto a = std::make_shared<Attack>();
        a->playback = playback_;
        a->line = line;
        a->lines = isAoe && !aoeList.empty() ? aoeList : std::vector<record::ActionLine>{line};
        a->actor = actor;
        a->target = target;
        a->actorPanel = actorPanel;
        a->targetPanel = panelOf(target, line.target());
        a->side = std::to_string(actor->side);
        a->sameSide = actor->side == target->side;
        a->readSkill(skillEntry(line.skill()));
        attack_ = a;

        // 1. Attacker above target.
        a->actorPanel->nativeUI->setLocalZOrder(2);
        if (a->targetPanel != a->actorPanel) a->targetPanel->nativeUI->setLocalZOrder(1);
        // 2. Offsets.
        if (!a->sameSide) {
            const engine::Vec2 from = a->actorPanel->nativeUI->position();
            const engine::Vec2 to = a->targetPanel->nativeUI->position();
            a->offset = {to.x - from.x, to.y - from.y};
            a->approach = {a->offset.x > 0 ? a->offset.x - 50 : a->offset.x + 50,
                           a->offset.y > 0 ? a->offset.y - 50 : a->offset.y + 50};
        }
        // 3. Trackers.
        ActionType_atta = 0;
        ActionType_skill = 0;
        fightState = 1;
        // 5, 6. The attack starter, after a dash for melee.
        if (a->skill.lr == 1) {
            attackStarter(a);
        } else {
            const engine::Vec2 back{-a->approach.x, -a->approach.y};
            a->actorPanel->nativeUI->runAction(engine::Sequence::create({
                engine::MoveBy::create(0.04, a->approach),
                engine::CallFunc::create(playbackGuard([this, wa = std::weak_ptr<Attack>(a)] {
                    if (auto a = wa.lock(); attackCurrent(a)) attackStarter(a);
                })),
                engine::DelayTime::create(0.6),
                engine::MoveBy::create(0.04, back),
            }));
        }
        // 7. Start effect.
        if (a->skill.qf > 0) {
            ActionType_skill = 1;
            playEffectOnce(a, a->skill.qf, a->skill.qd, {0, 0}, 2);
        } else {
            ActionType_skill = 2;
        }
        // 8. Aura.
        if (a->skill.gh > 0) addSkillBg("sgh", client::numText(a->skill.gh), a->actorPanel, 0);
        // 9. Target hooks.
        if (!a->sameSide) setTargetHooks(a);
        // No reaction may hold the playback for good.
        playbackLater(kAttackTimeout, [this, wa = std::weak_ptr<Attack>(a)] {
            if (auto a = wa.lock(); a && attack_ == a) {
                throw std::runtime_error(fmt::format(
                    "turn {}: the attack of actor {} did not finish", actionTurn_,
                    client::numText(a->line.actor())));
            }
        });
    } else {
        playbackLater(0.8, [this] { onBattleTurnTimer(); });
    }

    showLabel(actorPanel, labelText(line));
    auto report = reportLine(line, actionTurn_, actor, target);
    if (!report.empty()) appendText(std::move(report));
}

void BattleUI::playEffectOnce(const std::shared_ptr<Attack>& a, double file, double anim,
                              engine::Vec2 at, int stage) {
    auto effect = addSkill(a->effectFile(file), a->effect(anim), a->actorPanel, 0);
    effect->setPosition(at);
    // Its end removes it and moves the effect tracker on, for the attack it belongs to.
    auto done = playbackGuard([this, wa = std::weak_ptr<Attack>(a),
                               weak = std::weak_ptr<engine::Node>(effect), stage] {
        if (auto e = weak.lock()) e->removeFromParent();
        auto a = wa.lock();
        if (!attackCurrent(a)) return;
        ActionType_skill = stage;
        skillFunc(a);
    });
    effect->setCompletionListener(
        [done = std::move(done)](engine::Armature&, const std::string&) { done(); });
}

void BattleUI::attackStarter(const std::shared_ptr<Attack>& a) {
    ActionType_atta = 1;
    const bool skill = a->actor->isUser && a->skill.ks == 1;
    const std::string name = a->actor->icon_path + a->side + (skill ? "_skill" : "_attack");
    auto body = roleLayer(a->actorPanel, kBodyTag);
    if (!body) throw record::RecordError("the attacker has no body layer");
    auto done = playbackGuard([this, wa = std::weak_ptr<Attack>(a)] {
        auto a = wa.lock();
        if (!attackCurrent(a) || ActionType_atta != 1) return;
        ActionType_atta = 2;
        skillFunc(a);
    });
    body->setCompletionListener(
        [name, done = std::move(done)](engine::Armature&, const std::string& movement) {
            if (movement == name) done();
        });
    playPose(a->actorPanel, name, "1_m_1_attack", 0);
}

void BattleUI::setTargetHooks(const std::shared_ptr<Attack>& a) {
    for (const auto& line : a->lines) {
        RoleRecordPtr target = roleRecordOf(line.target());
        if (target->side == a->actor->side) continue;
        RolePanelPtr panel = panelOf(target, line.target());
        auto body = roleLayer(panel, kBodyTag);
        if (!body) throw record::RecordError("a target has no body layer");
        const std::string prefix = target->icon_path + std::to_string(target->side);
        // Held weakly: the listener lives on a layer of the panel it names.
        body->setCompletionListener([this, wa = std::weak_ptr<Attack>(a),
                                     weakPanel = std::weak_ptr<RolePanel>(panel), prefix,
                                     alive = std::weak_ptr<char>(alive_), serial = a->playback](
                                        engine::Armature&, const std::string& movement) {
            const bool hit = movement == prefix + "_hit";
            if (!hit && movement != prefix + "_death") return;
            auto panel = weakPanel.lock();
            if (!panel || alive.expired()) return;
            auto a = wa.lock();
            // An error of the current playback ends it; one of a stale hook is only reported.
            const bool current = playbackCurrent(serial);
            runProtected(
                [&] {
                    if (alive.expired()) return;
                    // Even late, a reaction ends in the stand pose; before the next step
                    // starts, which may give this unit an animation of its own.
                    if (hit) playPose(panel, prefix + "_stand", "1_m_1_stand", -1);
                    // Only a reaction to this attack's own hit counts: the reaction to an
                    // earlier hit can still be on its way when the next attack sets its hooks.
                    if (attackCurrent(a) && fightState == 3 && ActionType_atta == 3) {
                        ActionType_atta = 4;
                        skillFunc(a);
                    }
                },
                [this, current](const std::string& message) {
                    if (current) {
                        failurePath(message);
                    } else {
                        c.errors->report(message);
                    }
                });
        });
    }
}

void BattleUI::skillFunc(const std::shared_ptr<Attack>& a) {
    if (!attackCurrent(a)) return;
    if (fightState == 1 && ActionType_atta == 2 && ActionType_skill == 2) {
        fightState = 2;
        ActionType_atta = 3;
        if (a->skill.ff > 0) {
            auto effect = addSkill(a->effectFile(a->skill.ff), a->effect(a->skill.fd),
                                   a->actorPanel, 1);
            effect->setPosition(0, 0);
            effect->runAction(engine::Sequence::create({
                engine::MoveBy::create(kFlightTime, a->offset),
                engine::CallFunc::create(playbackGuard([this, wa = std::weak_ptr<Attack>(a)] {
                    auto a = wa.lock();
                    if (!attackCurrent(a)) return;
                    ActionType_skill = 3;
                    skillFunc(a);
                })),
            }));
        } else {
            ActionType_skill = 3;
            skillFunc(a);
        }
        return;
    }
    if (fightState == 2 && ActionType_atta == 3 && ActionType_skill == 3) {
        fightState = 3;
        hitStage(a);
        return;
    }
    if (fightState == 3 && ActionType_atta == 4 && ActionType_skill == 4) {
        ActionType_atta = 0;
        ActionType_skill = 0;
        fightState = 1;
        attack_ = nullptr;
        if (!playbackCurrent(a->playback)) return;
        buffOfBat.clear();
        onBattleTurnTimer();
    }
}

void BattleUI::hitStage(const std::shared_ptr<Attack>& a) {
    // 1. The attacker stands again.
    playPose(a->actorPanel, a->actor->icon_path + a->side + "_stand", "1_m_1_stand", -1);
    // 2. Targets.
    if (a->sameSide) {
        ActionType_atta = 4;
        skillFunc(a);
    } else {
        for (const auto& line : a->lines) {
            RoleRecordPtr target = roleRecordOf(line.target());
            updateDefenderBloodBar(target, line.target(), line.amount(), line.damageType(),
                                   a->actor, line.actor(), panelOf(target, line.target()));
        }
    }
    if (!attackCurrent(a)) return;
    // 3. Buff updates.
    changeBuff(buffOfBat);
    // 4. Hit effect.
    if (a->skill.mf > 0) {
        playEffectOnce(a, a->skill.mf, a->skill.md, a->offset, 4);
    } else {
        ActionType_skill = 4;
        skillFunc(a);
    }
}

void BattleUI::showLabel(const RolePanelPtr& actorPanel, const std::string& text) {
    auto stage = widget("Image_17");
    if (!stage || !actorPanel) return;
    auto label = engine::Text::create(text, "", 15);
    label->setTextColor({255, 255, 255, 255});
    label->enableOutline({0, 0, 0, 255}, 3);
    label->setPosition(actorPanel->nativeUI->position());
    stage->addChild(label, kLabelZ, kLabelTag);
    label->runAction(engine::Sequence::create({
        engine::DelayTime::create(0.5),
        engine::MoveBy::create(0.5, {0, 50}),
        engine::RemoveSelf::create(),
    }));
    if (noting(notedLabel_, "label")) note("label", {{"text", text}});
}

}  // namespace boss
