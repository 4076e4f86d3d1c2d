/*
 * Turns the client's calls and report lines into terminal text and a RunSummary, then writes that
 * summary as text or JSON. Lines become coloured segments that are tidied, styled and printed.
 * Calls update the counts; a rest's state call also marks the next line as a possible wait line,
 * whose countdown later counter calls rewrite in place. Counting goes on even when printing is
 * off. close() must follow the last call, since it settles the fights that did not finish, and the
 * values before and after, stored by the caller, give the diamonds and items gained.
 */
#include "battle_report.h"

#include <fmt/color.h>
#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "battle_trace.h"
#include "engine/text_metrics.h"

namespace orvel::cli::battle {

using client::json;

// A snapshot to be compared with a later one. Items come from two stores and are added up by id: 3
// in userItems and 2 in the bag make 5.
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
    // Ids that add up to zero are dropped, so a player without items shows "none". erase() hands
    // back the next iterator, as the erased one is no longer valid.
    for (auto it = v.items.begin(); it != v.items.end();) {
        it = it->second == 0 ? v.items.erase(it) : std::next(it);
    }
    return v;
}

// The first rule that applies wins: `when`, then NO_COLOR, then CLICOLOR_FORCE, then the terminal.
// So "always" gives colour even with NO_COLOR set, while any other word than "always" or "never"
// leaves the choice to the environment.
ColorDepth colorDepth(const std::string& when, bool terminal,
                      const std::function<const char*(const char*)>& env) {
    // An unset variable reads as an empty one; a std::string must not be built from a null
    // pointer.
    auto value = [&](const char* name) -> std::string {
        const char* v = env(name);
        return v ? v : "";
    };
    const std::string depth = value("COLORTERM");
    // COLORTERM only chooses how fine the colours are, not whether there are any.
    const ColorDepth on =
        depth == "truecolor" || depth == "24bit" ? ColorDepth::TrueColor : ColorDepth::Ansi256;
    if (when == "never") return ColorDepth::None;
    if (when == "always") return on;
    if (!value("NO_COLOR").empty()) return ColorDepth::None;
    const std::string force = value("CLICOLOR_FORCE");
    // "0" counts as not forced and falls through to the terminal's rules.
    if (!force.empty() && force != "0") return on;
    if (!terminal || value("TERM") == "dumb") return ColorDepth::None;
    return on;
}

namespace {

// Characters that take two terminal columns: East Asian scripts, full-width forms and many emoji.
// Everything else counts as one column, combining marks included.
bool wide(char32_t c) {
    return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0x303E) ||
           (c >= 0x3041 && c <= 0x33FF) || (c >= 0x3400 && c <= 0x4DBF) ||
           (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xA000 && c <= 0xA4CF) ||
           (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) ||
           (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
           (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x1F300 && c <= 0x1F64F) ||
           (c >= 0x20000 && c <= 0x3FFFD);
}

// The longest start of `text` that takes at most `columns`, cut between characters.
std::string fitted(const std::string& text, std::size_t columns, std::size_t& used) {
    // `used` is carried in and out, so that several segments can share one limit. With 5 columns
    // and three wide characters it goes 0, 2, 4; the third would need 6, so two are kept and
    // `used` stays at 4.
    const std::u32string chars = engine::decodeUtf8(text);
    std::size_t n = 0;
    for (; n < chars.size(); ++n) {
        const std::size_t w = wide(chars[n]) ? 2 : 1;
        if (used + w > columns) break;
        used += w;
    }
    // Text that fits whole is returned as it came, without a trip through the encoder.
    return n == chars.size() ? text : engine::encodeUtf8(std::u32string_view(chars).substr(0, n));
}

}  // namespace

// Columns, not bytes or characters: "塔 3" is 2 + 1 + 1 = 4.
std::size_t displayWidth(const std::string& text) {
    std::size_t w = 0;
    for (char32_t c : engine::decodeUtf8(text)) w += wide(c) ? 2 : 1;
    return w;
}

// The stream is only referred to, so it must outlive the printer.
ReportPrinter::ReportPrinter(std::ostream& out, Options options)
    : out_(out), options_(std::move(options)) {}

