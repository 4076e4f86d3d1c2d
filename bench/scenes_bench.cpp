// create of every scene module, reported per node, beside a baseline that only allocates as
// many nodes (and their layout records) and attaches them to one root. Both count the heap
// allocations they make (and free again), per node.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <new>

#include "engine/resources.h"
#include "scenes/scene.h"

namespace {
std::size_t allocations = 0;
}  // namespace

void* operator new(std::size_t n) {
    ++allocations;
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}

namespace {

void perNode(benchmark::State& state, std::size_t nodes, std::size_t allocated) {
    const double made = static_cast<double>(state.iterations() * nodes);
    state.counters["nodes"] = static_cast<double>(nodes);
    state.counters["ns_per_node"] =
        benchmark::Counter(made, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["allocs_per_node"] = static_cast<double>(allocated) / made;
}

void Create(benchmark::State& state, const std::string& path) {
    const auto& module = scenes::loadModule(path);
    module.create();  // loads the image manifests once, outside the timing
    const std::size_t before = allocations;
    for (auto _ : state) {
        scenes::ResultTable t = module.create();
        benchmark::DoNotOptimize(t.root().get());
    }
    perNode(state, module.nodeCount(), allocations - before);
}

void AllocateOnly(benchmark::State& state, const std::string& path) {
    const std::size_t n = scenes::loadModule(path).nodeCount();
    const std::size_t before = allocations;
    for (auto _ : state) {
        auto root = engine::Node::create();
        for (std::size_t i = 1; i < n; ++i) {
            auto node = engine::Node::create();
            node->setLayout(std::make_shared<engine::LayoutRecord>());
            root->addChild(node);
        }
        benchmark::DoNotOptimize(root.get());
    }
    perNode(state, n, allocations - before);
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
