// One answer of the simulated server: a "pve" fight built and written, alone and with the
// hostile schedule on; the server keeps no note of answers here, as a long run would not.
#include <benchmark/benchmark.h>

#include "sim/game_server.h"

namespace {

const sim::World& world() {
    static const sim::World w = sim::World::packaged();
    return w;
}

void answers(benchmark::State& state, bool hostile) {
    sim::Options o;
    o.seed = 42;
    o.hostile = hostile;
    o.keepAnswers = false;
    sim::GameServer server(world(), o);
    sim::Player p;
    p.level = 40;
    server.setPlayer(p);
    const sim::json params = sim::json::array({3, 1, 1});
    for (auto _ : state) {
        client::ServerAnswer a = server.answer("pve", params);
        benchmark::DoNotOptimize(a.reply);
    }
    state.counters["reply_bytes_last"] =
        static_cast<double>(server.answer("pve", params).reply.dump().size());
}

void BM_PveAnswer(benchmark::State& state) {
    answers(state, false);
}
void BM_PveAnswerHostile(benchmark::State& state) {
    answers(state, true);
}
BENCHMARK(BM_PveAnswer);
BENCHMARK(BM_PveAnswerHostile);

void BM_WorldLoad(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(sim::World::packaged());
}
BENCHMARK(BM_WorldLoad)->Unit(benchmark::kMillisecond);

}  // namespace
BENCHMARK_MAIN();
