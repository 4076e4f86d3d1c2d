// The turn sequencer: puts a battle log on stage and walks it turn by turn, actor entry by
// actor entry and line by line, one step at a time.
//
// Choices where the behaviour is open:
// - The own team goes on the panels by kind: the first player character on the main
//   character's panel, later ones on the mercenary's, hero cards on the hero panel; a member
//   whose panel is taken already goes on the first free own panel. Each member then stands at
//   the formation place of its position in the list, so a hero card second in a team of two
//   stands where the mercenary would.
// - A buff line without group number inside a group ends the step there, as for any step of
//   buff lines (its updates applied, then 1 s); the lines of the group gathered before it are
//   held, and the next step plays them as one area action with the rest of the group, or on
//   their own when the group does not go on after that buff line.
// - A step that fails (a malformed line, an actor id that names no unit) takes the failure
//   path: the playback ends without a finish and the failure rest begins, so no line is
//   played twice and battleState never stays "playing".
#include <fmt/format.h>

#include <optional>

#include "boss/battle_ui.h"

namespace boss {

void BattleUI::analyseBattleData(const json& log) {
    putOnStage(log, nullptr);
}

void BattleUI::analyseBattleData(json&& log) {
    putOnStage(log, &log);
}

void BattleUI::putOnStage(const json& log, json* movable) {
    // 1. A new playback: whatever the last one left pending does nothing from now on. The log
    // is kept only once its frame and counts are checked: a refused one is not copied.
    BattleLog = nullptr;
    endPlayback();
    ++battleNumber_;
    attack_ = nullptr;
    roleListNew.clear();
    buffOfBat.clear();
    aoeList.clear();
    heldGroup_.clear();
    (void)record::BattleLog(log);
    if (movable) {
        BattleLog = std::move(*movable);
    } else {
        BattleLog = log;
    }
    const record::BattleLog view(BattleLog);

    // 2. Panels hidden and brought back to a clean start; the main character no longer runs.
    isRuning = false;
    const RolePanelPtr own[3] = {ui_player, ui_hire, ui_hire3};
    for (const auto& panel : {ui_player, ui_hire, ui_hire3, ui_enemy1, ui_enemy2, ui_enemy3}) {
        if (!panel) throw std::logic_error("analyseBattleData: the screen is not built");
        resetRolePanel(panel);
        panel->nativeUI->setVisible(false);
    }

    // 3. Own team.
    std::vector<RolePanelPtr> used;
    const std::size_t ownCount = view.teamSize(1);
    for (std::size_t k = 1; k <= ownCount; ++k) {
        json& member = BattleLog[1][0][k - 1];
        const record::RoleInfo info = record::readRoleInfo(member);
        const bool isUser = info.isPlayerCharacter();
        const char* kind = isUser ? "user" : "other";
        member["icon_pathfile"] = c.globalInfoAndFunc->getPlayerAnimFile(kind, member);
        member["icon_path"] = c.globalInfoAndFunc->getPlayerAnim(kind, member);
        RolePanelPtr panel = !isUser ? ui_hire3 : k == 1 ? ui_player : ui_hire;
        auto taken = [&](const RolePanelPtr& p) {
            return std::find(used.begin(), used.end(), p) != used.end();
        };
        if (taken(panel)) {
            for (const auto& p : own) {
                if (!taken(p)) {
                    panel = p;
                    break;
                }
            }
        }
        used.push_back(panel);
        setRole(1, static_cast<int>(k), panel, member, isUser);
    }
    // 4. Formation by team size, each member at the place of its position.
    setMyTeamPos(BattleLog[1][0]);
    engine::Vec2 places[3];
    for (int k = 0; k < 3; ++k) places[k] = own[k]->nativeUI->position();
    for (std::size_t k = 0; k < used.size(); ++k) used[k]->nativeUI->setPosition(places[k]);

    // 5. Enemies and the encounter line.
    std::vector<client::RichElement> encounter;
    const std::size_t enemies = view.teamSize(2);
    for (std::size_t i = 1; i <= enemies; ++i) {
        json& member = BattleLog[1][1][i - 1];
        showEnemy(member, static_cast<int>(i), encounter);
    }
    appendText(encounter);

    // 6. Cursors.
    turnCount = 1;
    roleCount = 1;
    actCount = 1;
    playCount = 0;
    ActionType_skill = 0;
    ActionType_atta = 0;
    turnCountTotal = static_cast<int>(view.turnCount());

    // 7. On stage; the first step runs at once, inside the reply handling.
    isOver = false;
    setBattleState(kPlaying);
    onBattleTurnTimer();
}

void BattleUI::onBattleTurnTimer() {
    if (battleState != kPlaying) return;
    wtme = 0;
    aoeList.clear();
    if (!heldGroup_.empty()) {
        aoeList = std::move(heldGroup_);
        heldGroup_.clear();
        if (!heldGroupGoesOn_) {
            isAoe = true;
            actionTurn_ = heldGroupTurn_;
            onPlayAction(json(), aoeList.front());
            return;
        }
    }
    // Checked when it went on stage.
    const record::BattleLog view(BattleLog, record::BattleLog::Checked{});
    for (;;) {
        if (turnCount > turnCountTotal) {
            // End of the log: the battle is finished once, then the rest.
            endPlayback();
            BattleFinish();
            restAfterBattle();
            return;
        }
        nextBuff = false;
        actionTurn_ = turnCount;  // an area action closing a turn is told with that turn
        const json& entry = view.entry(turnCount, roleCount);
        const json& lines = record::entryLines(entry);
        const record::ActionLine line = readLine(client::at1(lines, actCount));
        const double group = line.group();
        isAoe = group > 0;
        AOEover = false;

        bool cutGroup = false;
        if (line.isBuff()) {
            const record::ActorSlot holder = record::actorSlot(line.actor());
            buffOfBat.push_back(
                {roleRecordOf(line.actor()), holder.side, line.whole(3), line.whole(4)});
            cutGroup = !isAoe && !aoeList.empty();
        } else if (!isAoe) {
            onPlayAction(entry, line);
        } else {
            aoeList.push_back(line);
        }

        std::optional<record::ActionLine> next;  // the entry's next line, if any
        if (static_cast<std::size_t>(actCount) >= lines.size()) {
            if (isAoe) AOEover = true;
            actCount = 1;
            ++roleCount;
            if (static_cast<std::size_t>(roleCount) > view.entryCount(turnCount)) {
                roleCount = 1;
                ++turnCount;
            }
        } else {
            ++actCount;
            next = readLine(client::at1(lines, actCount));
            if (next->isBuff()) {
                nextBuff = true;
            } else if (isAoe && next->num(7) != group) {
                AOEover = true;
            }
        }

        if (cutGroup) {
            // The step ends at this buff line; the group gathered before it waits for the
            // next step, which goes on with the group when it continues after this line.
            heldGroup_ = aoeList;
            heldGroupTurn_ = actionTurn_;
            heldGroupGoesOn_ =
                next && (next->isBuff() || next->group() == aoeList.front().group());
            ++playCount;
            changeBuff(buffOfBat);
            playbackLater(1.0, [this] { onBattleTurnTimer(); });
            return;
        }
        if (wtme == 1 && !nextBuff) {
            // An action was played: the step holds it and the buff lines right after it, and
            // ends before the next line of any other kind, grouped or not.
            ++playCount;
            return;
        }
        if (!nextBuff && !isAoe) {
            ++playCount;
            if (wtme == 0) {
                changeBuff(buffOfBat);
                playbackLater(1.0, [this] { onBattleTurnTimer(); });
            }
            return;
        }
        if (AOEover) {
            if (aoeList.empty()) {
                throw record::RecordError(fmt::format(
                    "turn {}: a buff line closes group {} before any action line of it",
                    turnCount, client::numText(group)));
            }
            onPlayAction(entry, aoeList.front());
            return;
        }
    }
}

record::ActionLine BattleUI::readLine(const json& value) {
    if (lastLine_ && value.is_string() && value.get_ref<const std::string&>() == lastLineText_)
        return *lastLine_;
    record::ActionLine line = record::ActionLine::parse(value);
    lastLineText_ = value.get_ref<const std::string&>();
    lastLine_ = line;
    return line;
}

}  // namespace boss
