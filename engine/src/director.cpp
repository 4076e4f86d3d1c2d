#include "engine/director.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "engine/action.h"

namespace engine {

Ticks secondsToTicks(double seconds, const char* what) {
    // About 30 years: far past any use, and far from overflow when added to the clock.
    constexpr double kMax = 1.0e9;
    if (!std::isfinite(seconds) || seconds < 0 || seconds > kMax)
        throw std::invalid_argument(std::string(what) +
                                    " must be a finite number of seconds >= 0, got " +
                                    std::to_string(seconds));
    return std::llround(seconds * kTicksPerSecond);
}

// The clock stops well before its ticks could overflow (about 31 000 years).
static constexpr Ticks kLatest = 1'000'000'000'000'000'000;

Director& Director::instance() {
    static Director d;
    return d;
}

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

void Director::push(Ticks time, std::uint64_t seq, TimerId timer, std::shared_ptr<Action> action,
                    std::uint64_t gen) {
    queue_.push_back(Event{time, seq, timer, std::move(action), gen});
    std::push_heap(queue_.begin(), queue_.end(), std::greater<>{});
}

TimerId Director::addTimer(std::function<void()> fn, Ticks interval, Ticks first) {
    if (!fn) throw std::invalid_argument("scheduled callback is empty");
    TimerId id = nextTimer_++;
    std::uint64_t seq = nextSeq_++;
    timers_.emplace(id, Timer{std::move(fn), interval, seq});
    push(now_ + first, seq, id, nullptr, 0);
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
    return timers_.count(id) != 0;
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
        Event e = std::move(queue_.back());
        queue_.pop_back();
        if (e.action) {
            if (!e.action->isRunning() || e.action->generation_ != e.generation) continue;
            now_ = e.time;
            // Other actions are brought up to date only when the step runs outside code (an
            // instant action does that itself): a step to a part's end touches its own node.
            stepAction(e.action);
        } else {
            auto it = timers_.find(e.timer);
            // A handle reused by nothing: stale entries of unscheduled timers are skipped.
            if (it == timers_.end() || it->second.seq != e.seq) continue;
            now_ = e.time;
            syncActions();
            runTimer(e);
        }
    }
    now_ = target;
    syncActions();
}

void Director::runTimer(const Event& e) {
    auto it = timers_.find(e.timer);
    // The callback is moved out for its call, so that it stays alive if it unschedules itself.
    std::function<void()> fn = std::move(it->second.fn);
    if (it->second.interval <= 0) {
        timers_.erase(it);
        fn();
        return;
    }
    // Back on the clock before the call, so that a throwing tick keeps its timer. It keeps its
    // place among items due at the same time: the order they were scheduled in.
    push(e.time + it->second.interval, e.seq, e.timer, nullptr, 0);
    // The callback goes back to its timer after the call, thrown or not, unless the timer was
    // unscheduled meanwhile.
    struct Back {
        Director& d;
        TimerId id;
        std::uint64_t seq;
        std::function<void()>& fn;
        ~Back() {
            auto t = d.timers_.find(id);
            if (t != d.timers_.end() && t->second.seq == seq && !t->second.fn) t->second.fn = std::move(fn);
        }
    } back{*this, e.timer, e.seq, fn};
    fn();
}

void Director::queueAction(const std::shared_ptr<Action>& a) {
    // On the clock only for its instant actions and its end; moves and fades in between are
    // brought up to date by syncActions.
    Ticks next = std::min(a->nextEffect(), a->isDone() ? kNever : a->durationTicks());
    if (next == kNever) return;
    ++a->generation_;
    push(a->runStart_ + next, a->seq_, 0, a, a->generation_);
}

void Director::startAction(Node& target, const std::shared_ptr<Action>& a) {
    a->start(&target, std::make_shared<Action::RunState>());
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
    const auto run = a->run_;
    auto sameRun = [&] { return a->run_ == run && a->isRunning(); };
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
