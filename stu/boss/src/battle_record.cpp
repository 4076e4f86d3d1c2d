// Reading the server's battle formats.
#include "boss/battle_record.h"

#include <fmt/format.h>

#include "base/json_reader.h"
#include "base/utf8.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

namespace boss::record {

using client::at1;
using client::field;
using client::toint;
using client::tonum;

namespace {

const char* kindOf(const json& v) {
    switch (v.type()) {
        case json::value_t::null:
            return "nothing";
        case json::value_t::object:
            return "a map";
        case json::value_t::array:
            return "a list";
        case json::value_t::string:
            return "a text";
        case json::value_t::boolean:
            return "a boolean";
        default:
            return "a number";
    }
}

// Present in decoded data: not null and not false.
bool present(const json& v) {
    return !v.is_null() && !(v.is_boolean() && !v.get<bool>());
}

// A count of a log past what a log holds is refused by its size, before anything is kept. What
// holds them is worded only for a refusal: counts are checked at every step.
template <class... Args>
void checkCount(std::size_t count, std::size_t most, const char* of,
                fmt::format_string<Args...> what, Args&&... args) {
    if (count > most) {
        throw RecordError(fmt::format("{} holds {} {}, more than the {} a battle log holds",
                                      fmt::format(what, std::forward<Args>(args)...), count, of,
                                      most));
    }
}

// Element i of an optional list; an absent one counts as empty, anything else but a list is
// an error.
const json& optionalList(const json& log, std::size_t i, const char* what) {
    static const json empty = json::array();
    const json& v = at1(log, i);
    if (v.is_null()) return empty;
    if (!v.is_array()) {
        throw RecordError(
            fmt::format("the {} list (log element {}) is {}, not a list", what, i, kindOf(v)));
    }
    checkCount(v.size(), kMostListEntries, "entries", "the {} list", what);
    return v;
}

// A text as a message quotes it: a long one by its start only, cut between whole characters.
std::string excerpt(std::string_view text) {
    constexpr std::size_t kShown = 60;
    if (text.size() <= kShown) return fmt::format("\"{}\"", text);
    return fmt::format("\"{}...\" ({} bytes)", base::utf8::cut(text, kShown), text.size());
}

// A log's turns kept as their compact text, in one binary value (which no JSON text can give):
// the texts one after another, then where each ends, then their count, in 32-bit words.
constexpr std::uint8_t kTurnsAsText = 0x74;

bool turnsAsText(const json& v) {
    return v.is_binary() && v.get_binary().has_subtype() &&
           v.get_binary().subtype() == kTurnsAsText;
}

std::uint32_t wordAt(const json::binary_t& b, std::size_t at) {
    std::uint32_t w;
    std::memcpy(&w, b.data() + at, sizeof w);
    return w;
}

std::size_t textTurnCount(const json::binary_t& b) {
    return wordAt(b, b.size() - 4);
}

// Turn t, from 1 to the count.
std::string_view textTurn(const json::binary_t& b, std::size_t t) {
    const std::size_t ends = b.size() - 4 - 4 * textTurnCount(b);
    const std::size_t begin = t == 1 ? 0 : wordAt(b, ends + 4 * (t - 2));
    const std::size_t end = wordAt(b, ends + 4 * (t - 1));
    return {reinterpret_cast<const char*>(b.data()) + begin, end - begin};
}

// The count of a log's turns, kept as text or as values; false for turns that are neither.
bool turnsHeld(const json& turns, std::size_t& count) {
    if (turnsAsText(turns)) {
        count = textTurnCount(turns.get_binary());
    } else if (turns.is_array()) {
        count = turns.size();
    } else {
        return false;
    }
    return true;
}

json readTextTurn(std::string_view text) {
    // Written by the library from a value the reader took: it holds to every rule.
    return base::readJson(text, "a battle log's turn", text.size());
}

// Takes the turns of a reply's fight log (path: element 2, member log, element 3) as they are
// read and writes each as compact text.
class TurnTaker final : public base::JsonTaker {
  public:
    static constexpr int kDepth = 4;

    // The turns' text is at most the reply's, and where each ends takes 4 bytes more a turn:
    // room for both at once (for turns of 32 bytes or more), rather than growing by doubling.
    explicit TurnTaker(std::size_t textSize) : room_(textSize + textSize / 8 + 4) {}

