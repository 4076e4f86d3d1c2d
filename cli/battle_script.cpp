/*
 * Turns the text of a battle script into a checked Script, or throws a ScriptError that names the
 * faulty place. Text from a file or standard input goes to the JSON reader, which hands list
 * entries to a taker while it reads; they become Answer and Event values there and then. A fault
 * in an entry is held back, and parseScript raises it only when its checks of the finished
 * document reach that list. The small checkers at the top either hand back what they were given,
 * now known to be good, or throw, so the code after them needs no error paths.
 */
#include "battle_script.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <optional>
#include <span>
#include <set>
#include <sstream>

#include "base/ids.h"
#include "base/json_reader.h"
#include "boss/battle_record.h"

namespace orvel::cli::battle {

namespace {

// Player values read as plain numbers, with the range each may take.
struct NumberValue {
    const char* key;
    // Both ends are allowed: with 0 and 15, a value of 15 passes and 16 is refused.
    double low, high;
};
// This table drives both the range check in player() and the list of known names in its error
// message, so a new row is enough to accept another numeric value.
constexpr NumberValue kPlayerNumbers[] = {
    {"ulv", 0, 9999},     {"umid", 0, 9999},     {"pvk", 0, 1e15}, {"ug", -1e15, 1e15},
    {"ujob", 0, 99},      {"usex", 1, 2},        {"vip", 0, 15},   {"pvequick", 0, 1e6},
    {"pvp", -1e6, 1e6},   {"pvz", -1e6, 1e6},
};

std::string describe(const json& v) {
    switch (v.type()) {
        case json::value_t::null: return "null";
        case json::value_t::boolean: return "a boolean";
        case json::value_t::string: return "a text";
        case json::value_t::array: return "a list";
        case json::value_t::object: return "an object";
        // The JSON library keeps signed, unsigned and floating numbers as separate types; the
        // default branch names them alike.
        default: return "a number";
    }
}

// Being noreturn, it lets callers use a value right after the check without an else branch. A
// place "events[3].at" and a text "not a number but null" give "events[3].at: not a number but
// null".
[[noreturn]] void fail(const std::string& where, const std::string& what) {
    throw ScriptError(where + ": " + what);
}

double number(const json& v, const std::string& where, double low, double high) {
    if (!v.is_number()) fail(where, "not a number but " + describe(v));
    const double d = v.get<double>();
    // The finite test has to stand beside the range test: NaN compares false with both bounds and
    // would pass them.
    if (!std::isfinite(d) || d < low || d > high) {
        fail(where, fmt::format("{} is out of range: from {} to {}", v.dump(), low, high));
    }
    return d;
}

// Returns the very reference it was given, so a call can be used inside an expression; the result
// lives only as long as the caller's value.
const json& object(const json& v, const std::string& where) {
    if (!v.is_object()) fail(where, "not an object but " + describe(v));
    return v;
}

const json& list(const json& v, const std::string& where) {
    if (!v.is_array()) fail(where, "not a list but " + describe(v));
    return v;
}

// Expects an object, so callers check the type first. It stops at the first unknown key it meets
// and lists the allowed ones in the message.
void onlyKeys(const json& obj, const std::string& where, std::initializer_list<const char*> keys) {
    for (const auto& item : obj.items()) {
        const std::string& k = item.key();
        if (std::none_of(keys.begin(), keys.end(), [&](const char* key) { return k == key; })) {
            std::string known;
            for (const char* key : keys) known += std::string(known.empty() ? "" : ", ") + key;
            fail(where + "." + k, "unknown field (known: " + known + ")");
        }
    }
}

// One entry of "replies" or "quick"; its reply is kept as compact text.
Answer answer(const json& a, const std::string& at) {
    object(a, at);
    onlyKeys(a, at, {"after", "reply", "neterror"});
    // Presence is tested before the value is read, because the library's operator[] on a const
    // object must not be given a missing key.
    if (!a.contains("after")) fail(at, "no \"after\" (seconds before the answer)");
    Answer out;
    out.after = number(a["after"], at + ".after", 0, kLongestRun);
    const bool hasReply = a.contains("reply");
    if (a.contains("neterror")) {
        // Compared as a JSON value, so false, 1 and "true" are all refused, not only other types.
        if (a["neterror"] != json(true)) fail(at + ".neterror", "must be true when given");
        if (hasReply) fail(at, "holds both \"reply\" and \"neterror\"");
        out.networkError = true;
    } else if (!hasReply) {
        fail(at, "holds neither \"reply\" nor \"neterror\"");
    } else {
        // A reply of null counts as given and is kept as the text "null"; only a missing key is an
        // error.
        out.replyText = a["reply"].dump();
        out.replyText.shrink_to_fit();  // kept for the run: no room left from its writing
    }
    return out;
}

// Builds a new object from the accepted fields; those the script leaves out stay absent, with no
// default filled in. Numbers that pass through number() are stored as floating point, so 5 becomes
// 5.0.
json player(const json& v, const std::string& where) {
    const json& p = object(v, where);
    json out = json::object();
    for (const auto& item : p.items()) {
        const std::string& k = item.key();
        const json& value = item.value();
        const std::string at = where + "." + k;
        const auto* n = std::find_if(std::begin(kPlayerNumbers), std::end(kPlayerNumbers),
                                     [&](const NumberValue& nv) { return k == nv.key; });
        if (n != std::end(kPlayerNumbers)) {
            out[k] = number(value, at, n->low, n->high);
        } else if (k == "mapid") {
            out[k] = number(value, at, 0, 9999);
        } else if (k == "hz") {
            out[k] = object(value, at);
        } else if (k == "senior") {
            out[k] = value;
        } else if (k == "items") {
            for (const auto& [id, count] : object(value, at).items()) {
                const auto itemId = base::parseId(id);
                if (!itemId || *itemId < 0) {
                    fail(at + "." + id, "not an item id (a plain decimal whole number from 0)");
                }
                // Called for its check alone. The count may be zero or negative, and the items are
                // copied below with their numbers as written.
                number(count, at + "." + id, -1e15, 1e15);
            }
            out[k] = value;
        } else {
            std::string known = "mapid, hz, senior, items";
            for (const auto& nv : kPlayerNumbers) known += std::string(", ") + nv.key;
            fail(at, "unknown player value (known: " + known + ")");
        }
    }
    return out;
}

Event event(const json& v, const std::string& where) {
    const json& e = object(v, where);
    Event out;
    out.where = where;
    if (!e.contains("at")) fail(where, "no \"at\" (the virtual time of the event)");
    out.at = number(e["at"], where + ".at", 0, kLongestRun);
    // Each test adds 0 or 1, so no kind gives 0 and "call" together with "tap" gives 2; both are
    // refused. The allowed keys differ by kind, which is why they are checked inside the branches.
    const int kinds = e.contains("call") + e.contains("tap") + e.contains("answer");
    if (kinds != 1) fail(where, "needs exactly one of \"call\", \"tap\" and \"answer\"");
    if (e.contains("call")) {
        onlyKeys(e, where, {"at", "call", "args"});
        const json& name = e["call"];
        if (!name.is_string()) fail(where + ".call", "not a text but " + describe(name));
        out.name = name.get<std::string>();
        const auto& calls = scriptCalls();
        auto info = std::find_if(calls.begin(), calls.end(),
                                 [&](const CallInfo& c) { return out.name == c.name; });
        if (info == calls.end()) {
            std::string known;
            for (const auto& c : calls) known += std::string(known.empty() ? "" : ", ") + c.name;
            fail(where + ".call", "unknown call \"" + out.name + "\" (known: " + known + ")");
        }
        if (e.contains("args")) out.args = list(e["args"], where + ".args");
        // Left-out "args" count as an empty list: fine for "quickBattle", while "addPvt" fails
        // with "addPvt takes 2 arguments, not 0". This must come before the text check below,
        // which reads args[1] and relies on two arguments being there.
        if (static_cast<int>(out.args.size()) != info->args) {
            fail(where + ".args", fmt::format("{} takes {} argument{}, not {}", out.name,
                                              info->args, info->args == 1 ? "" : "s",
                                              out.args.size()));
        }
        // The names of a tower or abyss fight and the kind of a handed-over fight are texts.
        if ((out.name == "addPvt" || out.name == "addPva" || out.name == "onNextWBFightAtOnce") &&
            !out.args[1].is_string()) {
            fail(where + ".args[1]", "not a text but " + describe(out.args[1]));
        }
    } else if (e.contains("tap")) {
        onlyKeys(e, where, {"at", "tap"});
        out.kind = Event::Kind::Tap;
        const json& name = e["tap"];
        if (!name.is_string()) fail(where + ".tap", "not a widget name but " + describe(name));
        if (name.get<std::string>().empty()) fail(where + ".tap", "an empty widget name");
        out.name = name.get<std::string>();
    } else {
        onlyKeys(e, where, {"at", "answer"});
        out.kind = Event::Kind::Answer;
        const json& button = e["answer"];
        // Comparing whole values also refuses anything that is not a text, so the conversion to a
        // string below cannot fail.
        if (button != json("yes") && button != json("no") && button != json("ok")) {
            fail(where + ".answer", "must be \"yes\", \"no\" or \"ok\", not " + button.dump());
        }
        out.name = button.get<std::string>();
    }
    return out;
}

}  // namespace

const std::vector<CallInfo>& scriptCalls() {
    // Built once at the first call and kept until the program ends, so the reference handed out
    // stays valid. A name must be listed here, with its argument count, for event() to accept it.
    static const std::vector<CallInfo> calls{
        {"startNextBattle", 0}, {"addPvpBattle", 1},     {"addPvp53Battle", 1},
        {"addPkBoss", 1},       {"addPkJYBoss", 1},      {"addPvt", 2},
        {"addPva", 2},          {"addPvz", 1},           {"onDeviceActive", 0},
        {"onNextFightAtOnce", 0}, {"onNextWBFightAtOnce", 2}, {"quickBattle", 0},
        {"stopAndExit", 0},
    };
    return calls;
}

namespace {

// What an entry of one of the script's lists became, or the first fault among them: the faults
// are raised once the whole text is read, in the order of the checks of parseScript.
template <class T>
struct Gathered {
    std::vector<T> items;
    std::optional<std::string> fault;

