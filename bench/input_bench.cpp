// Reading outside input as the program reads it: battle scripts (the script reader) and the
// client tables (the client's loader, a row at a time), generated at 1, 4 and 16 MB, and one
// large reply as the screen keeps it. Beside each, the JSON library's own parse of the same
// text, which keeps none of our rules. Counters: time per MB, and the peak of live heap bytes
// during one read per byte of input (the text itself not counted); both should stay flat
// across the sizes. Figures before and after in input.md.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>

#include "battle_script.h"
#include "boss/battle_record.h"
#include "boss/battle_ui.h"
#include "client/senders.h"
#include "client/standard.h"
#include "engine/director.h"

namespace {
std::size_t live = 0;
std::size_t peak = 0;
}  // namespace

void* operator new(std::size_t n) {
    void* p = std::malloc(n ? n : 1);
    if (!p) throw std::bad_alloc();
    live += malloc_usable_size(p);
    peak = std::max(peak, live);
    return p;
}
void operator delete(void* p) noexcept {
    if (p) live -= malloc_usable_size(p);
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    operator delete(p);
}

namespace {

constexpr std::size_t kMB = 1u << 20;

// A won battle of three against three over `turns` turns, with rewards, as the server writes it.
std::string fight(int turns) {
    std::string reply = R"([1, {"type": "pve", "battletime": 30, "log": [1, [[)";
    for (int k = 0; k < 3; ++k) {
        reply += std::string(k ? "," : "") + R"({"name": "英雄", "hp": 5000, "mp": 90, "lv": 12, "job": 1, "sex": 1, "uid": 7})";
    }
    reply += "], [";
    for (int k = 0; k < 3; ++k) {
        reply += std::string(k ? "," : "") + R"({"name": "山贼", "hp": 3000, "mp": 0, "lv": 10, "job": 0})";
    }
    reply += "]], [";
    for (int t = 0; t < turns; ++t) {
        reply += t ? "," : "";
        reply += R"([{"log": ["1,10,101,20,1,350", "1001,20,7,2"]}, {"log": ["1,20,1,10,2,80,1"]}])";
    }
    return reply + R"(], 120, 300, [[1, {"id": 9, "star": 2}], [2, 3, 40, 1]], 5, 0, [{"itemid": 101, "count": 2}], []]}])";
}

// A script of fights of at most `bytes`: each reply a battle of twenty turns, between events
// of every kind.
std::string script(std::size_t bytes) {
    const std::string reply = R"({"after": 3, "reply": )" + fight(20) + "}";
    std::string events = R"({"at": 12.5, "call": "addPvt", "args": [3, "塔"]}, {"at": 40, "tap": "button_changemap"})";
    std::string text = R"({"player": {"ulv": 12, "items": {"101": 3}}, "replies": [)";
    std::string evs;
    // Up to the size asked, and within the bound of a script at 16 MB.
    while (text.size() + evs.size() + reply.size() + events.size() + 64 < bytes) {
        text += text.back() == '[' ? "" : ",";
        text += reply;
        evs += evs.empty() ? "" : ",";
        evs += events;
    }
    return text + R"(], "events": [)" + evs + "]}";
}

// Client tables of many rows: items and skills, and the maps, buffs and vip levels.
std::string tables(std::size_t bytes) {
    std::string text = R"({"cfg_map": {"1": {"mid": 1, "name": "长安"}}, "cfg_vip": {"0": {"quickpve": 3}}, "cfg_buff": {"7": ["中毒", 1]}, "cfg_skill": {"101": {"sname": "烈火诀"}}, "cfg_item": {)";
    for (std::size_t id = 1; text.size() < bytes; ++id) {
        text += id > 1 ? "," : "";
        text += "\"" + std::to_string(id) + R"(": {"name": "物品)" + std::to_string(id) +
                R"(", "price": 25, "quality": 3, "desc": "一件寻常的物品，可以卖给商人"})";
    }
    return text + R"(}, "switches": {"openPKcoin": 1}})";
}

