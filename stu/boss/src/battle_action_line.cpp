// The report line of an action and its floating label's text: what the battle report says of
// one action line, by its kind and damage type, apart from the choreography that plays it.
#include <algorithm>
#include <initializer_list>
#include <string_view>

#include "boss/battle_ui.h"
#include "colors.h"

namespace boss {

using namespace colors;

namespace {
// Used by reportLine for a named skill only; the plain attack's words take the default look of
// c.RTE.
constexpr engine::Color3 kSkillColor{85, 104, 74};

// The skill ids of a plain attack, which names no skill.
bool normalAttack(double skill) {
    // The id is compared exactly as a double, so a fractional value such as 1.5 counts as a named
    // skill.
    return skill == 1 || skill == 11 || skill == 12;
}

// A text of a few parts, given its room at once: an element's text is made once and moved on.
std::string joined(std::initializer_list<std::string_view> parts) {
    std::size_t size = 0;
    for (std::string_view p : parts) size += p.size();
    std::string text(size, '\0');
    char* at = text.data();
    // std::copy returns the end of what it wrote, which is where the next part starts: for " " and
    // "abc" the size is 4 and the write position goes 0, 1, 4. The parts are views, so their
    // strings must live until the call returns.
    for (std::string_view p : parts) at = std::copy(p.begin(), p.end(), at);
    return text;
}
}  // namespace


// reportLine builds its skill element from this text too, so a change here shows in both the label
// and the report.
std::string BattleUI::labelText(const record::ActionLine& line) {
    const int kind = line.kind();
    const double skill = line.skill();
    if (kind == record::kAttack) {
        if (normalAttack(skill)) return "";
        if (const json* row =
                client::ConfigTables::row(c.ConfigData->cfg_skill, client::toint(skill))) {
            return record::textOf(client::field(*row, "sname")) + " ";
        }
        // A skill with no row in the table still gets a text, with its id at the end.
        return c.ML("ui_Battle_WeiZhiJiNeng") + client::numText(skill);
    }
    // Must come before the skill tests below, or a drain with skill 1 or 2 would get the text of a
    // lost action.
    if (kind == record::kDrain) return "";
    if (skill == 1) return " " + c.ML("ui_Battle_YunXuan") + c.ML("ui_Battle_Pass");
    if (skill == 2) return " " + c.ML("ui_Battle_DongJie") + c.ML("ui_Battle_Pass");
    return "";
}

std::vector<client::RichElement> BattleUI::reportLine(const record::ActionLine& line, int turn,
                                                      const RoleRecordPtr& actor,
                                                      const RoleRecordPtr& target) {
    const int kind = line.kind();
    const double skill = line.skill();
    const int type = line.damageType();
    if (kind == record::kUnreported) return {};
    // Only skills 1 and 2 have a text for a lost action; any other id gives no line at all.
    if (kind == record::kLoseAction && skill != 1 && skill != 2) return {};
    // The actor is dereferenced below, so a null one ends here with an empty line. A null target
    // is allowed and handled in targetE.
    if (!actor) return {};
    using client::RichElement;
    const bool ownActor = actor->side == 1;
    const engine::Color3 actorColor = ownActor ? kPurple : kBlue;
    // Taken from the actor's side rather than the target's record, which may be null.
    const engine::Color3 targetColor = ownActor ? kBlue : kPurple;
    auto plain = [this](std::string_view key) { return c.RTE(joined({" ", c.ML(key)})); };
    auto empty = [this] { return c.RTE(""); };
    const bool noTarget = type == record::kSuffered || type == record::kManaUp ||
                          type == record::kAbsorbed || type == record::kManaDown;

    // Elements are moved into the line as they are made, in order: a braced list would copy
    // each of them.
    std::vector<RichElement> out;
    // The longest line has nine elements: turn, actor and the seven of the full sentence at the
    // end.
    out.reserve(9);
    out.push_back(c.RTE("[" + std::to_string(turn) + "]", 25, kOrange));
    out.push_back(c.RTE(actor->name, 25, actorColor));

    auto verb = [&] {
        if (kind == record::kAttack || kind == record::kDrain) return plain("ui_Battle_Use");
        if (skill == 1 || skill == 2) return plain("ui_Battle_ChuYu");
        return empty();
    };
    auto skillE = [&] {
        if (kind == record::kAttack && normalAttack(skill)) return plain("ui_Battle_PuTongGongJi");
        return c.RTE(joined({" ", labelText(line)}), 25, kSkillColor);
    };
    auto cause = [&] {
        if (kind == record::kDrain) return plain("ui_Battle_XiShouDao");
        switch (type) {
            case record::kHeal: return plain("ui_Battle_HuiFuA");
            case record::kSuffered: return plain("ui_Battle_ShouDao");
            case record::kManaUp: return plain("ui_Battle_HuiFuB");
            case record::kManaDown: return plain("ui_Battle_Reduce");
            case record::kAbsorbed: {
                // Asked for last part first, as the trace has always shown them.
                const std::string done = c.ML("ui_Battle_ZaoCheng");
                // The parts of a braced list are evaluated left to right, so a lookup of the last
                // part inside it would come second and change the order in the trace.
                return c.RTE(joined({" (", c.ML("ui_Battle_XiShou"), ")", done}));
            }
            case record::kNoDamage: return empty();
            default: return plain("ui_Battle_ZaoCheng");
        }
    };
    auto amount = [&] {
        if (type == record::kNoDamage) return empty();
        return c.RTE(joined({" ", client::numText(line.amount())}), 25, kRed);
    };
    auto end = [&] {
        if (kind == record::kDrain) return plain("ui_Battle_ShengMingZhi");
        switch (type) {
            case record::kCritical: return plain("ui_Battle_ShangHaiBaoJi");
            case record::kDodged: return plain("ui_Battle_ShangHaiShanBi");
            case record::kHeal: return plain("ui_Battle_ShengMingZhi");
            case record::kManaUp:
            case record::kManaDown: return plain("ui_Battle_MoFaZhi");
            case record::kNoDamage: return empty();
            default: return plain("ui_Battle_ShangHai");
        }
    };

    // A drain names neither skill nor target: five elements, with the cause straight after the
    // actor.
    if (kind == record::kDrain) {
        out.push_back(cause());
        out.push_back(amount());
        out.push_back(end());
        return out;
    }
    if (kind == record::kLoseAction) {
        out.push_back(verb());
        out.push_back(skillE());
        return out;
    }

    auto to = [&] {
        if (type == record::kHeal) return plain("ui_Battle_For");
        // An empty element keeps the place, so the full sentence has nine elements with or without
        // a target.
        if (noTarget) return empty();
        return plain("ui_Battle_To");
    };
    auto targetE = [&] {
        if (noTarget) return empty();
        // Compares the ids in the line itself, so the word for self appears even when the target
        // record is null.
        if (line.target() == line.actor())
            return c.RTE(joined({" ", c.ML("ui_Battle_Self")}), 25, targetColor);
        return c.RTE(joined({" ", target ? std::string_view(target->name) : ""}), 25, targetColor);
    };
    // Here the target comes before the verb and skill, and the line stops at six elements, with no
    // cause, amount or end.
    if (type == record::kNoDamage) {
        out.push_back(to());
        out.push_back(targetE());
        out.push_back(verb());
        out.push_back(skillE());
        return out;
    }
    // A critical plain attack in turn 3 reads: [3], actor, use, plain attack, to, target, cause,
    // amount, critical ending.
    out.push_back(verb());
    out.push_back(skillE());
    out.push_back(to());
    out.push_back(targetE());
    out.push_back(cause());
    out.push_back(amount());
    out.push_back(end());
    return out;
}

}  // namespace boss