namespace {

// The nearest of the 256 colours: the 6x6x6 cube or the grey ramp.
int ansi256(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    static constexpr int kLevels[6] = {0, 95, 135, 175, 215, 255};
    // Gives the index of the nearest entry in kLevels. 48 and 115 lie halfway between the first
    // levels; from there the levels are 40 apart, so 154 gives 2 and 155 gives 3.
    auto level = [](int v) { return v < 48 ? 0 : v < 115 ? 1 : (v - 35) / 40; };
    const int lr = level(r), lg = level(g), lb = level(b);
    auto dist = [&](int x, int y, int z) {
        return (x - r) * (x - r) + (y - g) * (y - g) + (z - b) * (z - b);
    };
    // Colour numbers 16 to 231 are the cube. For (255, 128, 0) the levels are 5, 2 and 0, which
    // gives 16 + 180 + 12 = 208.
    const int cube = 16 + 36 * lr + 6 * lg + lb;
    const int cubeDist = dist(kLevels[lr], kLevels[lg], kLevels[lb]);
    const int mean = (r + g + b) / 3;
    // The ramp has 24 greys, 8 to 238 in steps of 10; means outside it are held to its ends.
    const int grey = mean > 238 ? 23 : mean < 8 ? 0 : (mean - 8) / 10;
    const int greyValue = 8 + 10 * grey;
    // A tie goes to the cube. For (128, 128, 128) the cube offers 135 and the ramp exactly 128 at
    // step 12, so the answer is 244.
    return dist(greyValue, greyValue, greyValue) < cubeDist ? 232 + grey : cube;
}

}  // namespace

// Writes an escape only where the colour really changes, so neighbours of one colour share a
// single code. Without colour the texts are simply joined.
std::string ReportPrinter::styled(const std::vector<Segment>& segments) const {
    std::string out;
    if (options_.color == ColorDepth::None) {
        for (const auto& p : segments) out += p.text;
        return out;
    }
    // The state of the terminal as it is assumed at the start: its own text colour. r, g and b
    // mean nothing while this is true.
    bool plain = true;
    std::uint8_t r = 0, g = 0, b = 0;
    for (const auto& p : segments) {
        // A space shows no colour: it keeps whichever is on.
        const bool blank = p.text.find_first_not_of(' ') == std::string::npos;
        if (!blank && (p.plain != plain || (!p.plain && (p.r != r || p.g != g || p.b != b)))) {
            if (p.plain) {
                // 39 resets the text colour alone and leaves the background and other attributes
                // as they are.
                out += "\x1b[39m";
            } else if (options_.color == ColorDepth::TrueColor) {
                out += fmt::format("\x1b[38;2;{};{};{}m", p.r, p.g, p.b);
            } else {
                out += fmt::format("\x1b[38;5;{}m", ansi256(p.r, p.g, p.b));
            }
            plain = p.plain;
            r = p.r, g = p.g, b = p.b;
        }
        out += p.text;
    }
    // Leaves the terminal in its own colour, whatever is printed next.
    if (!plain) out += "\x1b[39m";
    return out;
}

