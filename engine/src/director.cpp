#include "engine/director.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "engine/action.h"
#include "pool.h"

namespace engine {

Ticks secondsToTicks(double seconds, const char* what) {
    // About 30 years: far past any use, and far from overflow when added to the clock.
    constexpr double kMax = 1.0e9;
    if (!std::isfinite(seconds) || seconds < 0 || seconds > kMax)
        throw std::invalid_argument(std::string(what) +
                                    " must be a finite number of seconds >= 0, got " +
                                    std::to_string(seconds));
    // Rounded half away from zero, as llround does, without its call: the product is at most
    // 1e15, whose whole part a double holds exactly, so the fraction is exact too.
    const double ticks = seconds * kTicksPerSecond;
    const auto whole = static_cast<Ticks>(ticks);
    return ticks - static_cast<double>(whole) >= 0.5 ? whole + 1 : whole;
}

// The clock stops well before its ticks could overflow (about 31 000 years).
static constexpr Ticks kLatest = 1'000'000'000'000'000'000;

void Director::reset() {
    if (advancing_) throw std::logic_error("Director::reset inside a clock callback");
    auto running = std::move(running_);
    running_.clear();
    for (auto& r : running) {
        // A running action's node is alive: a dying node stops its actions.
        if (!r.action->isRunning()) continue;
        r.action->target_->actions_.clear();
        r.action->run_->alive = false;
    }
    queue_.clear();
    held_.clear();
    freeHeld_.clear();
    timers_.clear();
    now_ = 0;
    syncedAt_ = -1;
    stepping_ = nullptr;
    visible_ = kDefaultVisibleSize;
}

void Director::setVisibleSize(Size s) {
    if (!(std::isfinite(s.width) && std::isfinite(s.height) && s.width > 0 && s.height > 0))
        throw std::invalid_argument("window size must be positive");
    visible_ = s;
}

void Director::push(const Event& e) {
    queue_.push_back(e);
    std::push_heap(queue_.begin(), queue_.end(), std::greater<>{});
}

void Director::pushTimer(Ticks time, std::uint64_t seq, TimerId timer) {
    push(Event{time, seq, timer, 0});
}

void Director::pushAction(Ticks time, std::uint64_t seq, const std::shared_ptr<Action>& action,
                          std::uint64_t gen) {
    std::uint32_t slot;
    if (freeHeld_.empty()) {
        slot = static_cast<std::uint32_t>(held_.size());
        held_.push_back(action);
    } else {
        slot = freeHeld_.back();
        freeHeld_.pop_back();
        held_[slot] = action;
    }
    push(Event{time, seq, gen, slot + 1});
}

// ---- Timer table ---------------------------------------------------------------------------

std::size_t Director::TimerTable::home(TimerId id) const {
    // Handles are counted up: a multiplicative hash spreads neighbours apart.
    return static_cast<std::size_t>((id * 0x9E3779B97F4A7C15ull) >> 32) & (slots_.size() - 1);
}

std::size_t Director::TimerTable::slotOf(TimerId id) const {
    if (id == 0 || slots_.empty()) return slots_.size();
    for (std::size_t i = home(id);; i = (i + 1) & (slots_.size() - 1)) {
        if (slots_[i].id == id) return i;
        if (slots_[i].id == 0) return slots_.size();
    }
}

Director::Timer* Director::TimerTable::find(TimerId id) {
    const std::size_t i = slotOf(id);
    return i == slots_.size() ? nullptr : &slots_[i].timer;
}

const Director::Timer* Director::TimerTable::find(TimerId id) const {
    const std::size_t i = slotOf(id);
    return i == slots_.size() ? nullptr : &slots_[i].timer;
}

void Director::TimerTable::grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_ = std::vector<Slot>(old.empty() ? 64 : old.size() * 2);
    size_ = 0;
    for (auto& s : old)
        if (s.id != 0) insert(s.id, std::move(s.timer));
}

void Director::TimerTable::insert(TimerId id, Timer timer) {
    if ((size_ + 1) * 2 > slots_.size()) grow();
    std::size_t i = home(id);
    while (slots_[i].id != 0) i = (i + 1) & (slots_.size() - 1);
    slots_[i].id = id;
    slots_[i].timer = std::move(timer);
    ++size_;
}

void Director::TimerTable::erase(TimerId id) {
    std::size_t i = slotOf(id);
    if (i == slots_.size()) return;
    // The callback dies once the table is whole again: what it holds may use the clock.
    const std::function<void()> gone = std::move(slots_[i].timer.fn);
    slots_[i].timer.fn = nullptr;
    const std::size_t mask = slots_.size() - 1;
    // Later entries of the same run move back into the gap, so that no search stops at it.
    for (std::size_t j = (i + 1) & mask; slots_[j].id != 0; j = (j + 1) & mask) {
        const std::size_t k = home(slots_[j].id);
        const bool between = i <= j ? (i < k && k <= j) : (i < k || k <= j);
        if (between) continue;
        slots_[i].id = slots_[j].id;
        slots_[i].timer = std::move(slots_[j].timer);
        i = j;
    }
    slots_[i].id = 0;
    slots_[i].timer.fn = nullptr;
    --size_;
}

void Director::TimerTable::clear() {
    for (auto& s : slots_) {
        s.id = 0;
        s.timer.fn = nullptr;
    }
    size_ = 0;
}

// ---- Scheduler -----------------------------------------------------------------------------

TimerId Director::addTimer(std::function<void()> fn, Ticks interval, Ticks first) {
    if (!fn) throw std::invalid_argument("scheduled callback is empty");
    TimerId id = nextTimer_++;
    std::uint64_t seq = nextSeq_++;
    timers_.insert(id, Timer{std::move(fn), interval, seq});
    pushTimer(now_ + first, seq, id);
    return id;
}

