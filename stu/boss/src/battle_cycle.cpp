// The fight cycle on the one-second battle timer.
#include "boss/battle_ui.h"

namespace boss {

void BattleUI::onBattleTimer() {
    // Outside a rest the replies and the sequencer drive the cycle.
    if (battleState != "rest") return;
}

void BattleUI::failureRest() {}

}  // namespace boss
