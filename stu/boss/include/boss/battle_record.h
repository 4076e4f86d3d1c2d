#pragma once
// Reading what the server sends the battle screen: command replies, battle records, battle
// logs, role info, turns and action lines. The server simulates every fight; the screen only
// reads these values, never writes them back.
//
// Values are decoded JSON whose arrays count from 1 (client::at1). Where a value is compared
// as a number it goes through client::tonum, so a numeric text is accepted and a missing
// value counts 0. A value of the wrong shape (a reply that is no array, a record that is no
// map, an action line with too few fields, an actor id that names no unit) throws
// RecordError, which says what was wrong and where; the cycle catches it like any error of a
// reply or a step.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "client/replies.h"
#include "client/values.h"

namespace boss::record {

using client::json;

class RecordError : public std::runtime_error {
  public:
    explicit RecordError(const std::string& what) : std::runtime_error("battle record: " + what) {}
};

// Text of a value as the screen shows it: a text itself, a number in decimal (whole values
// without a fraction), anything else "".
std::string textOf(const json& value);

// ---- Command reply -----------------------------------------------------------------------

// Element 1 of a reply; the reply must be an array.
struct Reply {
    double status = 0;          // 1 success, 0 failure
    const json* raw = nullptr;  // the whole reply
    bool ok() const { return status == 1; }
    bool failed() const { return status == 0; }
    // Element i (from 1), null when absent.
    const json& at(std::size_t i) const { return client::at1(*raw, i); }
};
// Throws RecordError when the reply is not an array. The reply must outlive the result.
Reply readReply(const json& reply);
Reply readReply(const json&& reply) = delete;  // the result points into the reply

// A reply read from its text by the rules of base/json_reader.h (`source` names it, a text past
// `largest` bytes is refused). The turns of a fight's log (element 3 of the record's `log`) are
// kept as their compact text, taken one at a time as they are read, so a long log never lives
// as a whole document; BattleLog reads a turn again when it is asked for. Anything but a fight
// kind's success has its turns as values. Throws base::JsonError for a text the reader refuses.
json readReplyText(std::string_view text, std::string_view source, std::size_t largest);

// Of a failure reply: the message of element 2 ("" when absent) and the logout flag
// (element 3 read as a number is 1).
std::string failureMessage(const Reply& reply);
bool loggedOut(const Reply& reply);
// The diamonds a "pva" success spent and what a failed "pvequick" says are decoded by
// client::diamondsSpent and client::quickFailure, which the simulated server shares.

// ---- Battle record -----------------------------------------------------------------------

// The record of a successful battle reply (element 2), a map.
struct BattleRecord {
    const json* raw = nullptr;
    std::string type;            // fight kind, "rework" or "pvequick"
    double battletime = 0;       // planned length in seconds
    std::optional<json> nowmid;  // the map stood on after the fight, when given
    double box = 0, boxitem = 0, boxcount = 0;

    const json& log() const;   // null when absent
    const json& boxs() const;  // null when absent
    // A `stat` that is neither absent nor "".
    bool hasStat() const;
    const json& stat() const;  // null when absent
    double winRate() const;    // element 1 of `stat` read as a number

    bool isFightKind() const { return type != "rework" && type != "pvequick"; }
    // The chest: found when `box` is not 0; opened when `boxitem` and `boxcount` are both not 0.
    bool chestFound() const { return box != 0; }
    bool chestOpened() const { return boxitem != 0 && boxcount != 0; }
    std::int64_t chestKey() const;      // item id of its key: box - 10
    std::int64_t chestQuality() const;  // (box mod 10) + 1, the star level of its colour
};
// Throws RecordError when the record is not a map or its `type` is not a text. The record
// must outlive the result.
BattleRecord readBattleRecord(const json& record);
BattleRecord readBattleRecord(const json&& record) = delete;
// The record of a successful battle reply: element 2 of the reply.
BattleRecord recordOfReply(const Reply& reply);

// ---- Role info ---------------------------------------------------------------------------

// An entry of a team list.
struct RoleInfo {
    const json* raw = nullptr;
    std::string name;
    double lv = 0;
    double hp = 0;            // at the start, which is also the maximum
    double mp = 0;            // the same for mana
    double job = 0;           // above 0: a player character
    int sex = 1;              // 1 or 2 as given; anything else reads as 1
    std::optional<json> uid;  // present only for a unit that a real player controls
    bool isBoss = false;      // an `isboss` field with any value but false

