#include "battle_script.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <set>
#include <sstream>

#include "base/ids.h"
#include "base/json_reader.h"

namespace orvel::cli::battle {

namespace {

// Player values read as plain numbers, with the range each may take.
struct NumberValue {
    const char* key;
    double low, high;
};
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
        default: return "a number";
    }
}

[[noreturn]] void fail(const std::string& where, const std::string& what) {
    throw ScriptError(where + ": " + what);
}

double number(const json& v, const std::string& where, double low, double high) {
    if (!v.is_number()) fail(where, "not a number but " + describe(v));
    const double d = v.get<double>();
    if (!std::isfinite(d) || d < low || d > high) {
        fail(where, fmt::format("{} is out of range: from {} to {}", v.dump(), low, high));
    }
    return d;
}

const json& object(const json& v, const std::string& where) {
    if (!v.is_object()) fail(where, "not an object but " + describe(v));
    return v;
}

const json& list(const json& v, const std::string& where) {
    if (!v.is_array()) fail(where, "not a list but " + describe(v));
    return v;
}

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

// The replies are moved out of the document: a script of large replies is kept once.
std::vector<Answer> answers(json& v, const std::string& where) {
    std::vector<Answer> out;
    list(v, where);
    json& items = v;
    for (std::size_t i = 0; i < items.size(); ++i) {
        const std::string at = fmt::format("{}[{}]", where, i);
        const json& a = object(items[i], at);
        onlyKeys(a, at, {"after", "reply", "neterror"});
        if (!a.contains("after")) fail(at, "no \"after\" (seconds before the answer)");
        Answer answer;
        answer.after = number(a["after"], at + ".after", 0, kLongestRun);
        const bool hasReply = a.contains("reply");
        if (a.contains("neterror")) {
            if (a["neterror"] != json(true)) fail(at + ".neterror", "must be true when given");
            if (hasReply) fail(at, "holds both \"reply\" and \"neterror\"");
            answer.networkError = true;
        } else if (!hasReply) {
            fail(at, "holds neither \"reply\" nor \"neterror\"");
        } else {
            answer.reply = std::move(items[i]["reply"]);
        }
        out.push_back(std::move(answer));
    }
    return out;
}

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
        if (button != json("yes") && button != json("no") && button != json("ok")) {
            fail(where + ".answer", "must be \"yes\", \"no\" or \"ok\", not " + button.dump());
        }
        out.name = button.get<std::string>();
    }
    return out;
}

}  // namespace

const std::vector<CallInfo>& scriptCalls() {
    static const std::vector<CallInfo> calls{
        {"startNextBattle", 0}, {"addPvpBattle", 1},     {"addPvp53Battle", 1},
        {"addPkBoss", 1},       {"addPkJYBoss", 1},      {"addPvt", 2},
        {"addPva", 2},          {"addPvz", 1},           {"onDeviceActive", 0},
        {"onNextFightAtOnce", 0}, {"onNextWBFightAtOnce", 2}, {"quickBattle", 0},
        {"stopAndExit", 0},
    };
    return calls;
}

Script parseScript(const std::string& text, const std::string& source) {
    json doc;
    try {
        doc = base::readJson(text, source, kLargestScript);
    } catch (const base::JsonError& e) {
        throw ScriptError(e.what());
    }
    Script s;
    json& root = doc;
    object(root, source);
    onlyKeys(root, source, {"player", "replies", "quick", "events", "autostart"});
    if (root.contains("player")) s.player = player(root["player"], "player");
    if (root.contains("replies")) s.replies = answers(root["replies"], "replies");
    if (root.contains("quick")) s.quick = answers(root["quick"], "quick");
    if (root.contains("events")) {
        const json& events = list(root["events"], "events");
        for (std::size_t i = 0; i < events.size(); ++i) {
            s.events.push_back(event(events[i], fmt::format("events[{}]", i)));
        }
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
        throw ScriptError(e.what());
    }
    return parseScript(text, path == "-" ? "standard input" : path);
}

}  // namespace orvel::cli::battle
