#pragma once
// The main job of `orvel battle`: the screen fights on its own against the simulated server
// for a stretch of virtual time while its report is printed, then the summary.
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>

#include "battle_report.h"
#include "client/standard.h"

namespace orvel::cli::battle {

// Tables, texts and the player's level every run starts from; calls stamped with the clock.
void setUpClient(client::StandardClient& c, bool keys, std::optional<double> level);

struct MainJob {
    double seconds = 600;  // virtual
    std::uint64_t seed = 1;
    bool realtime = false;  // paced to the wall clock
    bool keys = false;
    std::optional<double> level;
    bool summaryJson = false;  // the summary alone, as JSON, in place of report and text
    ColorDepth color = ColorDepth::None;
    bool inPlace = false;  // the countdown rewritten in place (a terminal)
    std::function<std::size_t()> columns;  // the terminal's width (0: unknown)
    // Asked between steps: true ends the run early (Ctrl-C), with the summary of what was
    // played.
    std::function<bool()> interrupted;
    // The soak: the server misbehaves on a seeded schedule, the rest of the client calls the
    // interrupts, the add operations and quick battle at seeded random times, and the run is
    // watched (boss::SoakWatch); the summary's "soak" says what the watch saw.
    bool hostile = false;
    // Also handed each call the report reads, in order (a benchmark keeps them).
    client::CallLog::Sink observer;
};

// Runs the job, printing to `out`; stops early once `out` fails. Resets the clock before
// and after. A hostile run with violations says so in the summary (soak.violations).
RunSummary runMainJob(const MainJob& job, std::ostream& out);

}  // namespace orvel::cli::battle