// Spacing is judged over the whole line, since a space and the word it belongs to may sit in
// different segments. `open` keeps the spaces at the end, for a wait line whose counter still
// follows.
std::vector<ReportPrinter::Segment> ReportPrinter::tidy(std::vector<Segment> segments,
                                                        bool open) const {
    // One character stream with each byte's segment, tidied, then cut into runs again.
    std::string text;
    // Runs beside `text`, as `o` does beside `t`: one entry for each byte. Whatever adds to or
    // removes from `t` must do the same to `o`, or the colours slip.
    std::vector<std::size_t> owner;
    for (std::size_t k = 0; k < segments.size(); ++k) {
        text += segments[k].text;
        owner.insert(owner.end(), segments[k].text.size(), k);
    }
    std::string t;
    std::vector<std::size_t> o;
    // A "*" with a count after it (spaces between allowed).
    auto countMark = [&](std::size_t j) {
        // Comparing single bytes is enough in UTF-8, where no part of a longer character equals a
        // space, a star or a digit.
        if (j >= text.size() || text[j] != '*') return false;
        ++j;
        while (j < text.size() && text[j] == ' ') ++j;
        return j < text.size() && text[j] >= '0' && text[j] <= '9';
    };
    const std::string& verb = options_.rewardVerb;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == ' ') {
            // Spaces at the start of a line, doubled, or after the reward verb go.
            if (t.empty() || t.back() == ' ' || t.back() == '\n') continue;
            // Looks at the end of the output, not of the input, so it also works when the verb and
            // the space come from different segments. An empty verb would match everywhere and
            // remove each space, hence the first test.
            if (!verb.empty() && t.size() >= verb.size() &&
                t.compare(t.size() - verb.size(), verb.size(), verb) == 0) {
                continue;
            }
            // Before a count's "*": left for the "*" to set.
            std::size_t j = i;
            while (j < text.size() && text[j] == ' ') ++j;
            // The star's own branch writes both spaces; keeping this one would double it.
            if (countMark(j)) continue;
        }
        if (c == '\n') {
            // Spaces left at the end of a line go before the break is added.
            while (!t.empty() && t.back() == ' ') {
                t.pop_back();
                o.pop_back();
            }
        }
        // A star that opens a line has no name before it and is kept as it stands.
        if (countMark(i) && !t.empty() && t.back() != '\n') {
            // "name*3", "name * 3": "name * 3" alike.
            std::size_t j = i + 1;
            while (text[j] == ' ') ++j;
            t += " * ";
            // The three new bytes take the star's colour.
            o.insert(o.end(), 3, owner[i]);
            // Stops just before the count, as the loop's own step then lands on it. For "a *3" the
            // space is skipped, the star writes " * ", and the "3" follows, giving "a * 3".
            i = j - 1;
            continue;
        }
        t += c;
        o.push_back(owner[i]);
    }
    if (!open) {
        while (!t.empty() && (t.back() == ' ' || t.back() == '\n')) {
            t.pop_back();
            o.pop_back();
        }
    }
    std::vector<Segment> out;
    for (std::size_t i = 0; i < t.size(); ++i) {
        // A new run starts where the owner changes. A segment whose bytes were all dropped leaves
        // no run. The first byte passes by out.empty(), so o[i - 1] is not read at 0.
        if (out.empty() || o[i] != o[i - 1]) {
            // Copied for its colour; the text is collected anew.
            Segment s = segments[o[i]];
            s.text.clear();
            out.push_back(std::move(s));
        }
        out.back().text += t[i];
    }
    return out;
}

