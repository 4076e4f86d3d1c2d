#include "battle_report.h"

#include <fmt/color.h>
#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "battle_trace.h"

namespace orvel::cli::battle {

using client::json;

PlayerValues playerValues(const client::StandardClient& c) {
    PlayerValues v;
    v.ulv = c.user.ulv;
    v.ug = c.user.ug;
    v.exp = c.gameUI.exp;
    v.gold = c.gameUI.coin;
    v.essence = c.gameUI.jinghua;
    v.umid = c.user.umid;
    for (const auto& [id, n] : c.user.userItems) v.items[id] += n;
    for (const auto& [id, n] : c.bag.items) v.items[id] += n;
    for (auto it = v.items.begin(); it != v.items.end();) {
        it = it->second == 0 ? v.items.erase(it) : std::next(it);
    }
    return v;
}

ReportPrinter::ReportPrinter(std::ostream& out, Options options)
    : out_(out), options_(options) {}

std::string ReportPrinter::styled(const Segment& p) const {
    if (!options_.color) return p.text;
    return fmt::format(fmt::fg(fmt::rgb(p.r, p.g, p.b)), "{}", p.text);
}

namespace {

double num(const json& v) {
    return client::tonum(v);
}

// A counter "(N)": N, else -1.
long long counterValue(const std::string& text) {
    if (text.size() < 3 || text.front() != '(' || text.back() != ')') return -1;
    long long n = 0;
    for (std::size_t i = 1; i + 1 < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9' || n > 1'000'000'000) return -1;
        n = n * 10 + (text[i] - '0');
    }
    return n;
}

}  // namespace

void ReportPrinter::line(const json& elements) {
    std::vector<Segment> segments;
    for (const auto& e : elements) {
        const json& c = client::field(e, "color");
        auto channel = [&](std::size_t i) {
            return static_cast<std::uint8_t>(std::clamp(num(client::at1(c, i + 1)), 0.0, 255.0));
        };
        const json& text = client::field(e, "text");
        segments.push_back({text.is_string() ? text.get<std::string>() : std::string(), channel(0),
                          channel(1), channel(2)});
    }
    line(std::move(segments));
}

void ReportPrinter::onLine(std::span<const client::LineElement> elements, double time) {
    (void)time;
    std::vector<Segment> segments;
    segments.reserve(elements.size());
    for (const auto& e : elements) segments.push_back({std::string(e.text), e.r, e.g, e.b});
    line(std::move(segments));
}

void ReportPrinter::line(std::vector<Segment> segments) {
    // The wait line: the first line of a rest, its last element the counter.
    const long long wait =
        restJustBegan_ && segments.size() >= 2 ? counterValue(segments.back().text) : -1;
    restJustBegan_ = false;
    if (waitOpen_) {
        out_ << '\n';
        waitOpen_ = false;
    }
    if (wait >= 0) {
        std::string reason;
        for (std::size_t i = 0; i + 1 < segments.size(); ++i) reason += segments[i].text;
        auto rest = std::find_if(summary.rests.begin(), summary.rests.end(),
                                 [&](const RunSummary::Rest& r) { return r.reason == reason; });
        if (rest == summary.rests.end()) {
            summary.rests.push_back({reason, 0, {}});
            rest = summary.rests.end() - 1;
        }
        rest->count += 1;
        rest->lengths[wait] += 1;
        if (!options_.print) return;
        waitText_.clear();
        for (std::size_t i = 0; i + 1 < segments.size(); ++i) waitText_ += styled(segments[i]);
        counter_ = segments.back();
        counterWidth_ = counter_.text.size();
        out_ << waitText_ << styled(counter_);
        if (options_.inPlace) {
            waitOpen_ = true;
        } else {
            out_ << '\n';
        }
        return;
    }
    if (!options_.print) return;
    // One line break at the end, however many the elements bring.
    while (!segments.empty()) {
        std::string& t = segments.back().text;
        while (!t.empty() && t.back() == '\n') t.pop_back();
        if (!t.empty()) break;
        segments.pop_back();
    }
    for (const auto& p : segments) {
        if (!p.text.empty()) out_ << styled(p);
    }
    out_ << '\n';
}

