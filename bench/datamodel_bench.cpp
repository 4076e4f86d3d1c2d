// ns per tree and per record for `new` of sc and cs, beside baselines that only make the
// same number of empty records (in a tree's arena, and one heap allocation each) and one that
// only copies as many bytes as the tree's records, arrays and fields take (the limit of a tree
// made by copying one ready image). Figures: datamodel.md.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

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

// What a tree's records, arrays and fields take, without the texts they point to.
std::size_t bytesOf(const Record& r) {
    std::size_t n = sizeof(Record) + r.size() * sizeof(heskomvc::Field);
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

// Baseline: as many empty data-table records, in one arena, no fields.
void emptyInArena(benchmark::State& state, orvel::data::Tree (*make)()) {
    const std::size_t n = recordsOf(make);
    for (auto _ : state) {
        auto store = std::make_unique<heskomvc::Store>();
        for (std::size_t i = 0; i < n; ++i) {
            Record& r = store->newObject("Empty");
            heskomvc::heskoData::makeDataTable(r);
            benchmark::DoNotOptimize(&r);
        }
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

BENCHMARK(BM_StateTree);
BENCHMARK(BM_EmptyRecordsArena_State);
BENCHMARK(BM_EmptyRecordsHeap_State);
BENCHMARK(BM_CopyBytes_State);
BENCHMARK(BM_RequestTree);
BENCHMARK(BM_EmptyRecordsArena_Request);
BENCHMARK(BM_EmptyRecordsHeap_Request);
BENCHMARK(BM_CopyBytes_Request);

}  // namespace

BENCHMARK_MAIN();
