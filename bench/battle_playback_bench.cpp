// Battles played to their end on the virtual clock (three against three with melee and
// ranged attacks, every effect, area actions, buffs, a kill), and a whole virtual day of the
// fight cycle against a server that answers every request with such a battle after 0.2 s.
// What is alive afterwards (nodes, report lines, heap bytes) must not grow with the number of
// battles.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "boss/battle_ui.h"
#include "client/senders.h"
#include "client/standard.h"
#include "engine/director.h"

namespace {

using client::json;

json member(const std::string& name, double hp, double job, json extra = json::object()) {
    json m = {{"name", name}, {"hp", hp}, {"mp", 100}, {"lv", 9}, {"job", job}, {"sex", 1}};
    m.update(extra);
    return m;
}

// Six turns: plain and named attacks, an area action on all three, buffs after an attack
// and alone, a stun, a drain, and the last blow that kills.
json battleReply() {
    json own = json::array({member("主角", 5000, 1, {{"uid", 1}, {"hz", {{"w", 1}}}}),
                            member("侍卫", 4000, 2, {{"uid", 2}, {"hz", {{"w", 2}}}}),
                            member("神将", 3000, 0)});
    json foes = json::array({member("狼王", 3000, 0, {{"isboss", 1}}), member("山贼", 2000, 0),
                             member("刀客", 2000, 0)});
    auto e = [](std::vector<std::string> lines) { return json{{"log", lines}}; };
    json turns = json::array({
        json::array({e({"1,10,11,20,1,300", "1001,20,1,2"}), e({"1,21,101,10,2,200"})}),
        json::array({e({"1,11,102,21,1,500,5", "1,11,102,22,1,500,5", "1,11,102,20,1,500,5"}),
                     e({"1001,11,2,3"})}),
        json::array({e({"1,12,301,22,3,0"}), e({"2,22,1,22,6,0"})}),
        json::array({e({"203,20,0,10,1,100"}), e({"1,10,100010,20,1,800"})}),
        json::array({e({"1,10,101,21,1,2000", "1001,10,1,0"}), e({"1,11,11,22,1,2000"})}),
        json::array({e({"1,12,11,20,1,2000"})}),
    });
    json log = json::array({1, json::array({own, foes}), turns, 120, 300, json::array(), 5, 1,
                            json::array({{{"itemid", 101}, {"count", 1}}}), json::array()});
    return json::array({1, {{"type", "pve"}, {"log", log}, {"battletime", 12}}});
}

std::size_t nodesBelow(const engine::Node& n) {
    std::size_t count = 1;
    for (const auto& child : n.children()) count += nodesBelow(*child);
    return count;
}

std::size_t heapInUse() {
    return mallinfo2().uordblks;
}

struct Screen {
    client::StandardClient client;
    std::unique_ptr<boss::BattleUI> ui;

    explicit Screen(std::unique_ptr<client::CommandSender> sender) {
        engine::Director::instance().reset();
        client.log.setSink([](const client::Call&, double) {}, false);  // a day leaves no log
        client.setSender(std::move(sender));
        client.loadPackagedTables();
        ui = std::make_unique<boss::BattleUI>(client.context());
        ui->create();
    }
    std::size_t nodes() const { return nodesBelow(*ui->nativeUI); }
};

// Plays one battle to its end; gives the virtual seconds it took.
double playOne(boss::BattleUI& ui, const json& reply) {
    auto& clock = engine::Director::instance();
    const double start = clock.now();
    ui.battleState = "";
    ui.BattleHandler(reply);
    while (!ui.isOver) clock.advance(0.1);
    return clock.now() - start;
}

void BM_PlayBattles(benchmark::State& state) {
    Screen s(std::make_unique<client::FakeCommandSender>(nullptr));
    const json reply = battleReply();
    double virtualSeconds = 0;
    double steps = 0;
    for (auto _ : state) {
        virtualSeconds += playOne(*s.ui, reply);
        steps += s.ui->playCount;
    }
    state.counters["virtual_s_per_battle"] = virtualSeconds / state.iterations();
    state.counters["wall_per_virtual_s"] =
        benchmark::Counter(virtualSeconds, benchmark::Counter::kIsRate |
                                               benchmark::Counter::kInvert);
    state.counters["wall_per_step"] =
        benchmark::Counter(steps, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_PlayBattles)->Unit(benchmark::kMicrosecond);

// Nodes, report lines and heap bytes alive after 10 battles and after 1,000.
void BM_AliveAfterBattles(benchmark::State& state) {
    for (auto _ : state) {
        Screen s(std::make_unique<client::FakeCommandSender>(nullptr));
        const json reply = battleReply();
        for (int i = 0; i < 10; ++i) playOne(*s.ui, reply);
        const double nodes10 = s.nodes(), lines10 = s.ui->richtextlist.size(),
                     heap10 = heapInUse();
        for (int i = 10; i < 1000; ++i) playOne(*s.ui, reply);
        state.counters["nodes_after_10"] = nodes10;
        state.counters["nodes_after_1000"] = s.nodes();
        state.counters["lines_after_10"] = lines10;
        state.counters["lines_after_1000"] = s.ui->richtextlist.size();
        state.counters["heap_after_10"] = heap10;
        state.counters["heap_after_1000"] = heapInUse();
    }
}
BENCHMARK(BM_AliveAfterBattles)->Iterations(1)->Unit(benchmark::kMillisecond);

class BattleServer : public client::Server {
  public:
    client::ServerAnswer answer(const std::string&, const json&) override { return {reply_}; }

  private:
    json reply_ = battleReply();
};

// A virtual day of the whole cycle: request, 0.2 s, battle, rest, again.
void BM_IdleDay(benchmark::State& state) {
    for (auto _ : state) {
        BattleServer server;
        Screen s(std::make_unique<client::ServerCommandSender>(nullptr, server,
                                                               client::engineLater(), 0.2));
        std::size_t battles = 0;
        s.client.log.setSink(
            [&battles](const client::Call& call, double) {
                if (call.who == "MainUI" && call.what == "battleFinish") ++battles;
            },
            false);
        auto& clock = engine::Director::instance();
        s.ui->startNextBattle();
        for (int minute = 0; minute < 60; ++minute) clock.advance(60);
        const double nodesHour = s.nodes(), linesHour = s.ui->richtextlist.size();
        const double heapHour = heapInUse();
        for (int minute = 60; minute < 24 * 60; ++minute) clock.advance(60);
        state.counters["nodes_after_hour"] = nodesHour;
        state.counters["nodes_after_day"] = s.nodes();
        state.counters["lines_after_hour"] = linesHour;
        state.counters["lines_after_day"] = s.ui->richtextlist.size();
        state.counters["heap_after_hour"] = heapHour;
        state.counters["heap_after_day"] = heapInUse();
        state.counters["battles"] = battles;
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        state.counters["peak_rss_kb"] = usage.ru_maxrss;
    }
}
BENCHMARK(BM_IdleDay)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