// Time per MB and peak live heap per byte of the text, over the iterations.
template <class Read>
void measure(benchmark::State& state, const std::string& text, Read read) {
    double worstPeak = 0;
    for (auto _ : state) {
        const std::size_t base = live;
        peak = live;
        read(text);
        worstPeak = std::max(worstPeak, static_cast<double>(peak - base));
    }
    const double mb = static_cast<double>(text.size()) / kMB;
    state.counters["MB"] = mb;
    state.counters["time_per_MB"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * mb,
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["peak_bytes_per_byte"] = worstPeak / static_cast<double>(text.size());
}

void ReadScript(benchmark::State& state) {
    const std::string text = script(static_cast<std::size_t>(state.range(0)) * kMB);
    measure(state, text, [](const std::string& t) {
        benchmark::DoNotOptimize(orvel::cli::battle::parseScript(t, "bench.json"));
    });
}

void ReadClientTables(benchmark::State& state) {
    const std::string text = tables(static_cast<std::size_t>(state.range(0)) * kMB);
    measure(state, text, [](const std::string& t) {
        client::StandardClient c;
        c.loadTablesText(t, "cfg/client_tables.json");
        benchmark::DoNotOptimize(c.config.cfg_item.size());
    });
}

// The baselines: the library's parse of the same text into its document, nothing more.
void LibraryParseScript(benchmark::State& state) {
    const std::string text = script(static_cast<std::size_t>(state.range(0)) * kMB);
    measure(state, text,
            [](const std::string& t) { benchmark::DoNotOptimize(client::json::parse(t)); });
}

void LibraryParseClientTables(benchmark::State& state) {
    const std::string text = tables(static_cast<std::size_t>(state.range(0)) * kMB);
    measure(state, text,
            [](const std::string& t) { benchmark::DoNotOptimize(client::json::parse(t)); });
}

// The answer of a script that holds `reply` alone, as the scripted server keeps it.
orvel::cli::battle::Answer scriptedAnswer(const std::string& reply) {
    return orvel::cli::battle::parseScript(
               R"({"replies": [{"after": 0, "reply": )" + reply + "}]}", "bench.json")
        .replies.front();
}

// One reply of a battle of the most turns a log holds, as a scripted server delivers it (read
// from the answer's text) to the screen, which keeps it and puts its log on stage. Counted
// from a screen that keeps no battle: the peak during the handling, and what the screen keeps
// once the reply itself is gone, per byte of the reply's text.
void ReplyOnScreen(benchmark::State& state) {
    const std::string text = fight(static_cast<int>(boss::record::kMostTurns));
    const auto answer = scriptedAnswer(text);
    engine::Director::instance().reset();
    client::StandardClient c;
    c.log.setSink([](const client::Call&, double) {}, false);
    c.setSender(std::make_unique<client::FakeCommandSender>(nullptr));
    c.loadPackagedTables();
    boss::BattleUI ui(c.context());
    ui.create();
    auto handle = [&] {
        ui.battleState = "";  // as the cycle leaves it for a reply
        ui.BattleHandler(answer.reply());
    };
    handle();  // the screen's own first costs (looks, images) are not the reply's
    double worstPeak = 0, worstKept = 0;
    for (auto _ : state) {
        ui.BattleData = client::json();
        ui.BattleLog = client::json::array();
        const std::size_t base = live;
        peak = live;
        handle();
        worstPeak = std::max(worstPeak, static_cast<double>(peak - base));
        worstKept = std::max(worstKept, static_cast<double>(live - base));
        // The clock runs on with the screen idle, as after a battle: what the playback left
        // scheduled goes, and is not counted again as the next reply's.
        state.PauseTiming();
        ui.battleState = "";
        engine::Director::instance().advance(10);
        state.ResumeTiming();
    }
    state.counters["KB"] = static_cast<double>(text.size()) / 1024;
    state.counters["peak_bytes_per_byte"] = worstPeak / static_cast<double>(text.size());
    state.counters["kept_bytes_per_byte"] = worstKept / static_cast<double>(text.size());
}

// The same reply read alone, as the scripted server reads it to deliver it: the peak of the
// read and what the value it gives holds.
void ReadReply(benchmark::State& state) {
    const std::string text = fight(static_cast<int>(boss::record::kMostTurns));
    const auto answer = scriptedAnswer(text);
    double worstPeak = 0, worstKept = 0;
    for (auto _ : state) {
        const std::size_t base = live;
        peak = live;
        const client::json reply = answer.reply();
        worstKept = std::max(worstKept, static_cast<double>(live - base));
        worstPeak = std::max(worstPeak, static_cast<double>(peak - base));
    }
    state.counters["peak_bytes_per_byte"] = worstPeak / static_cast<double>(text.size());
    state.counters["kept_bytes_per_byte"] = worstKept / static_cast<double>(text.size());
}

// The baseline: the library's parse of the same reply into its document.
void LibraryParseReply(benchmark::State& state) {
    const std::string text = fight(static_cast<int>(boss::record::kMostTurns));
    measure(state, text,
            [](const std::string& t) { benchmark::DoNotOptimize(client::json::parse(t)); });
}

}  // namespace

BENCHMARK(ReplyOnScreen)->Unit(benchmark::kMillisecond);
BENCHMARK(ReadReply)->Unit(benchmark::kMillisecond);
BENCHMARK(LibraryParseReply)->Unit(benchmark::kMillisecond);
BENCHMARK(ReadScript)->Arg(1)->Arg(4)->Arg(16)->Unit(benchmark::kMillisecond);
BENCHMARK(LibraryParseScript)->Arg(1)->Arg(4)->Arg(16)->Unit(benchmark::kMillisecond);
BENCHMARK(ReadClientTables)->Arg(1)->Arg(4)->Arg(16)->Unit(benchmark::kMillisecond);
BENCHMARK(LibraryParseClientTables)->Arg(1)->Arg(4)->Arg(16)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
