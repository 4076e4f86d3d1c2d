#pragma once
// The main job's output: the battle report as the player reads it, line by line in the
// elements' colours, the wait line's countdown in place on a terminal, and the summary of
// the run gathered from the same stream of calls.
#include <cstdint>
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

struct RunSummary {
    long long fought = 0, won = 0, lost = 0, fled = 0;
    struct Rest {
        std::string reason;                     // the wait line's text before its counter
        long long count = 0;
        std::map<long long, long long> lengths;  // seconds -> rests of that length
    };
    std::vector<Rest> rests;  // by first appearance
    std::map<std::string, long long> requests;
    long long netErrors = 0, errorsReported = 0, equipment = 0, dialogs = 0;
    double exp = 0, gold = 0, essence = 0;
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
        bool color = false;   // 24-bit colours
        bool inPlace = false; // the countdown rewritten in place (a terminal)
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

  private:
    struct Segment {
        std::string text;
        std::uint8_t r, g, b;
    };
    std::string styled(const Segment& p) const;
    void line(const client::json& elements);
    void line(std::vector<Segment> segments);

    std::ostream& out_;
    Options options_;
    bool restJustBegan_ = false;
    bool waitOpen_ = false;  // the wait line is printed without its line break yet
    std::string waitText_;    // its text before the counter, styled
    Segment counter_{};
    std::size_t counterWidth_ = 0;
};

// The summary as text lines and as JSON.
void printSummary(std::ostream& out, const RunSummary& s, const client::ConfigTables& tables);
client::json summaryJson(const RunSummary& s);

}  // namespace orvel::cli::battle
