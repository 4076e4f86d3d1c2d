/*
 * Holds the constant table of fight kinds and the two lookups that read it. Both hand out a row in
 * static storage, so a caller may keep the pointer or reference for as long as it likes and must
 * not free it. The search goes by the type column, while the command column is what a request is
 * sent under: "pvp53" finds the row whose command is "getAct53Fight".
 */
#include "fight_kinds.h"

namespace boss {

namespace {

using P = FightKind::Params;
using R = FightKind::Rest;
using E = FightKind::Enemies;
using F = FightKind::Finish;
using U = FightKind::FollowUp;

constexpr const char* kPlainVersus = "ui/images/img_131_01.png";
constexpr const char* kDuelVersus = "ui/images/img_131_03.png";
constexpr const char* kBossVersus = "ui/images/img_131_02.png";
// The next-fight picture of each row except the ordinary fight and "pvp", which name their own.
constexpr const char* kLater = "ui/images/img_194.png";
constexpr const char* kFindEnemy = "ui_Battle_FindForEnemy";
constexpr const char* kFindBoss = "ui_Battle_FindForBoss";

// type, command, params, field, spends, header, versus, next, rest, message, enemies,
// finish, follow-up, delay
constexpr FightKind kKinds[] = {
    {"", "pve", P::Ordinary, nullptr, false, false, kPlainVersus, "ui/images/img_193.png",
     R::Planned, kFindEnemy, E::Plain, F::Plain, U::None, 0},
    {"pvp", "pvp", P::Uid, nullptr, false, false, kDuelVersus, "ui/images/img_202.png", R::Short,
     "ui_Battle_FindForJingJiChang", E::Duel, F::Arena, U::None, 0},
    {"pvp53", "getAct53Fight", P::Uid, nullptr, false, false, kDuelVersus, kLater, R::Short,
     kFindEnemy, E::Duel, F::Plain, U::None, 0},
    {"pvb", "pvb", P::MapStarJob, nullptr, false, false, kBossVersus, kLater, R::Planned,
     kFindBoss, E::Boss, F::MapBoss, U::None, 0},
    {"jypvb", "jypvb", P::MapStarJob, nullptr, false, false, kBossVersus, kLater, R::Planned,
     kFindBoss, E::Boss, F::Plain, U::None, 0},
    {"pvt", "pvt", P::Number, "bossid", false, false, kBossVersus, kLater, R::Short, kFindBoss,
     E::Boss, F::Plain, U::None, 0},
    {"pva", "pva", P::Number, "layer", true, true, kBossVersus, kLater, R::Short, kFindBoss,
     E::Boss, F::Plain, U::None, 0},
    {"pvz", "pvz", P::Number, "heroid", false, true, kBossVersus, kLater, R::Short, kFindBoss,
     E::Boss, F::HeroChallenge, U::None, 0},
    {"pvw", "", P::None, nullptr, false, false, kBossVersus, kLater, R::Short, kFindEnemy,
     E::Boss, F::HandedOver, U::CloseOverlay, 0.3},
    {"rvr", "", P::None, nullptr, false, false, kBossVersus, kLater, R::Short, kFindEnemy,
     E::Duel, F::HandedOver, U::OpenActivity, 1.8},
    {"pvk", "", P::None, nullptr, false, false, kBossVersus, kLater, R::Short, kFindEnemy,
     E::Duel, F::HandedOver, U::PkCoinFirst, 2.2},
    {"pvm", "", P::None, nullptr, false, false, kBossVersus, kLater, R::Short, kFindEnemy,
     E::Duel, F::HandedOver, U::DigMineFirst, 3.5},
};

}  // namespace

// The ordinary row has an empty type, so "" finds it, while "pve" is its command and gives
// nullptr. A caller passing a type it read elsewhere must be ready for nullptr.
const FightKind* fightKind(std::string_view type) {
    for (const auto& k : kKinds) {
        if (type == k.type) return &k;
    }
    return nullptr;
}

// Relies on the ordinary fight staying the first row; a row put before it would change what an
// empty queue asks for.
const FightKind& ordinaryFight() {
    return kKinds[0];
}

}  // namespace boss
