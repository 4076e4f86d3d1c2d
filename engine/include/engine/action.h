#pragma once
// Timed node actions on the virtual clock (engine/director.h).
//
//   node->runAction(Sequence::create({MoveBy::create(0.5, {100, 0}),
//                                     CallFunc::create([] { ... }), RemoveSelf::create()}));
//
// An action runs on one node from the moment runAction is called: a 0.5 s move is halfway
// after advance(0.25). Instant actions (CallFunc, RemoveSelf, Show, Hide) run as callbacks of
// the clock at their exact time, in order with timers and delayed calls; an instant action at
// the very start of a run goes at the clock's next run of due items (never inside runAction).
// A running action object belongs to one run: to run the same action twice, clone() it. A
// stopped one may run again, also from one of its own callbacks (the new run starts afresh).
//
// Node::stopAllActions, removing a node from its parent (the node and its subtree) and
// Director::reset stop actions; a stopped action does nothing more.
#include <functional>
#include <initializer_list>
#include <memory>
#include <vector>

#include "engine/director.h"
#include "engine/node.h"

namespace engine {

class Action;
using ActionPtr = std::shared_ptr<Action>;

class Action : public std::enable_shared_from_this<Action> {
  public:
    virtual ~Action() = default;
    Action(const Action&) = delete;
    Action& operator=(const Action&) = delete;

    // Tag for Node::getActionByTag; -1 by default.
    int tag() const { return tag_; }
    void setTag(int tag) { tag_ = tag; }

    // Length in seconds; infinite for RepeatForever.
    double duration() const;
    Ticks durationTicks() const { return duration_; }
    // The node it runs on while running, else nullptr.
    Node* target() const { return isRunning() ? target_ : nullptr; }
    bool isRunning() const { return target_ != nullptr && !stopped(); }
    // A fresh, not running copy (with the same tag).
    virtual ActionPtr clone() const = 0;

    // --- For composite actions and the clock --------------------------------------------------
    // State shared by an action and its parts for one run; false once stopped (a node that
    // dies stops its actions).
    struct RunState {
        bool alive = true;
    };
    // Begins a run on `target`.
    virtual void start(Node* target, const std::shared_ptr<RunState>& run);
    // Brings the action to local time t (0 <= t <= duration, never going back). Instant
    // actions due at exactly t run only when `inclusive`; those due before t always run.
    // The clock steps an action to each of its instant actions as a clock item of its own,
    // and in between brings it up to date without running any (inclusive false).
    virtual void stepTo(Ticks t, bool inclusive) = 0;
    // Local time of the next instant action still to run in this run (kNever when none).
    virtual Ticks nextEffect() const = 0;
    // Local time of the first instant action from the start (kNever when it has none).
    Ticks firstEffect() const { return firstEffect_; }
    // Finished its whole length (an action stopped early is not done).
    virtual bool isDone() const = 0;
    // Ends the run early (Node::stopAction and friends call it).
    virtual void stop();

  protected:
    Action(Ticks duration, Ticks firstEffect) : duration_(duration), firstEffect_(firstEffect) {}
    bool stopped() const { return !run_ || !run_->alive; }
    // Counts start() calls: a step that runs outside code tells by it whether the code began a
    // new run, without holding the run's state.
    std::uint64_t starts() const { return starts_; }

    Node* target_ = nullptr;
    std::shared_ptr<RunState> run_;

  private:
    friend class Director;
    friend class Node;
    Ticks duration_;
    Ticks firstEffect_;
    std::uint64_t starts_ = 0;
    int tag_ = -1;
    // Set while it runs as a node's top-level action.
    Ticks runStart_ = 0;
    std::uint64_t seq_ = 0;
    std::uint64_t generation_ = 0;
};

// An action that changes its node continuously over its duration.
class IntervalAction : public Action {
  public:
    void start(Node* target, const std::shared_ptr<RunState>& run) override;
    void stepTo(Ticks t, bool inclusive) override;
    Ticks nextEffect() const override { return kNever; }
    bool isDone() const override { return done_; }
    // Applies progress p (0 at the start, 1 at the end; easings may pass values outside).
    virtual void update(double p) = 0;

  protected:
    explicit IntervalAction(double duration);
    // Captures the start values from the node.
    virtual void begin() {}
    bool done_ = false;
};

// An action with no duration: one discrete effect.
class InstantAction : public Action {
  public:
    void start(Node* target, const std::shared_ptr<RunState>& run) override;
    void stepTo(Ticks t, bool inclusive) override;
    Ticks nextEffect() const override { return done_ ? kNever : 0; }
    bool isDone() const override { return done_; }

  protected:
    InstantAction() : Action(0, 0) {}
    virtual void execute() = 0;
    bool done_ = false;
};

// Moves by an offset. Moves stack: a position set meanwhile by someone else is kept and the
// rest of the offset is added to it.
class MoveBy : public IntervalAction {
  public:
    static std::shared_ptr<MoveBy> create(double duration, Vec2 delta);
    MoveBy(double duration, Vec2 delta) : IntervalAction(duration), delta_(delta) {}
    ActionPtr clone() const override;
    void update(double p) override;
    Vec2 delta() const { return delta_; }

  protected:
    void begin() override;
    Vec2 delta_;
    Vec2 start_, previous_;
};

// Moves to a position; ends exactly on it.
class MoveTo : public IntervalAction {
  public:
    static std::shared_ptr<MoveTo> create(double duration, Vec2 position);
    MoveTo(double duration, Vec2 position) : IntervalAction(duration), end_(position) {}
    ActionPtr clone() const override;
    void update(double p) override;