    void open(std::span<const base::JsonStep> path) override {
        // A log given twice: its later turn list is the one the document keeps.
        if (isTurnList(path)) {
            bytes_.clear();
            ends_.clear();
        }
    }
    bool take(std::span<const base::JsonStep> path, json& value) override {
        if (path.size() != kDepth || !isTurnList(path.first(kDepth - 1))) return false;
        const std::string text = value.dump();
        if (bytes_.empty()) bytes_.reserve(room_);
        bytes_.insert(bytes_.end(), text.begin(), text.end());
        if (bytes_.size() > UINT32_MAX) throw std::length_error("a battle log's turns are too long");
        ends_.push_back(static_cast<std::uint32_t>(bytes_.size()));
        return true;
    }

    // Puts the turns taken into `list`, the document's turn list, which taking left empty: as
    // text, or read again as values.
    void into(json& list, bool asText) {
        if (ends_.empty() || !list.is_array() || !list.empty()) return;
        if (!asText) {
            for (std::size_t t = 0; t < ends_.size(); ++t) {
                const std::size_t begin = t ? ends_[t - 1] : 0;
                list.push_back(readTextTurn(
                    {reinterpret_cast<const char*>(bytes_.data()) + begin, ends_[t] - begin}));
            }
            return;
        }
        const std::uint32_t count = static_cast<std::uint32_t>(ends_.size());
        const std::size_t at = bytes_.size(), size = at + 4 * ends_.size() + 4;
        // Kept while the battle plays: made to measure where the room does not fit it well.
        if (size > bytes_.capacity() || bytes_.capacity() - size > size / 4) {
            std::vector<std::uint8_t> fit;
            fit.reserve(size);
            fit.assign(bytes_.begin(), bytes_.end());
            bytes_ = std::move(fit);
        }
        bytes_.resize(size);
        std::memcpy(bytes_.data() + at, ends_.data(), 4 * ends_.size());
        std::memcpy(bytes_.data() + size - 4, &count, 4);
        list = json::binary(std::move(bytes_), kTurnsAsText);
    }

  private:
    static bool isTurnList(std::span<const base::JsonStep> p) {
        return p.size() == kDepth - 1 && !p[0].member && p[0].index == 1 && p[1].member &&
               p[1].key == "log" && !p[2].member && p[2].index == 2;
    }