bool ReportPrinter::reads(std::string_view who, std::string_view what) {
    if (who == "screen")
        return what == "state" || what == "finish" || what == "counter";
    if (who == "sendCommand") return what == "sendCommand" || what == "netError";
    if (who == "GameUI")
        return what == "addUserExp" || what == "addUserCoin" || what == "addUserJinghua";
    if (who == "BagUI") return what == "addEquipToBag";
    if (who == "AlertManager") return what == "ok" || what == "yesno";
    return who == "errors";
}

void ReportPrinter::onCall(const client::Call& call, double time) {
    (void)time;
    if (call.who == "screen") {
        const json& a = call.args;
        if (call.what == "state") {
            const json& state = client::field(a, "battleState");
            restJustBegan_ = state == json("rest");
            if (state == json("playing")) summary.fought += 1;
        } else if (call.what == "finish") {
            const double result = num(client::field(a, "result"));
            (result == 1 ? summary.won : result == 0 ? summary.lost : summary.fled) += 1;
        } else if (call.what == "line") {
            line(client::field(a, "elements"));
        } else if (call.what == "counter" && waitOpen_ && options_.print) {
            const json& text = client::field(a, "text");
            counter_.text = text.is_string() ? text.get<std::string>() : std::string();
            // Padding wipes what a longer counter left.
            const std::size_t pad =
                counterWidth_ > counter_.text.size() ? counterWidth_ - counter_.text.size() : 0;
            counterWidth_ = counter_.text.size();
            out_ << '\r' << waitText_ << styled(counter_) << std::string(pad, ' ');
        }
        return;
    }
    if (call.who == "sendCommand") {
        if (call.what == "sendCommand" && call.args.is_array() && call.args[0].is_string()) {
            summary.requests[call.args[0].get<std::string>()] += 1;
        } else if (call.what == "netError") {
            summary.netErrors += 1;
        }
    } else if (call.who == "GameUI") {
        const double amount = num(client::at1(call.args, 1));
        if (call.what == "addUserExp") summary.exp += amount;
        if (call.what == "addUserCoin") summary.gold += amount;
        if (call.what == "addUserJinghua") summary.essence += amount;
    } else if (call.who == "BagUI" && call.what == "addEquipToBag") {
        summary.equipment += 1;
    } else if (call.who == "errors") {
        summary.errorsReported += 1;
    } else if (call.who == "AlertManager" && (call.what == "ok" || call.what == "yesno")) {
        summary.dialogs += 1;
    }
}

void ReportPrinter::close() {
    if (waitOpen_) out_ << '\n';
    waitOpen_ = false;
}

// ---- The summary ---------------------------------------------------------------------------

namespace {

std::string number(double v) {
    return client::numText(v);
}

std::string signedNumber(double v) {
    return fmt::format("{}{}", v >= 0 ? "+" : "", number(v));
}

std::string itemsText(const std::map<std::int64_t, double>& items,
                      const client::ConfigTables& tables, bool sign) {
    if (items.empty()) return "none";
    std::string out;
    for (const auto& [id, n] : items) {
        const json* row = client::ConfigTables::row(tables.cfg_item, id);
        const json& name = row ? client::field(*row, "name") : json();
        if (!out.empty()) out += ", ";
        out += (name.is_string() ? name.get<std::string>() + " " : std::string("item ")) +
               fmt::format("{} {}{}", id, sign ? "" : "x", sign ? signedNumber(n) : number(n));
    }
    return out;
}

std::string valuesText(const PlayerValues& v, const client::ConfigTables& tables) {
    return fmt::format("level {}, diamonds {}, exp {}, gold {}, essence {}, map {}, items {}",
                       number(v.ulv), number(v.ug), number(v.exp), number(v.gold),
                       number(v.essence), number(v.umid), itemsText(v.items, tables, false));
}

std::map<std::int64_t, double> itemsGained(const RunSummary& s) {
    std::map<std::int64_t, double> out;
    for (const auto& [id, n] : s.after.items) out[id] += n;
    for (const auto& [id, n] : s.before.items) out[id] -= n;
    for (auto it = out.begin(); it != out.end();) it = it->second == 0 ? out.erase(it) : std::next(it);
    return out;
}

// Whole values as integers ("12", not "12.0").
json numberJson(double v) {
    if (std::isfinite(v) && std::trunc(v) == v && std::fabs(v) < 9e15) {
        return static_cast<long long>(v);
    }
    return v;
}

json itemsJson(const std::map<std::int64_t, double>& items) {
    json out = json::object();
    for (const auto& [id, n] : items) out[std::to_string(id)] = numberJson(n);
    return out;
}

json valuesJson(const PlayerValues& v) {
    return {{"ulv", numberJson(v.ulv)},   {"ug", numberJson(v.ug)},
            {"exp", numberJson(v.exp)},   {"gold", numberJson(v.gold)},
            {"essence", numberJson(v.essence)}, {"umid", numberJson(v.umid)},
            {"items", itemsJson(v.items)}};
}

}  // namespace

