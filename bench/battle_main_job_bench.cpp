// The main job of `orvel battle`: the screen fighting the simulated server with its report
// printed (coloured, as on a terminal) into a stream that keeps nothing, per battle, beside
// its floor in the same iteration: the least work that gives the same report. The floor reads
// the same replies as the screen reads them (the reply, the battle record, its log, every
// action line and the rewards), builds the same lines and hands them, with the other calls the
// report reads, to the same printer, lines typed as the screen hands them; it has no stage, no
// clock and no server. The replies and
// the report's calls are kept from one run of the job before the timing.
// Counters: battles, ms per battle of each, their ratio (goal: at most 2), report bytes, and
// the process's peak memory (the replies and calls kept for the floor included, which grow
// with the hours). Figures: battle_main_job.md.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <memory>
#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

#include "battle_main.h"
#include "battle_server.h"
#include "boss/battle_record.h"
#include "client/standard.h"

namespace {

using client::json;
using namespace orvel::cli::battle;

// Counts what is written and drops it.
class CountingBuffer : public std::streambuf {
  public:
    std::size_t bytes = 0;

  protected:
    int overflow(int c) override {
        ++bytes;
        return c;
    }
    std::streamsize xsputn(const char*, std::streamsize n) override {
        bytes += static_cast<std::size_t>(n);
        return n;
    }
};

double peakMegabytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024;
}

MainJob jobOf(double hours) {
    MainJob job;
    job.seconds = hours * 3600;
    job.color = ColorDepth::TrueColor;
    job.inPlace = true;
    return job;
}

// Passes answers on and keeps a copy of each reply.
class KeepingServer : public client::Server {
  public:
    KeepingServer(std::unique_ptr<client::Server> server, std::vector<json>& replies)
        : server_(std::move(server)), replies_(replies) {}
    client::ServerAnswer answer(const std::string& name, const json& params) override {
        client::ServerAnswer a = server_->answer(name, params);
        if (!a.networkError && !a.noAnswer) replies_.push_back(a.reply);
        return a;
    }

  private:
    std::unique_ptr<client::Server> server_;
    std::vector<json>& replies_;
};

// One element of a report line.
struct Element {
    std::string text;
    std::uint8_t r, g, b;
    double size;
};

// What one run of the job gave the screen and the report.
struct Kept {
    std::vector<json> replies;
    // The calls the report reads, in order; a line's elements kept apart to be built again.
    struct Event {
        client::Call call;
        double time;
        std::vector<Element> line;  // for a report line
        bool isLine = false;
    };
    std::vector<Event> events;
    long long battles = 0;
    std::string rewardVerb;  // as the job's printer is given it
};

Kept keep(double hours) {
    Kept kept;
    ServerFactory real = serverFactory();
    serverFactory() = [&](const ServerSetup& setup) {
        ServerChoice choice = real(setup);
        choice.server = std::make_unique<KeepingServer>(std::move(choice.server), kept.replies);
        return choice;
    };
    MainJob job = jobOf(hours);
    job.observer = [&](const client::Call& call, double t) {
        Kept::Event e{call, t, {}, false};
        if (call.who == "screen" && call.what == "line") {
            e.isLine = true;
            for (const auto& el : call.args["elements"])
                e.line.push_back({el["text"].get<std::string>(), el["color"][0], el["color"][1],
                                  el["color"][2], el["size"]});
            e.call.args = json();
        }
        kept.events.push_back(std::move(e));
    };
    CountingBuffer buffer;
    std::ostream out(&buffer);
    kept.battles = runMainJob(job, out).fought;
    serverFactory() = real;
    kept.rewardVerb = client::StandardLanguage(nullptr, client::StandardLanguage::packagedTexts())
                          .ML("ui_Battle_Get");
    return kept;
}

// Reads a reply as the screen does, to the last action line and the rewards.
std::size_t readReply(const json& reply) {
    namespace record = boss::record;
    const record::Reply r = record::readReply(reply);
    if (!r.ok()) return 0;
    const record::BattleRecord rec = record::recordOfReply(r);
    if (!rec.isFightKind()) return 0;
    const record::BattleLog log(rec.log());
    std::size_t read = 0;
    for (int side = 1; side <= 2; ++side)
        for (std::size_t k = 1; k <= log.teamSize(side); ++k)
            read += log.member(side, k).name.size();
    for (std::size_t t = 1; t <= log.turnCount(); ++t)
        for (std::size_t e = 1; e <= log.entryCount(t); ++e)
            for (const json& line : record::entryLines(log.entry(t, e)))
                read += record::ActionLine::parse(line).size();
    if (log.outcome() == record::Outcome::Won)
        read += log.items().size() + log.equipment().size() + log.activityItems().size() +
                static_cast<std::size_t>(log.exp() + log.gold() + log.essence() >= 0);
    return read;
}

// The floor of one run: the same replies read, the same lines built and printed.
// Kept out of line, so that a profile shows it apart.
[[gnu::noinline]] std::size_t floorRun(const Kept& kept, std::ostream& out) {
    std::size_t read = 0;
    for (const json& reply : kept.replies) read += readReply(reply);
    ReportPrinter printer(out, {true, ColorDepth::TrueColor, true, {}, kept.rewardVerb});
    std::vector<client::LineElement> line;
    for (const auto& e : kept.events) {
        if (!e.isLine) {
            printer.onCall(e.call, e.time);
            continue;
        }
        line.clear();
        for (const Element& el : e.line) line.push_back({el.text, el.r, el.g, el.b, el.size});
        printer.onLine(line, e.time);
    }
    printer.close();
    return read;
}

void MainJobBesideFloor(benchmark::State& state) {
    const double hours = static_cast<double>(state.range(0));
    const Kept kept = keep(hours);
    const MainJob job = jobOf(hours);
    double jobSeconds = 0, floorSeconds = 0;
    long long fought = 0;
    std::size_t bytes = 0, floorBytes = 0;
    using Clock = std::chrono::steady_clock;
    for (auto _ : state) {
        CountingBuffer buffer, floorBuffer;
        std::ostream out(&buffer), floorOut(&floorBuffer);
        const auto start = Clock::now();
        fought = runMainJob(job, out).fought;
        const auto between = Clock::now();
        benchmark::DoNotOptimize(floorRun(kept, floorOut));
        const auto end = Clock::now();
        const double seconds = std::chrono::duration<double>(between - start).count();
        state.SetIterationTime(seconds);
        jobSeconds += seconds;
        floorSeconds += std::chrono::duration<double>(end - between).count();
        bytes = buffer.bytes;
        floorBytes = floorBuffer.bytes;
    }
    const double battles = static_cast<double>(fought) * static_cast<double>(state.iterations());
    state.counters["battles"] = static_cast<double>(fought);
    state.counters["job_ms_per_battle"] = jobSeconds * 1e3 / battles;
    state.counters["floor_ms_per_battle"] = floorSeconds * 1e3 / battles;
    state.counters["ratio"] = jobSeconds / floorSeconds;
    state.counters["report_MB"] = static_cast<double>(bytes) / 1e6;
    // The floor prints the report without the summary.
    state.counters["floor_report_MB"] = static_cast<double>(floorBytes) / 1e6;
    state.counters["peak_MB"] = peakMegabytes();
    if (fought != kept.battles) state.SkipWithError("the job fought another number of battles");
}
BENCHMARK(MainJobBesideFloor)
    ->Arg(1)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
