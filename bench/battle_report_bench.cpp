// The battle report over a long idle day: 100,000 lines of the shapes the screen writes (action
// lines, encounter lines, finish lines, the wait line of a rest counted down and laid out again
// at every tick). Trimming must keep the number of line widgets to about a screenful, and a
// line must cost microseconds.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "boss/battle_ui.h"
#include "client/senders.h"
#include "client/standard.h"
#include "engine/director.h"

namespace {

using client::RichElement;

constexpr int kLines = 100000;

struct Screen {
    client::StandardClient client;
    client::StandardRichText quietRte{nullptr};  // notes nothing, so the day leaves no log
    std::unique_ptr<boss::BattleUI> ui;

    Screen() {
        engine::Director::instance().reset();
        client.setSender(std::make_unique<client::FakeCommandSender>(nullptr));
        client.loadPackagedTables();
        client::Context c = client.context();
        c.richText = &quietRte;
        ui = std::make_unique<boss::BattleUI>(c);
        ui->create();
    }
};

std::vector<RichElement> actionLine(int turn) {
    return {
        {fmt::format("[{}]", turn), 25, {255, 128, 0}},
        {"狼王", 25, {0, 102, 255}},
        {" 使用", 22, {255, 255, 255}},
        {" 撕咬", 25, {85, 104, 74}},
        {" 对", 22, {255, 255, 255}},
        {" 张三丰", 25, {153, 102, 204}},
        {" 造成", 22, {255, 255, 255}},
        {" 1350", 25, {255, 0, 0}},
        {" 点伤害", 22, {255, 255, 255}},
    };
}

std::vector<RichElement> finishLine() {
    return {
        {"战斗胜利\n", 22, {255, 255, 255}},
        {"获得经验 1200\n", 25, {255, 0, 255}},
        {"获得金币 530\n", 25, {153, 0, 255}},
        {"发现 青铜宝箱 没有 青铜钥匙 遗弃\n", 25, {0, 0, 0}},
    };
}

// One fight of a day: the encounter line, eight action lines, the finish line, then a rest of
// five ticks whose wait line is laid out again at each tick. 15 lines of report each.
void oneFight(boss::BattleUI& b, int& written) {
    b.battleState = "playing";
    b.appendText({{"遇到 等级12 ", 22, {255, 255, 255}},
                  {"狼王[BOSS]", 25, {0, 102, 255}},
                  {" (生命:12000)", 22, {255, 255, 255}}});
    for (int t = 1; t <= 8; ++t) b.appendText(actionLine(t));
    b.appendText(finishLine());
    written += 10;
    // The rest: the wait line, counted down.
    b.battleState = "rest";
    auto wait = b.addRichText();
    b.waitRichText = wait;
    wait->pushBackElement(
        engine::RichElementText::create(0, {255, 255, 255}, 255, "寻找敌人中", "", 22));
    wait->pushBackElement(engine::RichElementText::create(0, {255, 128, 0}, 255, "(5)", "", 25));
    wait->formatText();
    b.adjustRichText();
    ++written;
    for (int n = 4; n >= 1; --n) {
        wait->removeElement(1);
        wait->pushBackElement(
            engine::RichElementText::create(0, {255, 128, 0}, 255, fmt::format("({})", n), "", 25));
        wait->formatText();
        b.appendText({{"休息中", 22, {255, 255, 255}}});  // other lines go on meanwhile
        ++written;
    }
}

void BM_ReportIdleDay(benchmark::State& state) {
    Screen s;
    std::size_t most = 0;
    std::int64_t lines = 0;
    for (auto _ : state) {
        state.PauseTiming();
        s.ui->stopAndExit();
        s.ui->create();
        state.ResumeTiming();
        int written = 0;
        while (written < kLines) {
            oneFight(*s.ui, written);
            most = std::max(most, s.ui->richtextlist.size());
        }
        lines += written;
    }
    state.SetItemsProcessed(lines);
    state.counters["lines_per_day"] = kLines;
    state.counters["line_widgets_at_end"] = static_cast<double>(s.ui->richtextlist.size());
    state.counters["line_widgets_most"] = static_cast<double>(most);
    state.counters["us_per_line"] = benchmark::Counter(
        static_cast<double>(lines), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The same screen writing plain action lines only, without rests.
void BM_ReportActionLines(benchmark::State& state) {
    Screen s;
    s.ui->battleState = "playing";
    int turn = 0;
    for (auto _ : state) s.ui->appendText(actionLine(++turn % 40));
    state.SetItemsProcessed(state.iterations());
    state.counters["line_widgets"] = static_cast<double>(s.ui->richtextlist.size());
}

}  // namespace

BENCHMARK(BM_ReportIdleDay)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ReportActionLines)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