    std::size_t room_;
    std::vector<std::uint8_t> bytes_;
    std::vector<std::uint32_t> ends_;
};

// Kinds and damage types are compared as ints: a value that is no whole number in the int
// range would wrap into another kind when narrowed.
bool wholeInt(double v) {
    return v == std::trunc(v) && v >= INT_MIN && v <= INT_MAX;
}

}  // namespace

std::string textOf(const json& value) {
    if (value.is_string()) return value.get<std::string>();
    if (value.is_number()) return client::numText(tonum(value));
    return "";
}

// ---- Command reply ----

Reply readReply(const json& reply) {
    if (!reply.is_array()) {
        throw RecordError(fmt::format("the reply is {}, not a list", kindOf(reply)));
    }
    return Reply{tonum(at1(reply, 1)), &reply};
}

json readReplyText(std::string_view text, std::string_view source, std::size_t largest) {
    TurnTaker turns(text.size());
    json reply = base::readJson(text, source, largest, TurnTaker::kDepth, turns);
    if (!reply.is_array() || reply.size() < 2 || !reply[1].is_object()) return reply;
    json& record = reply[1];
    const auto log = record.find("log");
    if (log == record.end() || !log->is_array() || log->size() < 3) return reply;
    // Only a fight kind's success goes on stage; every other reply is handed on whole.
    const json& type = field(record, "type");
    BattleRecord kind;
    if (type.is_string()) kind.type = type;
    turns.into((*log)[2], tonum(reply[0]) == 1 && type.is_string() && kind.isFightKind());
    return reply;
}

std::string failureMessage(const Reply& reply) {
    return textOf(reply.at(2));
}

bool loggedOut(const Reply& reply) {
    return tonum(reply.at(3)) == 1;
}

// ---- Battle record ----

BattleRecord readBattleRecord(const json& record) {
    if (!record.is_object()) {
        throw RecordError(fmt::format("the battle record is {}, not a map", kindOf(record)));
    }
    const json& type = field(record, "type");
    if (!type.is_string()) {
        throw RecordError(fmt::format("the record's type is {}, not a text", kindOf(type)));
    }
    BattleRecord r;
    r.raw = &record;
    r.type = type.get<std::string>();
    r.battletime = tonum(field(record, "battletime"));
    if (const json& mid = field(record, "nowmid"); !mid.is_null()) r.nowmid = mid;
    r.box = tonum(field(record, "box"));
    r.boxitem = tonum(field(record, "boxitem"));
    r.boxcount = tonum(field(record, "boxcount"));
    return r;
}

BattleRecord recordOfReply(const Reply& reply) {
    return readBattleRecord(reply.at(2));
}

const json& BattleRecord::log() const {
    return field(*raw, "log");
}
const json& BattleRecord::boxs() const {
    return field(*raw, "boxs");
}
const json& BattleRecord::stat() const {
    return field(*raw, "stat");
}

bool BattleRecord::hasStat() const {
    const json& s = stat();
    return !s.is_null() && !(s.is_string() && s.get_ref<const std::string&>().empty());
}

double BattleRecord::winRate() const {
    return tonum(at1(stat(), 1));
}

std::int64_t BattleRecord::chestKey() const {
    return client::wholeOf(box - 10);
}

std::int64_t BattleRecord::chestQuality() const {
    // Lua's modulo: the sign follows the divisor, so it lies in 0..9.
    double m = std::fmod(box, 10.0);
    if (m < 0) m += 10;
    return client::wholeOf(m) + 1;
}

// ---- Role info ----

RoleInfo readRoleInfo(const json& info) {
    if (!info.is_object()) {
        throw RecordError(fmt::format("a role info is {}, not a map", kindOf(info)));
    }
    RoleInfo r;
    r.raw = &info;
    r.name = textOf(field(info, "name"));
    r.lv = tonum(field(info, "lv"));
    r.hp = tonum(field(info, "hp"));
    r.mp = tonum(field(info, "mp"));
    r.job = tonum(field(info, "job"));
    r.sex = tonum(field(info, "sex")) == 2 ? 2 : 1;
    if (const json& uid = field(info, "uid"); present(uid)) r.uid = uid;
    r.isBoss = present(field(info, "isboss"));
    return r;
}

double RoleInfo::weapon() const {
    return tonum(field(field(*raw, "hz"), "w"));
}

// ---- Battle log ----

BattleLog::BattleLog(const json& log) : log_(&log) {
    if (!log.is_array())
        throw RecordError(fmt::format("the battle log is {}, not a list", kindOf(log)));
    const json& result = at1(log, 1);
    if (!result.is_number() && !result.is_string()) {
        throw RecordError(
            fmt::format("the battle log's result is {}, not a number", kindOf(result)));
    }
    const json& teams = at1(log, 2);
    if (!teams.is_array() || teams.size() < 2) {
        throw RecordError("the battle log's element 2 is not a list of two team lists");
    }
    for (int side = 1; side <= 2; ++side) {
        const json& t = at1(teams, side);
        if (!t.is_array()) {
            throw RecordError(fmt::format("team list {} is {}, not a list", side, kindOf(t)));
        }
        if (t.empty()) throw RecordError(fmt::format("team list {} holds 0 entries", side));
        checkCount(t.size(), kMostTeamEntries, "entries", "team list {}", side);
        for (std::size_t k = 1; k <= t.size(); ++k) {
            if (!at1(t, k).is_object()) {
                throw RecordError(fmt::format("entry {} of team list {} is {}, not a map", k, side,
                                              kindOf(at1(t, k))));
            }
        }
    }
    turns_ = &at1(log, 3);
    if (!turnsHeld(*turns_, turnCount_)) {
        throw RecordError(
            fmt::format("the battle log's turns are {}, not a list", kindOf(*turns_)));
    }
    checkCount(turnCount_, kMostTurns, "turns", "the battle log");
    // The reward lists are read at the finish; their counts are refused before the playback.
    const std::pair<std::size_t, const char*> lists[] = {
        {6, "equipment"}, {9, "item"}, {10, "activity item"}};
    for (auto [i, what] : lists) {
        if (const json& v = at1(log, i); v.is_array()) {
            checkCount(v.size(), kMostListEntries, "entries", "the {} list", what);
        }
    }
}

BattleLog::BattleLog(const json& log, Checked) : log_(&log), turns_(&at1(log, 3)) {
    turnsHeld(*turns_, turnCount_);
}

double BattleLog::result() const {
    return tonum(at1(*log_, 1));
}

Outcome BattleLog::outcome() const {
    double r = result();
    return r == 1 ? Outcome::Won : r == 0 ? Outcome::Lost : Outcome::Fled;
}

const json& BattleLog::team(int side) const {
    if (side != 1 && side != 2) throw RecordError(fmt::format("there is no side {}", side));
    return at1(at1(*log_, 2), side);
}

RoleInfo BattleLog::member(int side, std::size_t k) const {
    const json& t = team(side);
    if (k < 1 || k > t.size()) {
        throw RecordError(fmt::format("team list {} has no entry {}", side, k));
    }
    return readRoleInfo(at1(t, k));
}

const json& BattleLog::turn(std::size_t t) const {
    if (!turnsAsText(*turns_)) return at1(*turns_, t);
    static const json none;
    if (t < 1 || t > turnCount_) return none;
    if (readAt_ != t) {
        read_ = readTextTurn(textTurn(turns_->get_binary(), t));
        readAt_ = t;
    }
    return read_;
}

std::size_t BattleLog::entryCount(std::size_t turn) const {
    const json& t = this->turn(turn);
    if (t.is_null()) throw RecordError(fmt::format("the log has no turn {}", turn));
    if (!t.is_array()) throw RecordError(fmt::format("turn {} is {}, not a list", turn, kindOf(t)));
    if (t.empty()) throw RecordError(fmt::format("turn {} holds no actor entry", turn));
    checkCount(t.size(), kMostActorEntries, "actor entries", "turn {}", turn);
    return t.size();
}

const json& BattleLog::entry(std::size_t turn, std::size_t e) const {
    std::size_t n = entryCount(turn);
    if (e < 1 || e > n) throw RecordError(fmt::format("turn {} has no actor entry {}", turn, e));
    const json& v = at1(this->turn(turn), e);
    if (!v.is_object()) {
        throw RecordError(
            fmt::format("actor entry {} of turn {} is {}, not a map", e, turn, kindOf(v)));
    }
    return v;
}

double BattleLog::exp() const {
    return tonum(at1(*log_, 4));
}
double BattleLog::gold() const {
    return tonum(at1(*log_, 5));
}
double BattleLog::essence() const {
    return tonum(at1(*log_, 7));
}
double BattleLog::diamonds() const {
    return tonum(at1(*log_, 8));
}

std::vector<EquipmentEntry> BattleLog::equipment() const {
    std::vector<EquipmentEntry> out;
    const json& list = optionalList(*log_, 6, "equipment");
    for (std::size_t k = 1; k <= list.size(); ++k) {
        const json& e = at1(list, k);
        EquipmentEntry entry;
        const double kind = tonum(at1(e, 1));
        if (!wholeInt(kind)) {
            throw RecordError(
                fmt::format("equipment entry {}: the kind {} is no whole number in the int range",
                            k, client::numText(kind)));
        }
        entry.kind = static_cast<int>(kind);
        if (entry.kind == 1) {
            entry.equipment = &at1(e, 2);
            if (!entry.equipment->is_object()) {
                throw RecordError(
                    fmt::format("equipment entry {}: the gained equipment is {}, not a map", k,
                                kindOf(*entry.equipment)));
            }
        } else if (entry.kind == 2) {
            entry.star = at1(e, 2);
            entry.gold = tonum(at1(e, 3));
            entry.essence = tonum(at1(e, 4));
        } else {
            continue;  // other kinds are ignored
        }
        out.push_back(std::move(entry));
    }
    return out;
}

namespace {
// The map entries of an optional list of the log, each read by `read`.
template <class T, class Read>
std::vector<T> mapEntries(const json& log, std::size_t i, const char* what, Read read) {
    std::vector<T> out;
    const json& list = optionalList(log, i, what);
    for (std::size_t k = 1; k <= list.size(); ++k) {
        const json& e = at1(list, k);
        if (!e.is_object()) {
            throw RecordError(fmt::format("{} entry {} is {}, not a map", what, k, kindOf(e)));
        }
        out.push_back(read(e));
    }
    return out;
}
}  // namespace

std::vector<ItemEntry> BattleLog::items() const {
    return mapEntries<ItemEntry>(*log_, 9, "item", [](const json& e) {
        return ItemEntry{toint(field(e, "itemid")), tonum(field(e, "count"))};
    });
}

std::vector<ActivityEntry> BattleLog::activityItems() const {
    return mapEntries<ActivityEntry>(*log_, 10, "activity item", [](const json& e) {
        return ActivityEntry{textOf(field(e, "name")), field(e, "count"), field(e, "colour")};
    });
}

// ---- Actor entries and action lines ----

const json& entryLines(const json& entry) {
    const json& lines = field(entry, "log");
    if (!lines.is_array()) {
        throw RecordError(fmt::format("an actor entry's log is {}, not a list", kindOf(lines)));
    }
    if (lines.empty()) throw RecordError("an actor entry holds no line");
    checkCount(lines.size(), kMostLines, "lines", "an actor entry");
    return lines;
}

ActionLine ActionLine::parse(const json& line) {
    if (!line.is_string()) {
        throw RecordError(fmt::format("an action line is {}, not a text", kindOf(line)));
    }
    return fromText(line.get_ref<const std::string&>());
}

ActionLine ActionLine::fromText(std::string_view text) {
    ActionLine a;
    for (std::size_t start = 0;;) {
        const std::size_t comma = text.find(',', start);
        const std::size_t end = comma == std::string_view::npos ? text.size() : comma;
        ++a.count_;
        if (a.kept_ == kKeptFields) {
            // Every comma from here on starts one more field, never read.
            a.count_ += static_cast<std::size_t>(
                std::count(text.begin() + static_cast<std::ptrdiff_t>(end), text.end(), ','));
            break;
        }
        a.nums_[a.kept_] = client::textNum(text.substr(start, end - start));
        a.ends_[a.kept_] = end;
        ++a.kept_;
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    const std::string_view kept = text.substr(0, a.ends_[a.kept_ - 1]);
    if (kept.size() <= kInlineChars) {
        std::memcpy(a.inline_.data(), kept.data(), kept.size());
    } else {
        a.long_.assign(kept);
    }
    auto checkWhole = [&](std::size_t i, const char* name) {
        if (!wholeInt(a.num(i))) {
            throw RecordError(
                fmt::format("the line {}: field {} ({}) {} is no whole number in "
                            "the int range",
                            excerpt(text), i, name, client::numText(a.num(i))));
        }
    };
    checkWhole(1, "kind");
    const std::size_t need = a.isBuff() ? 4 : 6;
    if (a.count_ < need) {
        throw RecordError(fmt::format("the {} {} has {} fields, fewer than {}",
                                      a.isBuff() ? "buff line" : "action line", excerpt(text),
                                      a.count_, need));
    }
    if (!a.isBuff()) checkWhole(5, "damage type");
    return a;
}

std::string_view ActionLine::text(std::size_t i) const {
    if (i < 1 || i > kept_) return {};
    const std::size_t begin = i == 1 ? 0 : ends_[i - 2] + 1;
    return {chars() + begin, ends_[i - 1] - begin};
}

double ActionLine::num(std::size_t i) const {
    return i >= 1 && i <= kept_ ? nums_[i - 1] : 0;
}

std::int64_t ActionLine::whole(std::size_t i) const {
    return client::wholeOf(num(i));
}

// ---- Actor ids ----

std::optional<ActorSlot> findActor(double id) {
    for (int side = 1; side <= 2; ++side) {
        for (int slot = 1; slot <= 3; ++slot) {
            if (id == side * 10 + slot - 1) return ActorSlot{side, slot};
        }
    }
    return std::nullopt;
}

ActorSlot actorSlot(double id) {
    if (auto a = findActor(id)) return *a;
    throw RecordError(fmt::format("the actor id {} names no unit", client::numText(id)));
}

bool sameSide(double a, double b) {
    return std::trunc(a / 10) == std::trunc(b / 10);
}

const char* panelName(double id) {
    static constexpr const char* kNames[2][3] = {{"ui_player", "ui_hire", "ui_hire3"},
                                                 {"ui_enemy1", "ui_enemy2", "ui_enemy3"}};
    auto a = findActor(id);
    return a ? kNames[a->side - 1][a->slot - 1] : nullptr;
}

}  // namespace boss::record