TimerId Director::schedule(std::function<void()> fn, double interval) {
    Ticks t = secondsToTicks(interval, "timer interval");
    if (t <= 0) throw std::invalid_argument("timer interval must be above 0");
    return addTimer(std::move(fn), t, t);
}

TimerId Director::performWithDelay(double delay, std::function<void()> fn) {
    return addTimer(std::move(fn), 0, secondsToTicks(delay, "delay"));
}

void Director::unschedule(TimerId id) {
    timers_.erase(id);
}

bool Director::isScheduled(TimerId id) const {
    return timers_.find(id) != nullptr;
}

void Director::advance(double seconds) {
    advanceTicks(secondsToTicks(seconds, "advance"));
}

void Director::advanceTicks(Ticks ticks) {
    if (advancing_) throw std::logic_error("Director::advance inside a clock callback");
    if (ticks < 0) throw std::invalid_argument("advance by a negative time");
    if (ticks > kLatest - now_) throw std::invalid_argument("advance past the end of the clock");
    struct Guard {
        bool& flag;
        ~Guard() { flag = false; }
    } guard{advancing_};
    advancing_ = true;
    const Ticks target = now_ + ticks;
    while (!queue_.empty() && queue_.front().time <= target) {
        std::pop_heap(queue_.begin(), queue_.end(), std::greater<>{});
        const Event e = queue_.back();
        queue_.pop_back();
        if (e.held) {
            const std::shared_ptr<Action> action = std::move(held_[e.held - 1]);
            freeHeld_.push_back(e.held - 1);
            if (!action->isRunning() || action->generation_ != e.ref) continue;
            now_ = e.time;
            // Other actions are brought up to date only when the step runs outside code (an
            // instant action does that itself): a step to a part's end touches its own node.
            stepAction(action);
        } else {
            const Timer* t = timers_.find(e.ref);
            // A handle reused by nothing: stale entries of unscheduled timers are skipped.
            if (!t || t->seq != e.seq) continue;
            now_ = e.time;
            syncActions();
            runTimer(e);
        }
    }
    now_ = target;
    syncActions();
}

void Director::runTimer(const Event& e) {
    Timer* t = timers_.find(e.ref);
    // The callback is moved out for its call, so that it stays alive if it unschedules itself.
    std::function<void()> fn = std::move(t->fn);
    t->fn = nullptr;
    if (t->interval <= 0) {
        timers_.erase(e.ref);
        fn();
        return;
    }
    // Back on the clock before the call, so that a throwing tick keeps its timer. It keeps its
    // place among items due at the same time: the order they were scheduled in.
    pushTimer(e.time + t->interval, e.seq, e.ref);
    // The callback goes back to its timer after the call, thrown or not, unless the timer was
    // unscheduled meanwhile.
    struct Back {
        Director& d;
        TimerId id;
        std::uint64_t seq;
        std::function<void()>& fn;
        ~Back() {
            Timer* t = d.timers_.find(id);
            if (t && t->seq == seq && !t->fn) t->fn = std::move(fn);
        }
    } back{*this, e.ref, e.seq, fn};
    fn();
}

void Director::queueAction(const std::shared_ptr<Action>& a) {
    // On the clock only for its instant actions and its end; moves and fades in between are
    // brought up to date by syncActions.
    Ticks next = std::min(a->nextEffect(), a->isDone() ? kNever : a->durationTicks());
    if (next == kNever) return;
    ++a->generation_;
    pushAction(a->runStart_ + next, a->seq_, a, a->generation_);
}

void Director::startAction(Node& target, const std::shared_ptr<Action>& a) {
    a->start(&target, pool::make<Action::RunState>());
    a->runStart_ = now_;
    a->seq_ = nextSeq_++;
    target.actions_.push_back(a);
    running_.push_back(Running{a});
    // The next bringing up to date must include it, even at the time the clock is already at:
    // a blink hides its node from its first instant on.
    syncedAt_ = -1;
    queueAction(a);
}

void Director::finishAction(const std::shared_ptr<Action>& a) {
    for (std::size_t i = 0; i < running_.size(); ++i) {
        if (running_[i].action == a) {
            running_[i] = std::move(running_.back());
            running_.pop_back();
            break;
        }
    }
}

void Director::stepAction(const std::shared_ptr<Action>& a) {
    Node* target = a->target_;
    struct Stepping {
        const Action*& slot;
        ~Stepping() { slot = nullptr; }
    } stepping{stepping_};
    stepping_ = a.get();
    // A callback may stop the action and run it again: the new run is on the clock already.
    const std::uint64_t run = a->starts_;
    auto sameRun = [&] { return a->starts_ == run && a->isRunning(); };
    try {
        a->stepTo(nowTicks() - a->runStart_, true);
    } catch (...) {
        // A callback that throws ends its action: it could not go on where it failed.
        if (sameRun()) target->stopAction(a);
        throw;
    }
    if (!sameRun()) return;  // stopped by its own callback
    if (a->isDone()) {
        target->stopAction(a);
        return;
    }
    queueAction(a);
}

void Director::syncActions() {
    if (syncedAt_ == now_) return;
    syncedAt_ = now_;
    // Bringing actions to the current time never crosses a discrete effect (those are clock
    // items of their own, due no earlier than now), so no callback runs here.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < running_.size(); ++i) {
        Action& a = *running_[i].action;
        // A node that died with running actions takes them along.
        if (!a.isRunning()) continue;
        if (&a != stepping_) a.stepTo(now_ - a.runStart_, false);
        if (kept != i) running_[kept] = std::move(running_[i]);
        ++kept;
    }
    running_.resize(kept);
}

}  // namespace engine
