#include "battle_trace.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace orvel::cli::battle {

using client::json;

bool lookupOnly(const std::string& who) {
    return who == "ML" || who == "RTE" || who == "globalInfoAndFunc" || who == "edition";
}

namespace {
// Whole numbers as integers ("22", not "22.0"), however the collaborator held them. Values
// nest no deeper than a script allows; deeper ones are left as they are.
json wholeNumbers(const json& v, int depth = 0) {
    if (v.is_number_float()) {
        const double d = v.get<double>();
        if (std::isfinite(d) && std::trunc(d) == d && std::fabs(d) < 9e15) {
            return static_cast<long long>(d);
        }
        return v;
    }
    if (depth > 200 || !v.is_structured()) return v;
    json out = v.is_array() ? json::array() : json::object();
    if (v.is_array()) {
        for (const auto& e : v) out.push_back(wholeNumbers(e, depth + 1));
    } else {
        for (const auto& [k, e] : v.items()) out[k] = wholeNumbers(e, depth + 1);
    }
    return out;
}
}  // namespace

std::string jsonText(const json& value) {
    return wholeNumbers(value).dump(-1, ' ', false, json::error_handler_t::replace);
}

double traceTime(double seconds) {
    return std::round(seconds * 1000) / 1000;
}

namespace {
std::string head(double time, const char* ev) {
    return "{\"t\":" + jsonText(traceTime(time)) + ",\"ev\":\"" + ev + "\"";
}
}  // namespace

std::string traceHeader() {
    return head(0, "format") + ",\"version\":" + std::to_string(kTraceFormat) + "}";
}

std::optional<std::string> traceLine(const client::Call& call, double time) {
    if (lookupOnly(call.who)) return std::nullopt;
    if (call.who == "sendCommand" && call.what == "sendCommand") {
        const json& args = call.args;
        return head(time, "request") + ",\"name\":" + jsonText(args.is_array() ? args[0] : json()) +
               ",\"params\":" + jsonText(args.is_array() && args.size() > 1 ? args[1] : json()) +
               "}";
    }
    if (call.who == "screen") {
        // The kinds of the format only; the screen's other notes (such as "finish", for
        // watching long runs) stay out of the trace.
        static const char* const kinds[] = {"state", "line", "counter", "label", "anim"};
        if (!call.args.is_object() ||
            std::none_of(std::begin(kinds), std::end(kinds),
                         [&](const char* k) { return call.what == k; })) {
            return std::nullopt;
        }
        // The screen's own fields follow "t" and "ev".
        std::string out = head(time, call.what.c_str());
        for (const auto& [key, value] : call.args.items()) {
            out += ',';
            out += jsonText(key);
            out += ':';
            out += jsonText(value);
        }
        return out + "}";
    }
    return head(time, "call") + ",\"who\":" + jsonText(call.who) + ",\"what\":" +
           jsonText(call.what) + ",\"args\":" + jsonText(call.args) + "}";
}

}  // namespace orvel::cli::battle
