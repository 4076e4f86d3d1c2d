// Opening every design-table file of both sets, against reading its bytes and parsing the same
// bytes into a nlohmann::json DOM and into a simdjson DOM (and against the latter in alternating
// rounds within one case, as a ratio); the store's open of each file from disk (and of every
// file of a set), against simdjson loading the same file from disk; and finding a row by id,
// against the same lookup in the nlohmann DOM.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <simdjson.h>
#include <sstream>
#include <string>
#include <vector>

#include "designtables/designtables.h"

namespace dt = orvel::designtables;
namespace fs = std::filesystem;

namespace {

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    const auto mid = v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2);
    std::nth_element(v.begin(), mid, v.end());
    return *mid;
}

std::string read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void register_file(const std::string& label, const fs::path& path) {
    benchmark::RegisterBenchmark(("read_bytes/" + label).c_str(), [path](benchmark::State& st) {
        for (auto _ : st) benchmark::DoNotOptimize(read_bytes(path));
    });
    // open/, dom_parse/ and simdjson_dom/ all start from the same bytes in memory and free
    // what they built (simdjson's parser keeps its buffers, as open/ keeps its structural scan
    // per thread), so they compare like with like; read_bytes/ is the file read alone.
    auto bytes = std::make_shared<std::string>(read_bytes(path));
    benchmark::RegisterBenchmark(("dom_parse/" + label).c_str(), [bytes](benchmark::State& st) {
        for (auto _ : st) benchmark::DoNotOptimize(nlohmann::json::parse(*bytes));
        st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * bytes->size()));
    });
    // simdjson as it is meant to be used: one parser kept across documents, each parse
    // copying the bytes into a padded buffer of its own (as open/ does).
    benchmark::RegisterBenchmark(("simdjson_dom/" + label).c_str(), [bytes](benchmark::State& st) {
        simdjson::dom::parser parser;
        for (auto _ : st) {
            simdjson::dom::element root;
            if (parser.parse(bytes->data(), bytes->size()).get(root) != simdjson::SUCCESS) {
                st.SkipWithError("simdjson refused the file");
                break;
            }
            benchmark::DoNotOptimize(root);
        }
        st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * bytes->size()));
    });
    benchmark::RegisterBenchmark(("open/" + label).c_str(), [bytes, label](benchmark::State& st) {
        for (auto _ : st) benchmark::DoNotOptimize(dt::DesignTableFile::parse(*bytes, label));
        st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * bytes->size()));
    });
    // open/ against simdjson_dom/ within one case: each iteration is a round of a few opens and
    // as many simdjson parses, in turns that alternate which goes first, and the ratio is taken
    // within the round. The host's speed can swing by half within seconds, which two cases run
    // apart cannot tell from the code's; a round is short enough to see one speed. Reports the
    // median over the rounds of the ratio and of each side's time per open.
    benchmark::RegisterBenchmark(
        ("open_vs_simdjson/" + label).c_str(), [bytes, label](benchmark::State& st) {
            simdjson::dom::parser parser;
            const auto open = [&] {
                benchmark::DoNotOptimize(dt::DesignTableFile::parse(*bytes, label));
            };
            const auto dom = [&] {
                simdjson::dom::element root;
                const bool ok =
                    parser.parse(bytes->data(), bytes->size()).get(root) == simdjson::SUCCESS;
                benchmark::DoNotOptimize(root);
                return ok;
            };
            if (!dom()) {
                st.SkipWithError("simdjson refused the file");
                return;
            }
            const auto ns_each = [](auto&& f, int n) {
                const auto start = std::chrono::steady_clock::now();
                for (int i = 0; i < n; ++i) f();
                return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() -
                                                                start)
                           .count() /
                       n;
            };
            // About 20 us of simdjson's parses a round.
            const int n = std::clamp(static_cast<int>(20000 / ns_each(dom, 20)), 1, 1000);
            ns_each(open, 20);
            std::vector<double> ratio, open_ns, dom_ns;
            bool open_first = true;
            for (auto _ : st) {
                double o, b;
                if (open_first) {
                    o = ns_each(open, n);
                    b = ns_each(dom, n);
                } else {
                    b = ns_each(dom, n);
                    o = ns_each(open, n);
                }
                open_first = !open_first;
                ratio.push_back(o / b);
                open_ns.push_back(o);
                dom_ns.push_back(b);
            }
            st.counters["ratio"] = median(ratio);
            st.counters["open_ns"] = median(open_ns);
            st.counters["simdjson_ns"] = median(dom_ns);
        });
}

