#pragma once
// Watches a long run of the battle screen for what must hold whatever the server sends:
//   - the cycle is never stuck: no more than Limits::stillSeconds of virtual time pass
//     without a state change, a report line, a counter, a label or an animation, or 30 s more
//     than the planned length of the fight on stage when that is longer (a rest lasts at most
//     what the planned length leaves; every step of a battle shows something or lasts at
//     most 30 s);
//   - each battle is finished at most once;
//   - the player's values equal where they started plus the rewards of the battles that
//     finished (less the diamonds that "pva" replies spent), and are finite throughout;
//   - nodes below the screen and report lines stay bounded;
//   - no error escapes the screen to the clock's caller.
// The screen's trace must be on (BattleUI::trace) and every call of the log that reads()
// names handed to observe(), typically from CallLog::setSink, and each report line to
// observeLine() (CallLog::setLineSink).
#include <cstdint>
#include <map>
#include <set>
#include <string_view>
#include <string>
#include <vector>

#include "boss/battle_ui.h"
#include "client/standard.h"

namespace boss {

class SoakWatch {
  public:
    struct Limits {
        double stillSeconds = 330;
        std::size_t maxNodes = 600;
        std::size_t maxLines = 64;
    };
    SoakWatch(BattleUI& ui, client::StandardClient& client, Limits limits);
    SoakWatch(BattleUI& ui, client::StandardClient& client) : SoakWatch(ui, client, Limits{}) {}

    void observe(const client::Call& call, double t);
    // The calls observe() reads: requests and their answers, errors, the screen's notes.
    static bool reads(std::string_view who, std::string_view what);
    // A report line written at `t`.
    void observeLine(double t);
    // After each step of the clock.
    void check(double now);
    // An error that came out of the clock.
    void escaped(const std::string& what);
    // The end of the run: compares the player's values with the rewards.
    void finish(double now);

    const std::vector<std::string>& violations() const { return violations_; }
    bool ok() const { return violations_.empty(); }
    // Counts of what happened, and the violations.
    client::json summary() const;

  private:
    void violation(std::string what);
    void addRewards();
    // Each player value that is not finite, once per value.
    void checkFinite(double now);

    BattleUI& ui_;
    client::StandardClient& client_;
    Limits limits_;
    double lastActivity_ = 0;
    double stillBound_ = 0;  // the largest stuck bound used
    bool stalled_ = false;
    std::set<std::uint64_t> finished_;
    std::size_t won_ = 0, lost_ = 0, fled_ = 0;
    std::size_t errorsReported_ = 0, requests_ = 0;
    std::size_t maxNodes_ = 0, maxLines_ = 0;
    // What the player started with, and what finished battles gave.
    double ug0_, exp0_, coin0_, jinghua0_;
    std::map<std::int64_t, double> items0_;
    double exp_ = 0, gold_ = 0, essence_ = 0, diamonds_ = 0, spent_ = 0;
    std::map<std::int64_t, double> items_;
    std::vector<std::string> violations_;
    std::set<std::string> nonFinite_;  // values flagged already
};

}  // namespace boss
