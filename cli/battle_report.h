#pragma once
// The main job's output: the battle report as the player reads it, line by line in the
// elements' colours, the wait line's countdown in place on a terminal, and the summary of
// the run gathered from the same stream of calls.
#include <cstdint>
#include <functional>
#include <map>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "client/call_log.h"
#include "client/standard.h"

namespace orvel::cli::battle {

// The player's values the summary compares.
struct PlayerValues {
    double ulv = 0, ug = 0, exp = 0, gold = 0, essence = 0, umid = 0;
    std::map<std::int64_t, double> items;  // the player's items and the bag's, together
};
PlayerValues playerValues(const client::StandardClient& c);

// How many colours the report uses.
enum class ColorDepth { None, Ansi256, TrueColor };

// The colour decision: `when` is the --color value (auto, always, never); `terminal` whether
// stdout is one; `env` reads an environment variable (nullptr when unset). "always" and
// "never" win; then NO_COLOR (set, not empty) means none, CLICOLOR_FORCE (set, not "0")
// colours even a pipe, and otherwise only a terminal whose TERM is not "dumb" gets colours.
// 24-bit where COLORTERM is "truecolor" or "24bit", else the 256 colours.
ColorDepth colorDepth(const std::string& when, bool terminal,
                      const std::function<const char*(const char*)>& env);

// The columns a string takes on a terminal (East Asian wide characters two, others one).
std::size_t displayWidth(const std::string& text);

struct RunSummary {
    long long fought = 0, won = 0, lost = 0, fled = 0;
    // Of the battles fought but not finished: the one still on stage when the time was up
    // (0 or 1), and those cut short otherwise (an error in their playback or finish).
    long long onStage = 0, cutShort = 0;
    struct Rest {
        std::string reason;                     // the wait line's text before its counter
        long long count = 0;
        std::map<long long, long long> lengths;  // seconds -> rests of that length
    };
    std::vector<Rest> rests;  // by first appearance
    std::map<std::string, long long> requests;
    long long netErrors = 0, errorsReported = 0, equipment = 0, dialogs = 0;
    // As the finish handed them out; gold and essence include what automatic sales paid.
    double exp = 0, gold = 0, essence = 0;
    double soldGold = 0, soldEssence = 0;  // the sales' part (the shell is not paid for them)
    long long equipmentSold = 0;
    std::vector<std::pair<std::string, double>> events;  // event items, by first appearance
    PlayerValues before, after;
    double virtualSeconds = 0, wallSeconds = 0;
    std::uint64_t seed = 0;
    // Of a hostile run: what the watch saw (boss::SoakWatch::summary) and the client calls
    // made at random times; null otherwise.
    client::json soak;
};

class ReportPrinter {
  public:
    struct Options {
        bool print = true;    // false: gather the summary only
        ColorDepth color = ColorDepth::None;
        bool inPlace = false; // the countdown rewritten in place (a terminal)
        // The terminal's width in columns (0: unknown), asked at each wait line; the wait
        // line in place is cut to fit, as a line that wraps could not be rewritten.
        std::function<std::size_t()> columns;
        // The text of the reward verb ("获得"): a space after it is dropped, so that every
        // reward line reads alike.
        std::string rewardVerb;
    };
    ReportPrinter(std::ostream& out, Options options);
    void onCall(const client::Call& call, double time);
    // The calls onCall reads; report lines come typed, through onLine.
    static bool reads(std::string_view who, std::string_view what);
    // A report line as the screen wrote it.
    void onLine(std::span<const client::LineElement> elements, double time);
    // Ends a wait line still being counted down.
    void close();

    RunSummary summary;

    // A run of text in one colour; `plain` for the terminal's own colour.
    struct Segment {
        std::string text;
        std::uint8_t r = 0, g = 0, b = 0;
        bool plain = true;
    };
    // The segments of one printed line as a reader reads them: no doubled spaces, none at
    // either end, a count after "*" set off alike everywhere, nothing after the reward verb.
    // `open`: the line goes on (a counter follows), so a space at its end stays.
    std::vector<Segment> tidy(std::vector<Segment> segments, bool open) const;
    // The segments with one escape at each change of colour and the terminal's colour again
    // at the end.
    std::string styled(const std::vector<Segment>& segments) const;

  private:
    void line(const client::json& elements);
    void line(std::vector<Segment> segments);
    void printWait();

    std::ostream& out_;
    Options options_;
    bool restJustBegan_ = false;
    bool waitOpen_ = false;  // the wait line is printed without its line break yet
    std::string lastState_;
    std::vector<Segment> waitText_;  // its text before the counter, tidied
    Segment counter_{};
    std::size_t counterWidth_ = 0, waitWidth_ = 0;
};

// The summary as text lines and as JSON.
void printSummary(std::ostream& out, const RunSummary& s, const client::ConfigTables& tables);
client::json summaryJson(const RunSummary& s);

}  // namespace orvel::cli::battle
