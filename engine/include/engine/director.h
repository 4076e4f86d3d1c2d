#pragma once
// The one virtual clock of the client: repeating timers, one-shot delayed calls, timed node
// actions and animation events all run from Director::advance, in time order, one at a time.
// Nothing in the engine reads wall time.
//
// Time is kept in whole microseconds (Ticks), so that steps like advance(0.1) add up exactly:
// ten of them reach a 1 s timer. Seconds given to the clock are rounded to the microsecond.
//
// Ordering: an item due earlier runs first; items due at the same time run in the order they
// were scheduled (schedule, performWithDelay, runAction); a repeating timer and a running
// action keep their place for all their later ticks and steps. Before each callback, running
// actions are brought up to the callback's time, so a callback sees nodes where they are then.
//
// Any callback may schedule, unschedule, run or stop actions, or remove any node, its own
// included. An exception thrown by a callback leaves the clock at that callback's time and
// propagates out of advance(); a repeating timer whose tick threw stays scheduled, an action
// whose callback threw is stopped.
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "engine/node.h"

namespace engine {

using Ticks = std::int64_t;  // microseconds
inline constexpr Ticks kTicksPerSecond = 1'000'000;
inline constexpr Ticks kNever = INT64_MAX;

// Seconds to ticks, rounded; throws std::invalid_argument for a negative, NaN, infinite or
// out-of-range value, naming `what`.
Ticks secondsToTicks(double seconds, const char* what = "time");
inline double ticksToSeconds(Ticks t) {
    return static_cast<double>(t) / kTicksPerSecond;
}

// Handle of a repeating timer or a delayed call; 0 is never a live handle.
using TimerId = std::uint64_t;

class Action;

class Director {
  public:
    // The process-wide clock (the client has one script thread and one clock).
    static Director& instance() {
        // Inline: actions, timers and widgets ask for it at every step.
        static Director d;
        return d;
    }

    // Forgets every timer, delayed call, running action and pending animation event, sets the
    // time back to 0 and the window size to its default. For tests and for a fresh program run.
    // Must not be called from inside a callback.
    void reset();

    // Current virtual time.
    double now() const { return ticksToSeconds(now_); }
    Ticks nowTicks() const { return now_; }

    // Moves the clock forward by `seconds` (>= 0), running everything that falls due up to and
    // including the new time, then brings running actions to the new time. advance(0) runs
    // what is due now. Throws std::invalid_argument for a bad duration and std::logic_error
    // when called from inside a callback.
    void advance(double seconds);
    void advanceTicks(Ticks ticks);
    // True while advance() runs callbacks.
    bool isAdvancing() const { return advancing_; }

    // --- Scheduler ---------------------------------------------------------------------------
    // Repeating callback every `interval` seconds (> 0); the first call comes one interval
    // from now. Runs until unscheduled.
    TimerId schedule(std::function<void()> fn, double interval);
    // One-shot call `delay` seconds (>= 0) from now; a delay of 0 runs at the current time,
    // after what is already due then (never synchronously inside this call).
    TimerId performWithDelay(double delay, std::function<void()> fn);
    // Stops a timer or cancels a pending delayed call. Unknown, finished or 0 handles are
    // ignored. A callback may unschedule itself.
    void unschedule(TimerId id);
    bool isScheduled(TimerId id) const;
    // Timers and delayed calls still pending.
    std::size_t scheduledCount() const { return timers_.size(); }
    // Actions currently running on nodes.
    std::size_t runningActionCount() const { return running_.size(); }

    // --- Window -----------------------------------------------------------------------------
    // The visible (window) size in design points; 640 x 1136 by default.
    static constexpr Size kDefaultVisibleSize{640, 1136};
    Size visibleSize() const { return visible_; }
    Size winSize() const { return visible_; }
    // Throws std::invalid_argument unless both sides are positive and finite.
    void setVisibleSize(Size s);

  private:
    Director() = default;
    friend class Node;
    friend class Action;
    friend class InstantAction;

    // Plain values, so that the heap moves them as words: an action's entry refers to the
    // slot that holds it.
    struct Event {
        Ticks time;
        std::uint64_t seq;
        std::uint64_t ref;   // a timer's handle, or the action's queue generation then
        std::uint32_t held;  // an action's slot in held_ plus 1; 0 for a timer
        bool operator>(const Event& o) const {
            return time != o.time ? time > o.time : seq > o.seq;
        }
    };
    struct Timer {
        std::function<void()> fn;  // empty while its own call runs
        Ticks interval = 0;  // 0 for a one-shot call
        std::uint64_t seq = 0;
    };
    struct Running {
        std::shared_ptr<Action> action;  // its node is not kept alive by the clock
    };
    // Pending timers by handle, in one block: a timer is made for every delayed call and
    // every movement played once, so none gets an allocation of its own.
    class TimerTable {
      public:
        Timer* find(TimerId id);
        const Timer* find(TimerId id) const;
        void insert(TimerId id, Timer timer);  // id is not in the table
        void erase(TimerId id);
        std::size_t size() const { return size_; }
        void clear();

      private:
        struct Slot {
            TimerId id = 0;  // 0: free
            Timer timer;
        };
        std::size_t home(TimerId id) const;
        std::size_t slotOf(TimerId id) const;  // its slot, or slots_.size()
        void grow();
        std::vector<Slot> slots_;  // a power of two long, at most half full
        std::size_t size_ = 0;
    };

    void pushTimer(Ticks time, std::uint64_t seq, TimerId timer);
    void pushAction(Ticks time, std::uint64_t seq, const std::shared_ptr<Action>& action,
                    std::uint64_t gen);
    void push(const Event& e);
    void queueAction(const std::shared_ptr<Action>& a);
    void startAction(Node& target, const std::shared_ptr<Action>& a);
    void finishAction(const std::shared_ptr<Action>& a);  // drop from the running list
    void stepAction(const std::shared_ptr<Action>& a);
    void syncActions();
    void runTimer(const Event& e);
    TimerId addTimer(std::function<void()> fn, Ticks interval, Ticks first);

    Ticks now_ = 0;
    Ticks syncedAt_ = -1;
    const Action* stepping_ = nullptr;  // the action whose step runs now
    bool advancing_ = false;
    std::uint64_t nextSeq_ = 1;
    TimerId nextTimer_ = 1;
    std::vector<Event> queue_;  // a heap, earliest first
    // The actions of queue_'s entries, which the entries keep alive, stale ones included.
    std::vector<std::shared_ptr<Action>> held_;
    std::vector<std::uint32_t> freeHeld_;  // slots of held_ that hold nothing
    TimerTable timers_;
    std::vector<Running> running_;
    Size visible_ = kDefaultVisibleSize;
};

}  // namespace engine
