// A virtual hour of the main job of `orvel battle`: the screen fighting the simulated server
// with its report printed (coloured, as on a terminal) into a stream that keeps nothing.
// Counters: battles fought, and the process's peak memory, which must not grow with the hours.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <ostream>
#include <streambuf>

#include "battle_main.h"

namespace {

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

void MainJob(benchmark::State& state) {
    orvel::cli::battle::MainJob job;
    job.seconds = static_cast<double>(state.range(0)) * 3600;
    job.color = true;
    job.inPlace = true;
    long long fought = 0;
    std::size_t bytes = 0;
    for (auto _ : state) {
        CountingBuffer buffer;
        std::ostream out(&buffer);
        fought = orvel::cli::battle::runMainJob(job, out).fought;
        bytes = buffer.bytes;
    }
    state.counters["battles"] = static_cast<double>(fought);
    state.counters["report_MB"] = static_cast<double>(bytes) / 1e6;
    state.counters["peak_MB"] = peakMegabytes();
}
BENCHMARK(MainJob)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