    bool isPlayerCharacter() const { return job > 0; }
    // "m" for sex 1, "w" for 2.
    const char* sexLetter() const { return sex == 2 ? "w" : "m"; }
    // The weapon number `w` of the appearance `hz`, read as a number.
    double weapon() const;
};
// Throws RecordError when the entry is not a map.
RoleInfo readRoleInfo(const json& info);
RoleInfo readRoleInfo(const json&& info) = delete;

// ---- Battle log --------------------------------------------------------------------------

// The most a battle log holds. A log past any of them is refused with a RecordError where the
// count is read, before the screen keeps anything of it: what a reply costs the screen stays
// in step with what a battle can show, not with what a sender may write.
inline constexpr std::size_t kMostTeamEntries = 16;   // per team list; three are played
inline constexpr std::size_t kMostTurns = 1000;
inline constexpr std::size_t kMostActorEntries = 64;  // per turn
inline constexpr std::size_t kMostLines = 256;        // per actor entry
inline constexpr std::size_t kMostListEntries = 1000; // equipment, items, activity items

enum class Outcome { Won, Lost, Fled };

struct EquipmentEntry {
    int kind = 0;                     // 1 gained, 2 sold; others are ignored
    const json* equipment = nullptr;  // kind 1: the record (a map), which goes to the bag
    json star;                        // kind 2: the star level sold
    double gold = 0;                  // kind 2
    double essence = 0;               // kind 2; 0 none
};
struct ItemEntry {
    std::int64_t itemid = 0;
    double count = 0;
    bool isHeroCard() const { return itemid > 500 && itemid < 1000; }
    std::int64_t hero() const { return itemid - 500; }
};
struct ActivityEntry {
    std::string name;
    json count;
    json colour;  // a star level
};

// A view of a battle log (the record's `log` for a fight kind). The log must outlive it.
// Construction checks the frame: an array with a result, two team lists of 1 or more role
// infos and a list of turns, and the counts of the teams, the turns and the reward lists.
// Turns, actor entries and lines are checked when they are read, so a malformed turn fails the
// step that reaches it. Turns kept as text (readReplyText) are read one at a time: an entry
// stays valid until the view reads another turn.
class BattleLog {
  public:
    // Throws RecordError naming the fault.
    explicit BattleLog(const json& log);
    explicit BattleLog(const json&& log) = delete;
    // A view of a log that a view has checked and nothing has changed since (the log on stage,
    // at every step of its playback): the frame is not checked again. A log of another shape
    // has no turns.
    struct Checked {};
    BattleLog(const json& log, Checked);
    BattleLog(const json&& log, Checked) = delete;

    const json& raw() const { return *log_; }
    Outcome outcome() const;
    double result() const;  // element 1 read as a number
    // Team list 1 (own) or 2 (enemies), and entry k (from 1) read as role info.
    const json& team(int side) const;
    // At most 3: only three panels stand on each side, so a longer list plays its first
    // three (no actor id names a fourth).
    std::size_t teamSize(int side) const { return std::min<std::size_t>(team(side).size(), 3); }
    RoleInfo member(int side, std::size_t k) const;

    std::size_t turnCount() const { return turnCount_; }
    // Actor entries of turn t (from 1); throws for a turn that is missing, not a list or empty.
    std::size_t entryCount(std::size_t turn) const;
    // Actor entry e of turn t; throws for one that is missing or not a map.
    const json& entry(std::size_t turn, std::size_t e) const;

    // Rewards, read only on a win.
    double exp() const;                                // element 4
    double gold() const;                               // element 5
    double essence() const;                            // element 7
    double diamonds() const;                           // element 8
    // Element 6; absent counts as empty. Throws RecordError for an entry whose kind is a
    // number but no whole one in the int range, or a gained (kind 1) one without a map. The
    // lists of elements 6, 9 and 10 hold at most kMostListEntries entries each.
    std::vector<EquipmentEntry> equipment() const;
    std::vector<ItemEntry> items() const;              // element 9; absent counts as empty
    std::vector<ActivityEntry> activityItems() const;  // element 10; absent counts as empty

  private:
    // Turn t (from 1), null when there is none.
    const json& turn(std::size_t t) const;

