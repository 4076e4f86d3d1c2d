// create of every scene module, reported per node, beside a baseline that only allocates as
// many nodes (and their layout records) and attaches them to one root.
#include <benchmark/benchmark.h>

#include <memory>

#include "engine/resources.h"
#include "scenes/scene.h"

namespace {

void Create(benchmark::State& state, const std::string& path) {
    const auto& module = scenes::loadModule(path);
    module.create();  // loads the image manifests once, outside the timing
    for (auto _ : state) {
        scenes::ResultTable t = module.create();
        benchmark::DoNotOptimize(t.root().get());
    }
    state.counters["nodes"] = static_cast<double>(module.nodeCount());
    state.counters["ns_per_node"] =
        benchmark::Counter(static_cast<double>(state.iterations() * module.nodeCount()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void AllocateOnly(benchmark::State& state, const std::string& path) {
    const std::size_t n = scenes::loadModule(path).nodeCount();
    for (auto _ : state) {
        auto root = engine::Node::create();
        for (std::size_t i = 1; i < n; ++i) {
            auto node = engine::Node::create();
            node->setLayout(std::make_shared<engine::LayoutRecord>());
            root->addChild(node);
        }
        benchmark::DoNotOptimize(root.get());
    }
    state.counters["nodes"] = static_cast<double>(n);
    state.counters["ns_per_node"] =
        benchmark::Counter(static_cast<double>(state.iterations() * n),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

int registerAll() {
    for (const auto& path : scenes::modulePaths()) {
        benchmark::RegisterBenchmark(("create/" + path).c_str(),
                                     [path](benchmark::State& s) { Create(s, path); });
        benchmark::RegisterBenchmark(("allocate_only/" + path).c_str(),
                                     [path](benchmark::State& s) { AllocateOnly(s, path); });
    }
    return 0;
}

const int registered = registerAll();

}  // namespace

BENCHMARK_MAIN();