namespace {

double num(const json& v) {
    return client::tonum(v);
}

// A counter "(N)": N, else -1.
long long counterValue(const std::string& text) {
    // Shorter than "(0)" cannot hold a digit, so "()" is no counter.
    if (text.size() < 3 || text.front() != '(' || text.back() != ')') return -1;
    long long n = 0;
    for (std::size_t i = 1; i + 1 < text.size(); ++i) {
        // The limit is tested before the multiplication, which keeps n far from overflowing.
        // "(45)" gives 45, while "(1:30)" gives -1 at the colon.
        if (text[i] < '0' || text[i] > '9' || n > 1'000'000'000) return -1;
        n = n * 10 + (text[i] - '0');
    }
    return n;
}

std::string joined(const std::vector<ReportPrinter::Segment>& segments) {
    std::string out;
    for (const auto& s : segments) out += s.text;
    return out;
}

}  // namespace

// The route for a line that arrives as a JSON call. It ends in the same segments as onLine(), so a
// change to the plain rule has to be made in both.
void ReportPrinter::line(const json& elements) {
    std::vector<Segment> segments;
    for (const auto& e : elements) {
        const json& c = client::field(e, "color");
        auto channel = [&](std::size_t i) {
            // at1 counts from 1, hence i + 1. Clamped before the cast, since turning a double
            // outside the range of the byte type into it is undefined.
            return static_cast<std::uint8_t>(std::clamp(num(client::at1(c, i + 1)), 0.0, 255.0));
        };
        const json& text = client::field(e, "text");
        Segment s{text.is_string() ? text.get<std::string>() : std::string(), channel(0),
                  channel(1), channel(2), false};
        // White and black are the game's ordinary text: the terminal's own colour shows them.
        s.plain = (s.r == 255 && s.g == 255 && s.b == 255) || (s.r == 0 && s.g == 0 && s.b == 0);
        segments.push_back(std::move(s));
    }
    line(std::move(segments));
}

// The texts are copied because a wait line keeps its segments after this call, to be written again
// at each counter step.
void ReportPrinter::onLine(std::span<const client::LineElement> elements, double time) {
    (void)time;
    std::vector<Segment> segments;
    segments.reserve(elements.size());
    for (const auto& e : elements) {
        // White and black are the game's ordinary text: the terminal's own colour shows them.
        const bool plain = (e.r == 255 && e.g == 255 && e.b == 255) || (e.r == 0 && e.g == 0 && e.b == 0);
        segments.push_back({std::string(e.text), e.r, e.g, e.b, plain});
    }
    line(std::move(segments));
}

// Both routes meet here. A wait line is counted under its reason and may be left open for the
// countdown; anything else is tidied and printed.
void ReportPrinter::line(std::vector<Segment> segments) {
    // The wait line: the first line of a rest, its last element the counter.
    const long long wait =
        restJustBegan_ && segments.size() >= 2 ? counterValue(segments.back().text) : -1;
    // Cleared by any line, so a later line of the same rest that ends in "(5)" is not taken for a
    // new rest.
    restJustBegan_ = false;
    // The countdown was left without a line break; it is ended now so that this line does not run
    // into it.
    if (waitOpen_) {
        out_ << '\n';
        waitOpen_ = false;
    }
    if (wait >= 0) {
        // The counter is held apart from the text, since it changes at each step and must not
        // become part of the reason.
        counter_ = segments.back();
        segments.pop_back();
        waitText_ = tidy(std::move(segments), true);
        const std::string reason = joined(waitText_);
        // Rests are grouped by text without the counter: the same text with "(30)" and then "(60)"
        // is one entry with count 2 and one of each length. A list keeps the order in which
        // reasons first came up.
        auto rest = std::find_if(summary.rests.begin(), summary.rests.end(),
                                 [&](const RunSummary::Rest& r) { return r.reason == reason; });
        if (rest == summary.rests.end()) {
            summary.rests.push_back({reason, 0, {}});
            // push_back may move the entries, so the iterator is taken afresh.
            rest = summary.rests.end() - 1;
        }
        rest->count += 1;
        rest->lengths[wait] += 1;
        // Only now, after the counting, so that the JSON summary has its rests too.
        if (!options_.print) return;
        // Counted in bytes, which equal columns for brackets and digits.
        counterWidth_ = counter_.text.size();
        if (options_.inPlace) {
            // Cut to the terminal's width, the counter kept: a line that wraps would be
            // written anew on the next line at every step.
            const std::size_t columns = options_.columns ? options_.columns() : 0;
            if (columns > 0) {
                // The last column stays free, since writing into it can make a terminal wrap. With
                // 80 columns and "(120)" the room is 79 and the text gets 74.
                const std::size_t room = columns - 1;
                const std::size_t counter = displayWidth(counter_.text);
                std::size_t used = 0;
                for (auto& s : waitText_) {
                    // The test keeps the unsigned subtraction from wrapping round on a very narrow
                    // terminal. `used` runs on from one segment to the next.
                    s.text = fitted(s.text, room > counter ? room - counter : 0, used);
                }
            }
            printWait();
            // From here on, counter calls rewrite the line until another line or close() ends it.
            waitOpen_ = true;
        } else {
            // Where the line cannot be rewritten it is printed once with its first counter, and
            // later counter steps print nothing.
            out_ << styled(waitText_) << styled({counter_}) << '\n';
        }
        return;
    }
    if (!options_.print) return;
    out_ << styled(tidy(std::move(segments), false)) << '\n';
}

void ReportPrinter::printWait() {
    // Styled as one list, so a counter in the same colour as the text needs no code of its own.
    std::vector<Segment> all = waitText_;
    all.push_back(counter_);
    out_ << styled(all);
}

// The filter that decides which calls are made at all. It has to agree with onCall(): a call
// handled there but not named here would not arrive through a sink using this filter. "line" is
// left out because typed lines come by onLine().
bool ReportPrinter::reads(std::string_view who, std::string_view what) {
    if (who == "screen")
        return what == "state" || what == "finish" || what == "counter";
    if (who == "sendCommand") return what == "sendCommand" || what == "netError" || what == "timeout";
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
            // Set by each state call, so leaving the rest before any line was shown clears the
            // mark as well.
            restJustBegan_ = state == json("rest");
            // Counts fights begun; the finish call counts how they ended, and close() accounts for
            // the difference.
            if (state == json("playing")) summary.fought += 1;
            lastState_ = state.is_string() ? state.get<std::string>() : std::string();
        } else if (call.what == "finish") {
            // 1 is a win and 0 a loss; any other result counts as fled.
            const double result = num(client::field(a, "result"));
            (result == 1 ? summary.won : result == 0 ? summary.lost : summary.fled) += 1;
            const double soldGold = num(client::field(a, "soldGold"));
            const double soldEssence = num(client::field(a, "soldEssence"));
            summary.equipmentSold += static_cast<long long>(num(client::field(a, "sold")));
            summary.soldGold += soldGold;
            summary.soldEssence += soldEssence;
            // Sales go into the totals as well as into their own sums, so the summary can show
            // them as a share of the total.
            summary.gold += soldGold;
            summary.essence += soldEssence;
            const json& events = client::field(a, "events");
            if (events.is_array()) {
                for (const json& e : events) {
                    const json& name = client::field(e, "name");
                    const std::string n = name.is_string() ? name.get<std::string>() : "";
                    // A list searched by name rather than a map, which keeps events in the order
                    // they first came.
                    auto it = std::find_if(summary.events.begin(), summary.events.end(),
                                           [&](const auto& p) { return p.first == n; });
                    if (it == summary.events.end()) {
                        summary.events.emplace_back(n, 0);
                        it = summary.events.end() - 1;
                    }
                    it->second += num(client::field(e, "count"));
                }
            }
        } else if (call.what == "line") {
            line(client::field(a, "elements"));
        } else if (call.what == "counter" && waitOpen_ && options_.print) {
            // Reached only while a wait line is open, which needs in-place output.
            const json& text = client::field(a, "text");
            counter_.text = text.is_string() ? text.get<std::string>() : std::string();
            // Padding wipes what a longer counter left.
            const std::size_t pad =
                counterWidth_ > counter_.text.size() ? counterWidth_ - counter_.text.size() : 0;
            // Remembered for the next step. Going from "(10)" to "(9)" leaves one old column, so
            // one space is written after the new counter.
            counterWidth_ = counter_.text.size();
            // Back to the start of the line without a line break, so that the text is written over
            // itself.
            out_ << '\r';
            printWait();
            out_ << std::string(pad, ' ');
        }
        return;
    }
    if (call.who == "sendCommand") {
        if (call.what == "sendCommand" && call.args.is_array() && call.args[0].is_string()) {
            // The first argument is the request's name, which serves as the key.
            summary.requests[call.args[0].get<std::string>()] += 1;
        } else if (call.what == "netError" || call.what == "timeout") {
            // An answer that never came ends as a network error after the time-out.
            summary.netErrors += 1;
        }
    } else if (call.who == "GameUI") {
        // The amount is the first argument, counted from 1.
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
    // A countdown still open gets its line break, so the summary starts on a line of its own.
    if (waitOpen_) out_ << '\n';
    waitOpen_ = false;
    const long long finished = summary.won + summary.lost + summary.fled;
    // At most one fight can still be on stage, and only if the last state seen was "playing".
    summary.onStage = lastState_ == "playing" && summary.fought > finished ? 1 : 0;
    // Fights begun that neither finished nor are on stage. With 10 fought, 8 finished and the last
    // state "playing", one is on stage and one was cut short. Never below 0, even if more finishes
    // than starts were seen.
    summary.cutShort = std::max(0LL, summary.fought - finished - summary.onStage);
}