    // Runs `read` at once and returns true even after a fault, so the entry counts as taken either
    // way. Only a ScriptError is held back; other exceptions pass through.
    template <class Read>
    bool add(Read read) {
        if (fault) return true;  // only the first fault is told
        try {
            items.push_back(read());
        } catch (const ScriptError& e) {
            fault = e.what();
            // The entries gathered so far are of no more use, since take() will throw the fault
            // instead of returning them.
            items.clear();
        }
        return true;
    }
    // The entries of the list `v` as the document leaves it (what was taken is gone).
    std::vector<T> take(const json& v, const std::string& where) {
        // The type comes first: for "replies": 5 nothing was gathered, and the message says that
        // it is not a list.
        list(v, where);
        if (fault) throw ScriptError(*fault);
        // A member is not moved on return by itself, hence the explicit move. It leaves `items`
        // spent, so take() is meant to be called once per list.
        return std::move(items);
    }
};

// Takes each entry of the lists "replies", "quick" and "events" as it is read.
class Entries : public base::JsonTaker {
  public:
    Gathered<Answer> replies, quick;
    Gathered<Event> events;

    void open(std::span<const base::JsonStep> path) override {
        // A list given twice: the last one counts.
        if (!path[0].member) return;
        // Assigning an empty value clears the fault along with the items, so a bad entry in an
        // earlier copy of the list no longer counts.
        if (path[0].key == "replies") replies = {};
        if (path[0].key == "quick") quick = {};
        if (path[0].key == "events") events = {};
    }
    // True means the entry was consumed here, false that it stays in the document, as the fields
    // of "player" do. It reads path[1] without a length check and so relies on paths of at least
    // two steps.
    bool take(std::span<const base::JsonStep> path, json& v) override {
        if (!path[0].member || path[1].member) return false;  // no entry of a list of the root
        const std::string_view name = path[0].key;
        const std::size_t i = path[1].index;
        if (name == "replies") {
            return replies.add([&] { return answer(v, fmt::format("replies[{}]", i)); });
        }
        if (name == "quick") {
            return quick.add([&] { return answer(v, fmt::format("quick[{}]", i)); });
        }
        if (name == "events") {
            return events.add([&] { return event(v, fmt::format("events[{}]", i)); });
        }
        return false;
    }
};

}  // namespace

// Parses the text anew at each call and keeps nothing. It is meant for answers that hold a reply:
// with networkError set, replyText is empty, and the sender returns before it gets here.
json Answer::reply() const {
    // Read from the script's own text and written again whole: it holds to every rule. A
    // fight's turns stay text until the screen plays them.
    return boss::record::readReplyText(replyText, "a scripted reply", kLargestScript);
}

Script parseScript(const std::string& text, const std::string& source) {
    Entries entries;
    json doc;
    try {
        // Fills `entries` as well as `doc`. Faults in entries wait in their lists, so with a bad
        // events[0] and broken JSON further down, the JSON error is the one reported.
        doc = base::readJson(text, source, kLargestScript, 2, entries);
    } catch (const base::JsonError& e) {
        throw ScriptError(e.what());
    }
    Script s;
    json& root = doc;
    object(root, source);
    // From here the order of the checks decides which fault is told: a bad "quick" entry is
    // reported before a bad "events" entry even if the events come first in the text.
    onlyKeys(root, source, {"player", "replies", "quick", "events", "autostart"});
    if (root.contains("player")) s.player = player(root["player"], "player");
    if (root.contains("replies")) s.replies = entries.replies.take(root["replies"], "replies");
    if (root.contains("quick")) s.quick = entries.quick.take(root["quick"], "quick");
    if (root.contains("events")) {
        s.events = entries.events.take(root["events"], "events");
        // Events at 5, 2 and 5 seconds come out as 2, 5, 5, the two equal ones in the order
        // written. Their `where` was set before sorting, so messages still point to the place in
        // the file.
        std::stable_sort(s.events.begin(), s.events.end(),
                         [](const Event& a, const Event& b) { return a.at < b.at; });
    }
    if (root.contains("autostart")) {
        if (!root["autostart"].is_boolean()) {
            fail("autostart", "not a boolean but " + describe(root["autostart"]));
        }
        s.autostart = root["autostart"].get<bool>();
    }
    return s;
}

Script readScript(const std::string& path) {
    std::string text;
    try {
        text = path == "-" ? base::readStreamBounded(std::cin, "standard input", kLargestScript)
                           : base::readFileBounded(path, path, kLargestScript);
    } catch (const base::JsonError& e) {
        // Reading errors change type here, so callers need to catch only ScriptError.
        throw ScriptError(e.what());
    }
    // The source name becomes the place in faults of the root itself, as in "fight.json: not an
    // object but a list".
    return parseScript(text, path == "-" ? "standard input" : path);
}

}  // namespace orvel::cli::battle