void printSummary(std::ostream& out, const RunSummary& s, const client::ConfigTables& tables) {
    out << "---- summary ----\n";
    out << fmt::format("battles   {} fought: {} won, {} lost, {} fled\n", s.fought, s.won, s.lost,
                       s.fled);
    if (s.rests.empty()) out << "rests     none\n";
    for (std::size_t i = 0; i < s.rests.size(); ++i) {
        const auto& r = s.rests[i];
        std::string lengths;
        for (const auto& [secs, n] : r.lengths) {
            lengths += fmt::format("{}{} s x{}", lengths.empty() ? "" : ", ", secs, n);
        }
        out << fmt::format("{}{} x \"{}\" ({})\n", i == 0 ? "rests     " : "          ", r.count,
                           r.reason, lengths);
    }
    std::string requests;
    for (const auto& [name, n] : s.requests) {
        requests += fmt::format("{}{} x{}", requests.empty() ? "" : ", ", name, n);
    }
    out << "requests  " << (requests.empty() ? "none" : requests)
        << fmt::format(" ({} network errors)\n", s.netErrors);
    out << fmt::format("rewards   exp {}, gold {}, essence {}, diamonds {}, equipment {}, items {}\n",
                       signedNumber(s.exp), signedNumber(s.gold), signedNumber(s.essence),
                       signedNumber(s.after.ug - s.before.ug), s.equipment,
                       itemsText(itemsGained(s), tables, true));
    out << "before    " << valuesText(s.before, tables) << "\n";
    out << "after     " << valuesText(s.after, tables) << "\n";
    out << fmt::format("errors    {} reported, {} dialogs shown\n", s.errorsReported, s.dialogs);
    out << fmt::format("time      {} s virtual in {:.3f} s wall (seed {})\n",
                       number(s.virtualSeconds), s.wallSeconds, s.seed);
    if (!s.soak.is_null()) {
        const json& k = s.soak;
        out << fmt::format("soak      {} client calls at random times, {} errors reported, at most "
                           "{} nodes and {} report lines alive\n",
                           k.value("clientCalls", 0), k.value("errorsReported", 0),
                           k.value("maxNodes", 0), k.value("maxLines", 0));
        const json& v = k["violations"];
        if (v.empty()) {
            out << "soak      no violation\n";
        } else {
            for (const auto& what : v) out << "VIOLATION " << what.get<std::string>() << "\n";
        }
    }
}

json summaryJson(const RunSummary& s) {
    json rests = json::array();
    for (const auto& r : s.rests) {
        json lengths = json::object();
        for (const auto& [secs, n] : r.lengths) lengths[std::to_string(secs)] = n;
        rests.push_back({{"reason", r.reason}, {"count", r.count}, {"lengths", lengths}});
    }
    json out = {
        {"battles", {{"fought", s.fought}, {"won", s.won}, {"lost", s.lost}, {"fled", s.fled}}},
        {"rests", rests},
        {"requests", s.requests},
        {"networkErrors", s.netErrors},
        {"errorsReported", s.errorsReported},
        {"dialogs", s.dialogs},
        {"rewards",
         {{"exp", numberJson(s.exp)}, {"gold", numberJson(s.gold)},
          {"essence", numberJson(s.essence)}, {"diamonds", numberJson(s.after.ug - s.before.ug)},
          {"equipment", s.equipment}, {"items", itemsJson(itemsGained(s))}}},
        {"before", valuesJson(s.before)},
        {"after", valuesJson(s.after)},
        {"virtualSeconds", numberJson(s.virtualSeconds)},
        {"wallSeconds", s.wallSeconds},
        {"seed", s.seed},
    };
    if (!s.soak.is_null()) out["soak"] = s.soak;
    return out;
}

}  // namespace orvel::cli::battle