// ---- The summary ---------------------------------------------------------------------------

namespace {

std::string number(double v) {
    return client::numText(v);
}

std::string signedNumber(double v) {
    // Zero gets a plus as well, and a negative number brings its own minus.
    return fmt::format("{}{}", v >= 0 ? "+" : "", number(v));
}

// "铜钱 (item 2) 5536": the id set apart, so that it cannot read as a count.
std::string itemsText(const std::map<std::int64_t, double>& items,
                      const client::ConfigTables& tables, bool sign) {
    if (items.empty()) return "none";
    std::string out;
    for (const auto& [id, n] : items) {
        const json* row = client::ConfigTables::row(tables.cfg_item, id);
        // An id without a row in the table is shown without a name, as "(item 7) 3". The empty
        // json is a temporary that lives as long as this reference.
        const json& name = row ? client::field(*row, "name") : json();
        if (!out.empty()) out += ", ";
        out += fmt::format("{}(item {}) {}", name.is_string() ? name.get<std::string>() + " " : "",
                           id, sign ? signedNumber(n) : number(n));
    }
    return out;
}

std::string eventsText(const std::vector<std::pair<std::string, double>>& events) {
    if (events.empty()) return "none";
    std::string out;
    for (const auto& [name, n] : events) {
        out += fmt::format("{}{} {}", out.empty() ? "" : ", ", name, signedNumber(n));
    }
    return out;
}

// "+851 (390 of it from sales)"
std::string withSales(double all, double sales) {
    // Without sales the note is left out.
    if (sales == 0) return signedNumber(all);
    return fmt::format("{} ({} of it from sales)", signedNumber(all), number(sales));
}

std::string valuesText(const PlayerValues& v, const client::ConfigTables& tables) {
    return fmt::format("level {}, diamonds {}, exp {}, gold {}, essence {}, map {}, items {}",
                       number(v.ulv), number(v.ug), number(v.exp), number(v.gold),
                       number(v.essence), number(v.umid), itemsText(v.items, tables, false));
}

// The difference of the two snapshots over the ids of both, so used-up items show as losses: {2:
// 5, 7: 1} before and {2: 9} after give +4 for item 2 and -1 for item 7. Unchanged ids cancel to
// zero and are removed.
std::map<std::int64_t, double> itemsGained(const RunSummary& s) {
    std::map<std::int64_t, double> out;
    for (const auto& [id, n] : s.after.items) out[id] += n;
    for (const auto& [id, n] : s.before.items) out[id] -= n;
    for (auto it = out.begin(); it != out.end();) it = it->second == 0 ? out.erase(it) : std::next(it);
    return out;
}

// Whole values as integers ("12", not "12.0").
json numberJson(double v) {
    // Below 9e15 a double holds every whole number exactly and the cast cannot overflow.
    // Infinities, NaN, fractions and larger values stay doubles.
    if (std::isfinite(v) && std::trunc(v) == v && std::fabs(v) < 9e15) {
        return static_cast<long long>(v);
    }
    return v;
}

json itemsJson(const std::map<std::int64_t, double>& items) {
    json out = json::object();
    // JSON object keys are strings, so the ids are written out as text.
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

// Needs a summary that close() has settled and whose before and after values are set; the tables
// serve only to name the items.
void printSummary(std::ostream& out, const RunSummary& s, const client::ConfigTables& tables) {
    out << "---- summary ----\n";
    std::string battles = fmt::format("battles   {} fought: {} won, {} lost, {} fled", s.fought,
                                      s.won, s.lost, s.fled);
    // onStage is 0 or 1, so the text can name the number outright.
    if (s.onStage > 0) battles += ", 1 still on stage when the time was up";
    if (s.cutShort > 0) battles += fmt::format(", {} cut short", s.cutShort);
    out << battles << "\n";
    if (s.rests.empty()) out << "rests     none\n";
    for (std::size_t i = 0; i < s.rests.size(); ++i) {
        const auto& r = s.rests[i];
        std::string lengths;
        for (const auto& [secs, n] : r.lengths) {
            lengths += fmt::format("{}{} s x{}", lengths.empty() ? "" : ", ", secs, n);
        }
        // Only the first reason carries the label; the others are indented to line up under it.
        out << fmt::format("{}{} x \"{}\" ({})\n", i == 0 ? "rests     " : "          ", r.count,
                           r.reason, lengths);
    }
    std::string requests;
    for (const auto& [name, n] : s.requests) {
        requests += fmt::format("{}{} x{}", requests.empty() ? "" : ", ", name, n);
    }
    out << "requests  " << (requests.empty() ? "none" : requests)
        << fmt::format(" ({} network errors)\n", s.netErrors);
    // Experience, gold and essence are sums of the calls seen, while diamonds and items come from
    // comparing the two snapshots.
    out << fmt::format(
        "rewards   exp {}, gold {}, essence {}, diamonds {}, equipment {} gained and {} sold, "
        "items {}, event items {}\n",
        signedNumber(s.exp), withSales(s.gold, s.soldGold), withSales(s.essence, s.soldEssence),
        signedNumber(s.after.ug - s.before.ug), s.equipment, s.equipmentSold,
        itemsText(itemsGained(s), tables, true), eventsText(s.events));
    out << "before    " << valuesText(s.before, tables) << "\n";
    out << "after     " << valuesText(s.after, tables) << "\n";
    out << fmt::format("errors    {} reported, {} dialogs shown\n", s.errorsReported, s.dialogs);
    out << fmt::format("time      {} s virtual in {:.3f} s wall (seed {})\n",
                       number(s.virtualSeconds), s.wallSeconds, s.seed);
    // Null unless the run was watched, so ordinary runs print no soak lines.
    if (!s.soak.is_null()) {
        const json& k = s.soak;
        out << fmt::format("soak      {} client calls at random times, {} errors reported, at most "
                           "{} nodes and {} report lines alive\n",
                           k.value("clientCalls", 0), k.value("errorsReported", 0),
                           k.value("maxNodes", 0), k.value("maxLines", 0));
        // This key must be present: [] on a const json cannot add a missing one, unlike value()
        // above, which falls back to 0.
        const json& v = k["violations"];
        if (v.empty()) {
            out << "soak      no violation\n";
        } else {
            for (const auto& what : v) out << "VIOLATION " << what.get<std::string>() << "\n";
        }
    }
}

// The same figures as the printed summary, for programs to read. Items appear by id alone, so no
// tables are needed.
json summaryJson(const RunSummary& s) {
    json rests = json::array();
    for (const auto& r : s.rests) {
        json lengths = json::object();
        // Keyed by the seconds as text: two rests of 30 s become "30": 2.
        for (const auto& [secs, n] : r.lengths) lengths[std::to_string(secs)] = n;
        rests.push_back({{"reason", r.reason}, {"count", r.count}, {"lengths", lengths}});
    }
    json eventsJson = json::object();
    for (const auto& [name, n] : s.events) eventsJson[name] = numberJson(n);
    json out = {
        {"battles",
         {{"fought", s.fought},
          {"won", s.won},
          {"lost", s.lost},
          {"fled", s.fled},
          {"onStage", s.onStage},
          {"cutShort", s.cutShort}}},
        {"rests", rests},
        {"requests", s.requests},
        {"networkErrors", s.netErrors},
        {"errorsReported", s.errorsReported},
        {"dialogs", s.dialogs},
        {"rewards",
         {{"exp", numberJson(s.exp)},
          {"gold", numberJson(s.gold)},
          {"essence", numberJson(s.essence)},
          {"diamonds", numberJson(s.after.ug - s.before.ug)},
          {"equipment", s.equipment},
          {"equipmentSold", s.equipmentSold},
          {"goldFromSales", numberJson(s.soldGold)},
          {"essenceFromSales", numberJson(s.soldEssence)},
          {"items", itemsJson(itemsGained(s))},
          {"events", eventsJson}}},
        {"before", valuesJson(s.before)},
        {"after", valuesJson(s.after)},
        {"virtualSeconds", numberJson(s.virtualSeconds)},
        {"wallSeconds", s.wallSeconds},
        {"seed", s.seed},
    };
    // Added only for a watched run, so a reader has to expect the key to be absent.
    if (!s.soak.is_null()) out["soak"] = s.soak;
    return out;
}

}  // namespace orvel::cli::battle