// The store's open from disk as the client runs it, a store made afresh each time so that
// nothing is cached, beside simdjson's load of the same file from disk (one parser kept,
// as the store keeps its reader's working memory per thread).
void register_store(const fs::path& skin, const std::string& label, dt::TableSet set,
                    std::vector<std::string> subjects) {
    std::vector<fs::path> paths;
    {
        dt::DesignTableStore store(skin, set);
        for (const auto& s : subjects) paths.push_back(store.file_for(s));
    }
    benchmark::RegisterBenchmark(("store_open/" + label).c_str(),
                                 [skin, set, subjects](benchmark::State& st) {
                                     for (auto _ : st) {
                                         dt::DesignTableStore store(skin, set);
                                         for (const auto& s : subjects)
                                             benchmark::DoNotOptimize(store.open(s));
                                     }
                                 });
    benchmark::RegisterBenchmark(("simdjson_load/" + label).c_str(), [paths](benchmark::State& st) {
        simdjson::dom::parser parser;
        for (auto _ : st) {
            for (const auto& path : paths) {
                simdjson::dom::element root;
                if (parser.load(path.string()).get(root) != simdjson::SUCCESS) {
                    st.SkipWithError("simdjson refused the file");
                    return;
                }
                benchmark::DoNotOptimize(root);
            }
        }
    });
}

// Row by id: one index access and one list access.
void register_lookups(const fs::path& skin) {
    struct Case {
        const char *subject, *table;
        std::vector<std::int64_t> ids;
    };
    static const Case cases[] = {
        {"story", "story", {1, 812, 1000, 101075, 102033, 200004}},
        {"achievement", "achieve", {1, 5, 10, 22}},
        {"pve", "smallPve", {1, 4000, 8000}},
    };
    for (const Case& c : cases) {
        fs::path path = skin / "auto" / (std::string(c.subject) + ".json");
        auto file = dt::DesignTableFile::load(path);
        auto dom = std::make_shared<nlohmann::json>(nlohmann::json::parse(read_bytes(path)));
        const dt::Table* table = &file->table(c.table);
        auto ids = c.ids;
        benchmark::RegisterBenchmark(
            (std::string("row_by_id/") + c.table).c_str(),
            [file, table, ids](benchmark::State& st) {
                std::size_t i = 0;
                for (auto _ : st) {
                    benchmark::DoNotOptimize(table->find_by_id(ids[i++ % ids.size()]));
                }
            });
        std::string table_name = c.table;
        bool indexed = table->index() != nullptr;
        benchmark::RegisterBenchmark(
            (std::string("dom_row_by_id/") + c.table).c_str(),
            [dom, table_name, ids, indexed](benchmark::State& st) {
                const auto& rows = (*dom)[table_name];
                const auto& index = indexed ? (*dom)[table_name + "_index"] : rows;
                std::size_t i = 0;
                for (auto _ : st) {
                    std::int64_t id = ids[i++ % ids.size()];
                    std::size_t pos = indexed ? index["id_" + std::to_string(id)].get<std::size_t>()
                                              : static_cast<std::size_t>(id - 1);
                    benchmark::DoNotOptimize(&rows[pos]);
                }
            });
    }
}

}  // namespace

int main(int argc, char** argv) {
    fs::path skin = ORVEL_SKIN_DIR;
    std::vector<std::string> base_subjects;
    for (const char* set : {"auto", "auto2"}) {
        std::vector<fs::path> files;
        for (const auto& e : fs::directory_iterator(skin / set))
            if (e.path().extension() == ".json" &&
                e.path().stem().string().rfind("orvel_data", 0) != 0)
                files.push_back(e.path());
        std::sort(files.begin(), files.end());
        const dt::TableSet table_set = *dt::set_from_folder(set);
        for (const auto& f : files) {
            const std::string label = std::string(set) + "/" + f.stem().string();
            register_file(label, f);
            register_store(skin, label, table_set, {f.stem().string()});
            if (table_set == dt::TableSet::Base) base_subjects.push_back(f.stem().string());
        }
    }
    // Every subject, as each set opens it (the variant set falls back to the base files).
    register_store(skin, "every_file/auto", dt::TableSet::Base, base_subjects);
    register_store(skin, "every_file/auto2", dt::TableSet::Variant, base_subjects);
    register_lookups(skin);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