  protected:
    void begin() override;
    Vec2 end_, start_;
};

// Scales to a factor (both axes, or each); ends exactly on it.
class ScaleTo : public IntervalAction {
  public:
    static std::shared_ptr<ScaleTo> create(double duration, double scale);
    static std::shared_ptr<ScaleTo> create(double duration, double sx, double sy);
    ScaleTo(double duration, double sx, double sy)
        : IntervalAction(duration), endX_(sx), endY_(sy) {}
    ActionPtr clone() const override;
    void update(double p) override;

  protected:
    void begin() override;
    double endX_, endY_, startX_ = 1, startY_ = 1;
};

// Changes the opacity to a value (0 to 255), rounding, clamped.
class FadeTo : public IntervalAction {
  public:
    static std::shared_ptr<FadeTo> create(double duration, std::uint8_t opacity);
    FadeTo(double duration, std::uint8_t opacity) : IntervalAction(duration), end_(opacity) {}
    ActionPtr clone() const override;
    void update(double p) override;

  protected:
    void begin() override;
    std::uint8_t end_, start_ = 255;
};

// Fades to opacity 0 / 255.
class FadeOut : public FadeTo {
  public:
    static std::shared_ptr<FadeOut> create(double duration);
    explicit FadeOut(double duration) : FadeTo(duration, 0) {}
    ActionPtr clone() const override;
};
class FadeIn : public FadeTo {
  public:
    static std::shared_ptr<FadeIn> create(double duration);
    explicit FadeIn(double duration) : FadeTo(duration, 255) {}
    ActionPtr clone() const override;
};

// Blinks `times` times over its duration: each blink is a hidden half then a shown half.
// When it ends or is stopped the node gets its visibility from before the blink back.
class Blink : public IntervalAction {
  public:
    // Throws std::invalid_argument when times < 1.
    static std::shared_ptr<Blink> create(double duration, int times);
    Blink(double duration, int times);
    ActionPtr clone() const override;
    void update(double p) override;
    void stop() override;

  protected:
    void begin() override;
    int times_;
    bool original_ = true;
};

// Waits.
class DelayTime : public IntervalAction {
  public:
    static std::shared_ptr<DelayTime> create(double duration);
    explicit DelayTime(double duration) : IntervalAction(duration) {}
    ActionPtr clone() const override;
    void update(double) override {}
};

// Back-out easing of an interval action: runs ahead, overshoots a little near the end and
// settles on the end value (overshoot 1.70158).
class EaseBackOut : public IntervalAction {
  public:
    static std::shared_ptr<EaseBackOut> create(std::shared_ptr<IntervalAction> inner);
    explicit EaseBackOut(std::shared_ptr<IntervalAction> inner);
    ActionPtr clone() const override;
    void update(double p) override;
    void stop() override;
    static double ease(double p);

  protected:
    void begin() override;
    std::shared_ptr<IntervalAction> inner_;
};

// Calls a function.
class CallFunc : public InstantAction {
  public:
    static std::shared_ptr<CallFunc> create(std::function<void()> fn);
    explicit CallFunc(std::function<void()> fn) : fn_(std::move(fn)) {}
    ActionPtr clone() const override;

  protected:
    void execute() override;
    std::function<void()> fn_;
};

// Removes its node from the node's parent (which stops the node's actions).
class RemoveSelf : public InstantAction {
  public:
    static std::shared_ptr<RemoveSelf> create();
    ActionPtr clone() const override;

  protected:
    void execute() override;
};

// Shows / hides its node.
class Show : public InstantAction {
  public:
    static std::shared_ptr<Show> create();
    ActionPtr clone() const override;

  protected:
    void execute() override;
};
class Hide : public InstantAction {
  public:
    static std::shared_ptr<Hide> create();
    ActionPtr clone() const override;

  protected:
    void execute() override;
};

// Runs actions one after the other; each part starts when the one before ends.
class Sequence : public Action {
  public:
    // Throws std::invalid_argument for an empty list or a null part.
    static std::shared_ptr<Sequence> create(std::vector<ActionPtr> parts);
    static std::shared_ptr<Sequence> create(std::initializer_list<ActionPtr> parts) {
        return create(std::vector<ActionPtr>(parts));
    }
    explicit Sequence(std::vector<ActionPtr> parts);
    ActionPtr clone() const override;
    void start(Node* target, const std::shared_ptr<RunState>& run) override;
    void stepTo(Ticks t, bool inclusive) override;
    Ticks nextEffect() const override;
    bool isDone() const override { return current_ >= parts_.size(); }
    void stop() override;
    const std::vector<ActionPtr>& parts() const { return parts_; }

  private:
    struct Span {
        Ticks total = 0;
        Ticks first = kNever;
    };
    static Span spanOf(const std::vector<ActionPtr>& parts);
    Sequence(Span span, std::vector<ActionPtr>&& parts);

    std::vector<ActionPtr> parts_;
    std::size_t current_ = 0;
    Ticks currentStart_ = 0;  // local time the current part starts at
    bool partStarted_ = false;
};

// Repeats an action for ever (until stopped); each round starts afresh from the node's state.
class RepeatForever : public Action {
  public:
    // Throws std::invalid_argument for a null action or one of zero or infinite length.
    static std::shared_ptr<RepeatForever> create(ActionPtr inner);
    explicit RepeatForever(ActionPtr inner);
    ActionPtr clone() const override;
    void start(Node* target, const std::shared_ptr<RunState>& run) override;
    void stepTo(Ticks t, bool inclusive) override;
    Ticks nextEffect() const override;
    bool isDone() const override { return false; }
    void stop() override;
    std::int64_t rounds() const { return round_; }

  private:
    ActionPtr inner_;
    std::int64_t round_ = 0;
};

}  // namespace engine
