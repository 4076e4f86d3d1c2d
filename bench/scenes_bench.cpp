// create of every scene module, reported per node, beside a baseline that makes the same
// nodes the cheapest way a builder that knows the tree can: one heap object per node, the
// layout records in one block, room for the root's children made once. Both count the heap
// allocations they make (and free again), per node.
//
// Warm: the manifests are read and the module's image sizes known. Cold: the first create
// under a resource root, which reads the image manifests and looks the module's images up;
// its baseline reads the same manifest files with the least code that keeps their sizes by
// path, looks up the same images, then makes the same nodes. Figures: scenes.md.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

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

// What each node of the module's tree is, in creation order: the index of the image an image
// node shows, -1 for a group; the root is not among them.
std::vector<int> shapeOf(const scenes::SceneModule& module) {
    std::unordered_map<const std::string*, int> index;
    for (std::size_t i = 0; i < module.imageCount(); ++i)
        index.emplace(&module.imagePath(static_cast<int>(i)), static_cast<int>(i));
    scenes::ResultTable t = module.create();
    std::vector<int> shape;
    for (const auto& m : t.made()) {
        if (m.node == t.root()) continue;
        auto* sprite = dynamic_cast<const engine::Sprite*>(m.node.get());
        shape.push_back(sprite ? index.at(&sprite->imagePath()) : -1);
    }
    return shape;
}

// The same nodes, every node but the root with a record of one shared block, all attached to
// one root that has room for them.
engine::NodePtr makeNodes(const scenes::SceneModule& module, const std::vector<int>& shape,
                          const engine::Size* sizes) {
    auto root = engine::Node::create();
    if (shape.empty()) return root;
    auto layouts = std::make_shared<engine::LayoutRecord[]>(shape.size());
    root->reserveChildren(shape.size());
    for (std::size_t i = 0; i < shape.size(); ++i) {
        engine::NodePtr node =
            shape[i] < 0 ? engine::Node::create()
                         : std::make_shared<engine::Sprite>(
                               engine::Sprite::LastingPath{module.imagePath(shape[i])},
                               sizes[shape[i]]);
        node->setLayout(std::shared_ptr<engine::LayoutRecord>(layouts, &layouts[i]));
        root->addChild(node);
    }
    return root;
}

void Create(benchmark::State& state, const std::string& path) {
    const auto& module = scenes::loadModule(path);
    module.create();  // reads the image manifests once, outside the timing
    const std::size_t before = allocations;
    for (auto _ : state) {
        scenes::ResultTable t = module.create();
        benchmark::DoNotOptimize(t.root().get());
    }
    perNode(state, module.nodeCount(), allocations - before);
}

void Baseline(benchmark::State& state, const std::string& path) {
    const auto& module = scenes::loadModule(path);
    const auto& sizes = module.imageSizes();
    const std::vector<int> shape = shapeOf(module);
    const std::size_t before = allocations;
    for (auto _ : state) {
        auto root = makeNodes(module, shape, sizes.data());
        benchmark::DoNotOptimize(root.get());
    }
    perNode(state, module.nodeCount(), allocations - before);
}

// The cold create, once per iteration: the same root set again, so that the manifests are
// read again and the module's images looked up again.
void CreateCold(benchmark::State& state, const std::string& path) {
    const auto& module = scenes::loadModule(path);
    auto& res = engine::Resources::instance();
    const std::string root = res.root();
    const std::size_t before = allocations;
    for (auto _ : state) {
        state.PauseTiming();
        res.setRoot(root);
        state.ResumeTiming();
        scenes::ResultTable t = module.create();
        benchmark::DoNotOptimize(t.root().get());
    }
    perNode(state, module.nodeCount(), allocations - before);
}

// Every manifest line's path and size, read with no checks but a well-formed line.
std::unordered_map<std::string, engine::Size> readManifests(const std::string& root) {
    std::vector<std::filesystem::path> files;
    for (const auto& e : std::filesystem::directory_iterator(root + "/images"))
        if (e.path().extension() == ".tsv") files.push_back(e.path());
    std::sort(files.begin(), files.end());
    std::unordered_map<std::string, engine::Size> sizes;
    std::string text;
    for (const auto& f : files) {
        std::FILE* in = std::fopen(f.c_str(), "rb");
        if (!in) continue;
        text.resize(static_cast<std::size_t>(std::filesystem::file_size(f)));
        text.resize(std::fread(text.data(), 1, text.size(), in));
        std::fclose(in);
        std::string_view rest(text);
        while (!rest.empty()) {
            const std::size_t end = std::min(rest.find('\n'), rest.size());
            std::string_view line = rest.substr(0, end);
            rest.remove_prefix(std::min(end + 1, rest.size()));
            if (line.empty() || line[0] == '#') continue;
            const std::size_t t1 = line.find('\t');
            const std::size_t t2 = line.find('\t', t1 + 1);
            if (t2 == std::string_view::npos) continue;
            engine::Size s;
            std::from_chars(line.data() + t1 + 1, line.data() + t2, s.width);
            std::from_chars(line.data() + t2 + 1, line.data() + line.size(), s.height);
            sizes.emplace(line.substr(0, t1), s);
        }
    }
    return sizes;
}

void BaselineCold(benchmark::State& state, const std::string& path) {
    const auto& module = scenes::loadModule(path);
    const std::string root = engine::Resources::instance().root();
    std::vector<engine::Size> sizes(module.imageCount());
    const std::vector<int> shape = shapeOf(module);
    const std::size_t before = allocations;
    for (auto _ : state) {
        const auto manifest = readManifests(root);
        for (std::size_t i = 0; i < sizes.size(); ++i)
            sizes[i] = manifest.find(module.imagePath(static_cast<int>(i)))->second;
        auto nodes = makeNodes(module, shape, sizes.data());
        benchmark::DoNotOptimize(nodes.get());
    }
    perNode(state, module.nodeCount(), allocations - before);
}

int registerAll() {
    for (const auto& path : scenes::modulePaths()) {
        benchmark::RegisterBenchmark(("create/" + path).c_str(),
                                     [path](benchmark::State& s) { Create(s, path); });
        benchmark::RegisterBenchmark(("baseline/" + path).c_str(),
                                     [path](benchmark::State& s) { Baseline(s, path); });
        benchmark::RegisterBenchmark(("create_cold/" + path).c_str(),
                                     [path](benchmark::State& s) { CreateCold(s, path); });
        benchmark::RegisterBenchmark(("baseline_cold/" + path).c_str(),
                                     [path](benchmark::State& s) { BaselineCold(s, path); });
    }
    return 0;
}

const int registered = registerAll();

}  // namespace

BENCHMARK_MAIN();
