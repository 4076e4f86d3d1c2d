// The clock under a typical idle load: the one-second battle timer, other repeating timers,
// pulses and moves repeating for ever, one-shot delayed calls and skeletal animation reports,
// a few hundred items in all.
#include <benchmark/benchmark.h>

#include <vector>

#include "engine/action.h"
#include "engine/armature.h"
#include "engine/director.h"

using namespace engine;

namespace {

struct Load {
    NodePtr root = Node::create();
    std::vector<std::shared_ptr<Armature>> armatures;
    long callbacks = 0;

    explicit Load(int items) {
        auto& clock = Director::instance();
        clock.reset();
        ArmatureDataManager::instance().add(
            {"bench", {{"stand", 1.0, true}, {"attack", 0.6, false}, {"hit", 0.4, false}}, {}});
        // The battle timer: each tick queues a delayed step and replays an attack.
        for (int i = 0; i < 6; ++i) {
            auto a = Armature::create("bench");
            a->setCompletionListener([this](Armature& self, const std::string&) {
                ++callbacks;
                self.play("stand");
            });
            root->addChild(a);
            armatures.push_back(a);
        }
        clock.schedule(
            [this, &clock] {
                ++callbacks;
                clock.performWithDelay(0.8, [this] { ++callbacks; });
                for (auto& a : armatures) a->play("attack");
            },
            1.0);
        for (int i = 0; i < items / 3; ++i)
            clock.schedule([this] { ++callbacks; }, 0.5 + 0.1 * (i % 20));
        for (int i = 0; i < items / 3; ++i) {
            auto n = Node::create();
            root->addChild(n);
            n->runAction(RepeatForever::create(
                Sequence::create({ScaleTo::create(0.6, 1.3), ScaleTo::create(0.6, 1.0)})));
        }
        for (int i = 0; i < items / 3; ++i) {
            auto n = Node::create();
            root->addChild(n);
            n->runAction(RepeatForever::create(Sequence::create(
                {MoveBy::create(1.0, {-150, -75}), CallFunc::create([this] { ++callbacks; }),
                 MoveBy::create(0.0, {150, 75})})));
        }
    }
    ~Load() { Director::instance().reset(); }
};

// One 0.1 s step of the clock.
void BM_AdvanceStep(benchmark::State& state) {
    Load load(static_cast<int>(state.range(0)));
    for (auto _ : state) Director::instance().advance(0.1);
    state.counters["callbacks/step"] =
        benchmark::Counter(static_cast<double>(load.callbacks), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_AdvanceStep)->Arg(30)->Arg(300)->Unit(benchmark::kMicrosecond);

// A whole day of idle play in 0.1 s steps.
void BM_IdleDay(benchmark::State& state) {
    for (auto _ : state) {
        Load load(static_cast<int>(state.range(0)));
        for (int i = 0; i < 864000; ++i) Director::instance().advance(0.1);
        benchmark::DoNotOptimize(load.callbacks);
    }
}
BENCHMARK(BM_IdleDay)->Arg(30)->Arg(300)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
