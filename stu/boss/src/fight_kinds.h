#pragma once
// The fight kinds of the battle screen, one row each: the request a queued fight sends, the
// pictures of a rest, the rest that follows a battle while it is queued, whether another
// screen hands its reply over, how the set-up stands its enemies, and what its finish does
// beyond the rewards. The cycle, the set-up and the finish all read this table.
#include <string_view>

namespace boss {

struct FightKind {
    // The parameters of the request, in order.
    enum class Params {
        Ordinary,    // Map.mapid, star and job of the battle settings
        Uid,         // the queued `uid` as given
        MapStarJob,  // the queued `mapid` as a number, star and job
        Number,      // the queued field `field` as a number
        None,        // handed over: another screen has fetched the reply
    };
    // The rest after a battle while this kind is queued.
    enum class Rest {
        Planned,  // what the planned length leaves (the rest rule's wait)
        Short,    // 3 s
    };
    // How the set-up stands the enemies of a record of this kind.
    enum class Enemies {
        Plain,  // "other" name prefixes, placed by their number
        Duel,   // a real player's prefix for a unit with a uid, placed by their number
        Boss,   // "other" name prefixes, placed as one
    };
    // What the finish of a record of this kind does after the finish line.
    enum class Finish {
        Plain,
        Arena,          // the arena count drops by 1 and the arena screen reloads
        HeroChallenge,  // a win drops the hero challenge count by 1
        MapBoss,        // a win turns the battle tips on; a loss records the guide "boss";
                        // its reply moves the map to the record's `nowmid`
        HandedOver,     // the follow-up below, for the entry queued with fnishType 0
    };
    // The follow-up of a handed-over fight, `followUpDelay` seconds after its finish.
    enum class FollowUp { None, CloseOverlay, OpenActivity, PkCoinFirst, DigMineFirst };

    std::string_view type;  // "" for the ordinary fight of an empty queue
    std::string_view command;
    Params params;
    const char* field;  // for Params::Number
    bool spendsDiamonds;   // a successful reply's element 3 is taken from the diamonds
    bool refreshesHeader;  // the reply refreshes the header of the game shell
    const char* versus;    // the versus picture
    const char* next;      // the next-fight picture of a rest
    Rest rest;
    const char* restMessage;  // language key of the wait line
    Enemies enemies;
    Finish finish;
    FollowUp followUp;
    double followUpDelay;

    bool handedOver() const { return params == Params::None; }
};

// The row of a fight kind; nullptr for a kind the table does not know.
const FightKind* fightKind(std::string_view type);
// The row of the ordinary fight, "pve" from an empty queue.
const FightKind& ordinaryFight();

}  // namespace boss