    const json* log_;
    const json* turns_;
    std::size_t turnCount_ = 0;
    // The turn last read of turns kept as text.
    mutable json read_;
    mutable std::size_t readAt_ = 0;
};

// ---- Actor entries and action lines ------------------------------------------------------

// The lines of an actor entry (its field `log`); throws for one that is missing, not a list
// or empty.
const json& entryLines(const json& entry);

inline constexpr int kBuffLine = 1001;

// Action kinds.
inline constexpr int kAttack = 1;
inline constexpr int kLoseAction = 2;
inline constexpr int kDrain = 203;
inline constexpr int kUnreported = 0;

// Damage types.
enum DamageType : int {
    kCritical = 2,
    kDodged = 3,
    kHeal = 4,
    kSuffered = 5,
    kNoDamage = 6,
    kManaUp = 7,
    kAbsorbed = 8,
    kManaDown = 17,
};

// One line split at its commas into fields numbered from 1, each read as a number.
//   buff line (field 1 is 1001): holder, buff id, turns left, group (optional)
//   action line:                 kind, actor, skill, target, damage type, amount, group (opt.)
// Only the fields a line's kind reads are kept (at most kKeptFields); the rest are counted, so
// a line of a million fields costs what one of seven does.
class ActionLine {
  public:
    static constexpr std::size_t kKeptFields = 7;

    // Throws RecordError when the line is not a text, has too few fields (4 for a buff line,
    // 6 for an action line), or its kind (field 1) or an action line's damage type (field 5)
    // is a number but no whole one in the int range.
    static ActionLine parse(const json& line);
    static ActionLine fromText(std::string_view text);

    // Fields of the whole line, kept or not.
    std::size_t size() const { return count_; }
    // Fields kept.
    std::size_t kept() const { return kept_; }
    // Field i (from 1) as text and as a number; "" and 0 past the end and past kKeptFields.
    // The text lives as long as the line.
    std::string_view text(std::size_t i) const;
    double num(std::size_t i) const;
    std::int64_t whole(std::size_t i) const;

    bool isBuff() const { return kind() == kBuffLine; }
    // Field 1 was found whole and in the int range when the line was read (0 when absent).
    int kind() const { return static_cast<int>(nums_[0]); }
    double actor() const { return num(2); }  // of a buff line: the holder
    // Action line fields.
    double skill() const { return num(3); }
    double target() const { return num(4); }
    int damageType() const { return static_cast<int>(whole(5)); }
    double amount() const { return num(6); }
    // Buff line fields, as read.
    std::string_view buffId() const { return text(3); }
    std::string_view turnsLeft() const { return text(4); }
    // Field 5 of a buff line, field 7 of an action line; 0 when missing.
    double group() const { return num(isBuff() ? 5 : 7); }

  private:
    // A line is read, and copied, at every step of a battle: the kept fields' text (the line
    // up to the end of the last kept field) stays in place when it is as short as a line
    // usually is, and the line copies without a text of its own per field.
    static constexpr std::size_t kInlineChars = 40;
    const char* chars() const { return long_.empty() ? inline_.data() : long_.data(); }
    std::array<char, kInlineChars> inline_{};
    std::string long_;  // the kept text when it does not fit in place
    // Where kept field i ends (ends_[i - 1]); it starts after the comma that ends field i - 1.
    std::array<std::size_t, kKeptFields> ends_{};
    std::array<double, kKeptFields> nums_{};
    std::size_t kept_ = 0;
    std::size_t count_ = 0;
};

// ---- Actor ids ---------------------------------------------------------------------------

// Side times 10 plus slot minus 1: 10, 11, 12 the own team, 20, 21, 22 the enemies.
struct ActorSlot {
    int side = 0;  // 1 own team, 2 enemies
    int slot = 0;  // 1 to 3
};
// The side and slot of an actor id, or none for an id that names no unit.
std::optional<ActorSlot> findActor(double id);
// The same; throws RecordError for an id that names no unit.
ActorSlot actorSlot(double id);
// Actor and target on one side (the whole part of id / 10).
bool sameSide(double a, double b);
// The name of the role panel of an actor id ("ui_player", "ui_hire", "ui_hire3", "ui_enemy1",
// ...), or nullptr.
const char* panelName(double id);

}  // namespace boss::record
