// ns per tree and per record for `new` of sc and cs, beside baselines that only make the
// same number of empty records (directly in a tree's arena, as generated code makes a record,
// and one heap allocation each) and one that only copies as many bytes as a copy of the tree
// writes (its records, arrays and the fields that point inside it: the limit of a tree made
// by copying one ready image). `new` then a change of every record shows what a copy leaves
// to the first change of a record: its own copy of the record's fields.
//
// Cold: the first `new` of a process, and the first making of the same empty records, each
// timed in a fresh run of this program (started for the purpose, once per iteration) right
// after the module has loaded, with the page faults it took. Figures: datamodel.md.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <sys/resource.h>

#include "orvel_data.h"

namespace {

using heskomvc::Record;

std::size_t countRecords(const Record& r) {
    std::size_t n = 1;
    for (const auto& f : r.fields()) {
        if (auto* sub = std::get_if<Record*>(&f.value)) n += countRecords(**sub);
        if (auto* a = std::get_if<heskomvc::Array*>(&f.value)) n += countRecords((*a)->prototype());
    }
    return n;
}

std::size_t recordsOf(orvel::data::Tree (*make)()) {
    return countRecords(make().root());
}

bool pointsInside(const Record& r) {
    for (const auto& f : r.fields())
        if (std::holds_alternative<Record*>(f.value) ||
            std::holds_alternative<heskomvc::Array*>(f.value))
            return true;
    return false;
}

// What a copy of a tree writes: its records and arrays, and the fields of the records that
// hold a record or an array (the others read their fields in the image until changed).
std::size_t bytesOf(const Record& r) {
    std::size_t n = sizeof(Record) + (pointsInside(r) ? r.size() * sizeof(heskomvc::Field) : 0);
    for (const auto& f : r.fields()) {
        if (auto* sub = std::get_if<Record*>(&f.value)) n += bytesOf(**sub);
        if (auto* a = std::get_if<heskomvc::Array*>(&f.value))
            n += sizeof(heskomvc::Array) + bytesOf((*a)->prototype());
    }
    return n;
}

void perRecord(benchmark::State& state, std::size_t records) {
    state.counters["records"] = static_cast<double>(records);
    state.counters["per_record"] = benchmark::Counter(
        static_cast<double>(records),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void buildTree(benchmark::State& state, orvel::data::Tree (*make)()) {
    for (auto _ : state) {
        auto tree = make();
        benchmark::DoNotOptimize(&tree.root());
    }
    perRecord(state, recordsOf(make));
}

void BM_StateTree(benchmark::State& state) {
    buildTree(state, orvel::data::orvel().sc.new_);
}
void BM_RequestTree(benchmark::State& state) {
    buildTree(state, orvel::data::orvel().cs.new_);
}

// The first number field of every record that has one gets a new value.
void changeEveryRecord(Record& r) {
    for (const auto& f : r.fields()) {
        if (std::holds_alternative<double>(f.value)) {
            r.set(f.key, 1.0);
            break;
        }
    }
    for (const auto& f : r.fields()) {
        if (auto* sub = std::get_if<Record*>(&f.value)) changeEveryRecord(**sub);
        if (auto* a = std::get_if<heskomvc::Array*>(&f.value))
            changeEveryRecord((*a)->prototype());
    }
}
void BM_StateTreeChanged(benchmark::State& state) {
    for (auto _ : state) {
        auto tree = orvel::data::orvel().sc.new_();
        changeEveryRecord(tree.root());
        benchmark::DoNotOptimize(&tree.root());
    }
    perRecord(state, recordsOf(orvel::data::orvel().sc.new_));
}

// Baseline: as many empty records, made directly in one arena the way generated code makes
// a record (its type name a literal, no fields).
void makeEmpty(heskomvc::Store& store, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        Record& r = heskomvc::generated::newRecord(store, "Empty", heskomvc::Flavour::data, 0);
        benchmark::DoNotOptimize(&r);
    }
}
void emptyInArena(benchmark::State& state, orvel::data::Tree (*make)()) {
    const std::size_t n = recordsOf(make);
    for (auto _ : state) {
        auto store = std::make_unique<heskomvc::Store>();
        makeEmpty(*store, n);
    }
    perRecord(state, n);
}
void BM_EmptyRecordsArena_State(benchmark::State& s) {
    emptyInArena(s, orvel::data::orvel().sc.new_);
}
void BM_EmptyRecordsArena_Request(benchmark::State& s) {
    emptyInArena(s, orvel::data::orvel().cs.new_);
}

// Baseline: as many empty objects, one heap allocation each (what a tree of separately
// allocated records would pay before its first field).
struct EmptyRecord {
    const char* type = "Empty";
    std::vector<int> fields;
};
void emptyOnHeap(benchmark::State& state, orvel::data::Tree (*make)()) {
    const std::size_t n = recordsOf(make);
    std::vector<std::unique_ptr<EmptyRecord>> records;
    records.reserve(n);
    for (auto _ : state) {
        for (std::size_t i = 0; i < n; ++i) records.push_back(std::make_unique<EmptyRecord>());
        benchmark::DoNotOptimize(records.data());
        records.clear();
    }
    perRecord(state, n);
}
void BM_EmptyRecordsHeap_State(benchmark::State& s) {
    emptyOnHeap(s, orvel::data::orvel().sc.new_);
}
void BM_EmptyRecordsHeap_Request(benchmark::State& s) {
    emptyOnHeap(s, orvel::data::orvel().cs.new_);
}

// Baseline: a fresh store and one copy of the bytes of the tree's objects into it, nothing
// patched.
void copyBytes(benchmark::State& state, orvel::data::Tree (*make)()) {
    const std::size_t bytes = bytesOf(make().root());
    const std::vector<char> image(bytes, 1);
    for (auto _ : state) {
        auto store = std::make_unique<heskomvc::Store>();
        void* to = store->allocate(bytes, alignof(std::max_align_t));
        std::memcpy(to, image.data(), bytes);
        benchmark::DoNotOptimize(to);
        benchmark::ClobberMemory();
    }
    perRecord(state, recordsOf(make));
    state.SetLabel(std::to_string(bytes) + " bytes");
}
void BM_CopyBytes_State(benchmark::State& s) {
    copyBytes(s, orvel::data::orvel().sc.new_);
}
void BM_CopyBytes_Request(benchmark::State& s) {
    copyBytes(s, orvel::data::orvel().cs.new_);
}

// ---- cold: one fresh run of this program per iteration -------------------------------------

// What a fresh run times, by its --cold argument, and the benchmark that runs it; in the
// order the benchmarks are listed.
struct ColdCase {
    const char* name;
    const char* benchmark;
    orvel::data::Tree (*make)();
    enum What { tree, records, bytes } what;  // the tree's `new`, its empty records, its bytes
};
std::span<const ColdCase> coldCases() {
    static const ColdCase cases[] = {
        {"sc", "BM_ColdStateTree", orvel::data::orvel().sc.new_, ColdCase::tree},
        {"records-sc", "BM_ColdEmptyRecords_State", orvel::data::orvel().sc.new_,
         ColdCase::records},
        {"bytes-sc", "BM_ColdCopyBytes_State", orvel::data::orvel().sc.new_, ColdCase::bytes},
        {"cs", "BM_ColdRequestTree", orvel::data::orvel().cs.new_, ColdCase::tree},
        {"records-cs", "BM_ColdEmptyRecords_Request", orvel::data::orvel().cs.new_,
         ColdCase::records},
        {"bytes-cs", "BM_ColdCopyBytes_Request", orvel::data::orvel().cs.new_, ColdCase::bytes},
    };
    return cases;
}
const ColdCase* coldCase(std::string_view name) {
    for (const auto& c : coldCases())
        if (name == c.name) return &c;
    return nullptr;
}

// In the fresh run: the module is loaded (coldCase made it); one tree, `n` empty records or
// a copy of `n` bytes (written just before, as an image is at load) into a fresh store, timed,
// the nanoseconds printed.
int runCold(const ColdCase& c, std::size_t n) {
    const std::vector<char> image(c.what == ColdCase::bytes ? n : 0, 1);
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    const auto start = std::chrono::steady_clock::now();
    if (c.what == ColdCase::tree) {
        auto tree = c.make();
        benchmark::DoNotOptimize(&tree.root());
    } else if (c.what == ColdCase::records) {
        auto store = std::make_unique<heskomvc::Store>();
        makeEmpty(*store, n);
    } else {
        auto store = std::make_unique<heskomvc::Store>();
        for (std::size_t at = 0; at < n; at += heskomvc::Store::kBlockSize) {
            const std::size_t piece = std::min(n - at, heskomvc::Store::kBlockSize);
            void* to = store->allocate(piece, alignof(std::max_align_t));
            std::memcpy(to, image.data() + at, piece);
            benchmark::DoNotOptimize(to);
        }
        benchmark::ClobberMemory();
    }
    const auto ns = std::chrono::duration<double, std::nano>(
                        std::chrono::steady_clock::now() - start)
                        .count();
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    std::printf("%.0f %ld\n", ns, after.ru_minflt - before.ru_minflt);
    return 0;
}

// The parent counts the records and bytes, so that the fresh run makes no tree before the
// timed one.
void cold(benchmark::State& state, const ColdCase& c) {
    const std::size_t n = c.what == ColdCase::records ? recordsOf(c.make)
                          : c.what == ColdCase::bytes ? bytesOf(c.make().root())
                                                      : 0;
    const std::string command = std::filesystem::read_symlink("/proc/self/exe").string() +
                                " --cold=" + std::string(c.name) + " " + std::to_string(n);
    double faults = 0;
    for (auto _ : state) {
        std::FILE* run = popen(command.c_str(), "r");
        double ns = -1;
        long pageFaults = 0;
        if (run == nullptr || std::fscanf(run, "%lf %ld", &ns, &pageFaults) != 2) ns = -1;
        if (run != nullptr && pclose(run) != 0) ns = -1;
        if (ns < 0) {
            state.SkipWithError("the fresh run failed");
            break;
        }
        state.SetIterationTime(ns / 1e9);
        faults += static_cast<double>(pageFaults);
    }
    // Page faults of the timed part, the clock's own first reading included.
    state.counters["faults"] = benchmark::Counter(faults, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_StateTree);
BENCHMARK(BM_StateTreeChanged);
BENCHMARK(BM_EmptyRecordsArena_State);
BENCHMARK(BM_EmptyRecordsHeap_State);
BENCHMARK(BM_CopyBytes_State);
BENCHMARK(BM_RequestTree);
BENCHMARK(BM_EmptyRecordsArena_Request);
BENCHMARK(BM_EmptyRecordsHeap_Request);
BENCHMARK(BM_CopyBytes_Request);
void coldRuns(benchmark::internal::Benchmark* b) {
    b->UseManualTime()->Iterations(40)->Unit(benchmark::kMicrosecond);
}

}  // namespace

int main(int argc, char** argv) {
    constexpr std::string_view kCold = "--cold=";
    if (argc == 3 && std::string_view(argv[1]).starts_with(kCold)) {
        const ColdCase* c = coldCase(std::string_view(argv[1]).substr(kCold.size()));
        return c ? runCold(*c, std::strtoul(argv[2], nullptr, 10)) : 2;
    }
    // The cold cases after the warm benchmarks, each under its own name.
    for (const ColdCase& c : coldCases())
        benchmark::RegisterBenchmark(c.benchmark, [&c](benchmark::State& s) { cold(s, c); })
            ->Apply(coldRuns);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
