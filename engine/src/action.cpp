/*
 * Runs timed and instant actions on nodes, counting time in whole ticks. A node hands an action to
 * the Director, which keeps it on the clock; start() prepares a run, stepTo() brings it to a time
 * counted from its own start, and stop() ends it. Interval actions turn that time into a progress
 * fraction for update(), while Sequence and RepeatForever turn it into the local time of the part
 * they play. An action and its parts share one RunState, so stopping any of them ends the run for
 * all. An inclusive step also carries out what falls exactly on its tick; an exclusive one leaves
 * that for later.
 */
#include "engine/action.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "pool.h"

namespace engine {

namespace {
// A clone carries the tag of its original.
template <class T>
ActionPtr tagged(std::shared_ptr<T> a, int tag) {
    a->setTag(tag);
    return a;
}
}  // namespace

// ---- Node's side ------------------------------------------------------------------------

std::shared_ptr<Action> Node::runAction(const std::shared_ptr<Action>& action) {
    if (!action) throw std::invalid_argument("runAction with no action");
    if (action->isRunning())
        throw std::logic_error("runAction: the action is already running (clone it)");
    // An expired weak pointer means that no shared_ptr owns the node: it is on the stack, say, or
    // still in its constructor.
    if (weak_from_this().expired())
        throw std::logic_error("runAction on a node that is not owned by a shared_ptr");
    Director::instance().startAction(*this, action);
    return action;
}

void Node::stopAction(const std::shared_ptr<Action>& action) {
    auto it = std::find(actions_.begin(), actions_.end(), action);
    if (it == actions_.end()) return;
    // The argument may refer to the very list entry that erase() removes, so a copy keeps the
    // action alive for the two calls after it.
    std::shared_ptr<Action> keep = action;
    actions_.erase(it);
    keep->stop();
    Director::instance().finishAction(keep);
}

void Node::stopAllActions() {
    if (actions_.empty()) return;
    // The list is moved out first, so the loop does not walk a list that could change under it. A
    // moved-from vector has unspecified contents, hence the clear().
    auto actions = std::move(actions_);
    actions_.clear();
    for (auto& a : actions) {
        a->stop();
        Director::instance().finishAction(a);
    }
}

// Stops the first action with this tag; others with the same tag go on.
void Node::stopActionByTag(int tag) {
    if (auto a = getActionByTag(tag)) stopAction(a);
}

std::shared_ptr<Action> Node::getActionByTag(int tag) const {
    for (const auto& a : actions_)
        if (a->tag() == tag) return a;
    return nullptr;
}

// ---- Action -----------------------------------------------------------------------------

double Action::duration() const {
    return duration_ == kNever ? std::numeric_limits<double>::infinity()
                               : ticksToSeconds(duration_);
}

void Action::start(Node* target, const std::shared_ptr<RunState>& run) {
    target_ = target;
    run_ = run;
    // Counts the runs, so that a composite's stepTo() can tell after a callback whether it was
    // started afresh meanwhile.
    ++starts_;
}

void Action::stop() {
    // The flag is shared with the whole run, so a composite has to let its parts clean up before
    // it clears the flag itself. An action that was never started has no run to end.
    if (run_) run_->alive = false;
}

// The second argument is the time of the first instant action; an interval action has none, hence
// kNever.
IntervalAction::IntervalAction(double duration)
    : Action(secondsToTicks(duration, "action duration"), kNever) {}

void IntervalAction::start(Node* target, const std::shared_ptr<RunState>& run) {
    // The base start comes first because begin() reads target_.
    Action::start(target, run);
    done_ = false;
    begin();
}

void IntervalAction::stepTo(Ticks t, bool inclusive) {
    if (done_ || stopped()) return;
    const Ticks d = durationTicks();
    // Taking t >= d here also keeps a zero length away from the division below. With d = 40, t =
    // 10 gives 0.25 and t = 40 gives exactly 1.0. An exclusive step at the end updates to 1.0 but
    // leaves done_ unset, so the inclusive step can still finish.
    if (t >= d) {
        update(1.0);
        if (inclusive) done_ = true;
        return;
    }
    update(static_cast<double>(t) / static_cast<double>(d));
}

void InstantAction::start(Node* target, const std::shared_ptr<RunState>& run) {
    Action::start(target, run);
    done_ = false;
}

void InstantAction::stepTo(Ticks, bool inclusive) {
    // The time itself is ignored: the action fires at the first inclusive step of its run.
    if (done_ || !inclusive || stopped()) return;
    // Set before any outside code runs, so that a nested step cannot fire the action twice.
    done_ = true;
    // Outside code may look at other nodes: bring their actions to this moment first.
    Director::instance().syncActions();
    execute();
}

// ---- Moves, scales, fades -----------------------------------------------------------------

std::shared_ptr<MoveBy> MoveBy::create(double duration, Vec2 delta) {
    return pool::make<MoveBy>(duration, delta);
}
ActionPtr MoveBy::clone() const {
    return tagged(create(duration(), delta_), tag());
}
void MoveBy::begin() {
    start_ = previous_ = target_->position();
}
void MoveBy::update(double p) {
    // Stacking: whatever moved the node since the last step is kept.
    Vec2 cur = target_->position();
    // The difference to previous_ is what others moved the node by. Example: a move by 100 from 0
    // has written 50 at p = 0.5 and something shifts the node to 60; at p = 0.6 the start becomes
    // 10 and the node goes to 70.
    start_.x += cur.x - previous_.x;
    start_.y += cur.y - previous_.y;
    Vec2 next{start_.x + delta_.x * p, start_.y + delta_.y * p};
    target_->setPosition(next);
    previous_ = next;
}

std::shared_ptr<MoveTo> MoveTo::create(double duration, Vec2 position) {
    return pool::make<MoveTo>(duration, position);
}
ActionPtr MoveTo::clone() const {
    return tagged(create(duration(), end_), tag());
}
void MoveTo::begin() {
    start_ = target_->position();
}
void MoveTo::update(double p) {
    // Interval steps end with exactly 1.0, and setting the end directly keeps rounding out of the
    // final position. Unlike MoveBy, this overwrites what others did to the position since the
    // last step.
    if (p == 1.0) {
        target_->setPosition(end_);
        return;
    }
    target_->setPosition({start_.x + (end_.x - start_.x) * p, start_.y + (end_.y - start_.y) * p});
}

std::shared_ptr<ScaleTo> ScaleTo::create(double duration, double scale) {
    return pool::make<ScaleTo>(duration, scale, scale);
}
std::shared_ptr<ScaleTo> ScaleTo::create(double duration, double sx, double sy) {
    return pool::make<ScaleTo>(duration, sx, sy);
}
ActionPtr ScaleTo::clone() const {
    return tagged(create(duration(), endX_, endY_), tag());
}
void ScaleTo::begin() {
    startX_ = target_->scaleX();
    startY_ = target_->scaleY();
}
void ScaleTo::update(double p) {
    if (p == 1.0) {
        target_->setScale(endX_, endY_);
        return;
    }
    // An eased p can lie above 1, which carries the scale past its end value for a while.
    target_->setScale(startX_ + (endX_ - startX_) * p, startY_ + (endY_ - startY_) * p);
}

std::shared_ptr<FadeTo> FadeTo::create(double duration, std::uint8_t opacity) {
    return pool::make<FadeTo>(duration, opacity);
}
ActionPtr FadeTo::clone() const {
    return tagged(create(duration(), end_), tag());
}
void FadeTo::begin() {
    start_ = target_->opacity();
}
void FadeTo::update(double p) {
    double v = start_ + (static_cast<double>(end_) - start_) * p;
    // An eased p above 1 can leave the byte range: from 0 to 255, p = 1.1 gives about 280 and is
    // held at 255. Converting an out-of-range double to a byte would be undefined.
    v = std::clamp(std::round(v), 0.0, 255.0);
    target_->setOpacity(static_cast<std::uint8_t>(v));
}

std::shared_ptr<FadeOut> FadeOut::create(double duration) {
    return pool::make<FadeOut>(duration);
}
ActionPtr FadeOut::clone() const {
    return tagged(create(duration()), tag());
}
std::shared_ptr<FadeIn> FadeIn::create(double duration) {
    return pool::make<FadeIn>(duration);
}
ActionPtr FadeIn::clone() const {
    return tagged(create(duration()), tag());
}

std::shared_ptr<Blink> Blink::create(double duration, int times) {
    return pool::make<Blink>(duration, times);
}
Blink::Blink(double duration, int times) : IntervalAction(duration), times_(times) {
    if (times < 1) throw std::invalid_argument("Blink needs at least one blink");
}
ActionPtr Blink::clone() const {
    return tagged(create(duration(), times_), tag());
}
void Blink::begin() {
    original_ = target_->isVisible();
}
void Blink::update(double p) {
    if (p >= 1.0) {
        target_->setVisible(original_);
        return;
    }
    // The fraction of the current blink: hidden in its first half, visible in its second. With two
    // blinks, p = 0.1 gives 0.2 (hidden), p = 0.3 gives 0.6 (visible) and p = 0.6 gives 0.2 again.
    double phase = p * times_ - std::floor(p * times_);
    target_->setVisible(phase >= 0.5);
}
void Blink::stop() {
    // A blink cut short may have left the node hidden. This must come before the base stop, which
    // marks the run as stopped and would make the test fail. A finished blink has already restored
    // the visibility and leaves it alone.
    if (!stopped() && !done_) target_->setVisible(original_);
    IntervalAction::stop();
}

std::shared_ptr<DelayTime> DelayTime::create(double duration) {
    return pool::make<DelayTime>(duration);
}
ActionPtr DelayTime::clone() const {
    return tagged(create(duration()), tag());
}

// ---- Easing -------------------------------------------------------------------------------

std::shared_ptr<EaseBackOut> EaseBackOut::create(std::shared_ptr<IntervalAction> inner) {
    return pool::make<EaseBackOut>(std::move(inner));
}
// Checks for null here because the base constructor needs the duration before the constructor body
// runs. The base is also initialised before inner_, so the pointer is read before it is moved.
static double innerDuration(const std::shared_ptr<IntervalAction>& inner) {
    if (!inner) throw std::invalid_argument("EaseBackOut of no action");
    return inner->duration();
}
EaseBackOut::EaseBackOut(std::shared_ptr<IntervalAction> inner)
    : IntervalAction(innerDuration(inner)), inner_(std::move(inner)) {}
ActionPtr EaseBackOut::clone() const {
    return tagged(create(std::static_pointer_cast<IntervalAction>(inner_->clone())), tag());
}
void EaseBackOut::begin() {
    // The inner action joins this run and records its own starting values.
    inner_->start(target_, run_);
}
double EaseBackOut::ease(double p) {
    constexpr double kOvershoot = 1.70158;
    double t = p - 1;
    // Rises from 0 to 1 but overshoots on the way: p = 0.5 gives about 1.088, and the curve
    // settles back to 1 at the end.
    return t * t * ((kOvershoot + 1) * t + kOvershoot) + 1;
}
void EaseBackOut::update(double p) {
    // Calls the inner update() directly, since the eased value is a progress and not a time. The
    // end is passed as exactly 1.0, which the inner actions test for.
    inner_->update(p >= 1.0 ? 1.0 : ease(p));
}
void EaseBackOut::stop() {
    // Has to precede the base stop: a blink restores nothing once the shared run is marked as
    // stopped.
    inner_->stop();  // an eased blink gives the visibility back too
    IntervalAction::stop();
}

// ---- Instant actions ------------------------------------------------------------------------

std::shared_ptr<CallFunc> CallFunc::create(std::function<void()> fn) {
    return pool::make<CallFunc>(std::move(fn));
}
ActionPtr CallFunc::clone() const {
    return tagged(create(fn_), tag());
}
void CallFunc::execute() {
    if (!fn_) return;
    // The call may drop this action: it is kept alive for the call, or its function copied
    // where no shared_ptr owns it.
    if (auto self = weak_from_this().lock()) {
        fn_();
        return;
    }
    auto fn = fn_;
    fn();
}

std::shared_ptr<RemoveSelf> RemoveSelf::create() {
    return pool::make<RemoveSelf>();
}
ActionPtr RemoveSelf::clone() const {
    return tagged(create(), tag());
}
void RemoveSelf::execute() {
    target_->removeFromParent();
}

std::shared_ptr<Show> Show::create() {
    return pool::make<Show>();
}
ActionPtr Show::clone() const {
    return tagged(create(), tag());
}
void Show::execute() {
    target_->setVisible(true);
}

std::shared_ptr<Hide> Hide::create() {
    return pool::make<Hide>();
}
ActionPtr Hide::clone() const {
    return tagged(create(), tag());
}
void Hide::execute() {
    target_->setVisible(false);
}

// ---- Sequence -----------------------------------------------------------------------------

// A sequence's length and its first instant action, in one pass over its parts.
Sequence::Span Sequence::spanOf(const std::vector<ActionPtr>& parts) {
    if (parts.empty()) throw std::invalid_argument("Sequence of no actions");
    Span span;
    for (const auto& p : parts) {
        if (!p) throw std::invalid_argument("Sequence with a null action");
        const Ticks d = p->durationTicks();
        // Here span.total is still the start of this part, so the test must precede the addition
        // below. Parts of 30 and 20 ticks, the second with its first effect at 5, give first = 35
        // and total = 50. Parts behind an endless one are never reached and do not count.
        if (span.first == kNever && span.total != kNever && p->firstEffect() != kNever)
            span.first = span.total + p->firstEffect();
        span.total = d == kNever || span.total == kNever ? kNever : span.total + d;
    }
    return span;
}

std::shared_ptr<Sequence> Sequence::create(std::vector<ActionPtr> parts) {
    return pool::make<Sequence>(std::move(parts));
}

// The parts are measured before they are moved: the other constructor takes an rvalue reference,
// so passing them moves nothing until parts_ is initialised.
Sequence::Sequence(std::vector<ActionPtr> parts) : Sequence(spanOf(parts), std::move(parts)) {}

Sequence::Sequence(Span span, std::vector<ActionPtr>&& parts)
    : Action(span.total, span.first), parts_(std::move(parts)) {}

// Where the part after one starting at `at` starts.
static Ticks after(Ticks at, const ActionPtr& part) {
    return (at == kNever || part->durationTicks() == kNever) ? kNever : at + part->durationTicks();
}

ActionPtr Sequence::clone() const {
    std::vector<ActionPtr> copies;
    // Parts hold the state of their run, so the copy needs its own.
    for (const auto& p : parts_) copies.push_back(p->clone());
    return tagged(create(std::move(copies)), tag());
}

void Sequence::start(Node* target, const std::shared_ptr<RunState>& run) {
    Action::start(target, run);
    current_ = 0;
    currentStart_ = 0;
    // The first part is not started here but by stepTo(), as are the later ones, so each takes its
    // starting values from the node as the part before it left it.
    partStarted_ = false;
}

void Sequence::stepTo(Ticks t, bool inclusive) {
    // A callback of a part may stop this action and run it afresh: that new run goes on from
    // its own start on the clock, not from here.
    const std::uint64_t run = starts();
    auto sameRun = [&] { return starts() == run && !stopped(); };
    // One long step may pass through several parts. With parts of 30 and 20 ticks, a step to 45
    // finishes the first at 30, starts the second and brings it to 15.
    while (current_ < parts_.size() && sameRun()) {
        const auto& part = parts_[current_];
        const Ticks s = currentStart_;
        const Ticks e = after(s, part);
        if (!partStarted_) {
            // An exclusive step that only reaches the start of a part leaves that part unstarted.
            if (t < s || (t == s && !inclusive)) return;
            part->start(target_, run_);
            partStarted_ = true;
        }
        if (t < e || (t == e && !inclusive)) {
            part->stepTo(t - s, inclusive);
            return;
        }
        // The part is finished inclusively even when the step itself is exclusive, because its end
        // now lies in the past or the step includes it. Its instant actions thus fire before the
        // next part starts.
        part->stepTo(e - s, true);
        // After a restart from a callback, current_ belongs to the new run; advancing it would
        // skip a part there.
        if (!sameRun()) return;
        ++current_;
        currentStart_ = e;
        partStarted_ = false;
    }
}

void Sequence::stop() {
    // Finished parts and parts not yet started have nothing to give back.
    if (current_ < parts_.size() && partStarted_) parts_[current_]->stop();
    Action::stop();
}

// The result counts from the start of the sequence. The running part is asked for what it has
// left; later parts have no state in this run yet, so their firstEffect() serves, shifted by where
// they will start.
Ticks Sequence::nextEffect() const {
    std::size_t j = current_;
    Ticks at = currentStart_;
    if (j < parts_.size() && partStarted_) {
        Ticks n = parts_[j]->nextEffect();
        if (n != kNever) return at + n;
        at = after(at, parts_[j]);
        ++j;
    }
    for (; j < parts_.size(); ++j) {
        if (at == kNever) break;
        if (parts_[j]->firstEffect() != kNever) return at + parts_[j]->firstEffect();
        at = after(at, parts_[j]);
    }
    return kNever;
}

// ---- RepeatForever ------------------------------------------------------------------------

std::shared_ptr<RepeatForever> RepeatForever::create(ActionPtr inner) {
    return pool::make<RepeatForever>(std::move(inner));
}

static const ActionPtr& checkedRepeat(const ActionPtr& inner) {
    if (!inner) throw std::invalid_argument("RepeatForever of no action");
    // A zero length would keep the loop in stepTo() going for ever, as no round would move the
    // time on; an endless action would never reach a second round.
    if (inner->durationTicks() <= 0 || inner->durationTicks() == kNever)
        throw std::invalid_argument("RepeatForever needs an action of finite, non-zero length");
    return inner;
}

RepeatForever::RepeatForever(ActionPtr inner)
    : Action(kNever, checkedRepeat(inner)->firstEffect()), inner_(inner) {}

ActionPtr RepeatForever::clone() const {
    return tagged(create(inner_->clone()), tag());
}

void RepeatForever::start(Node* target, const std::shared_ptr<RunState>& run) {
    Action::start(target, run);
    round_ = 0;
    // Unlike Sequence, the inner action is started at once: stepTo() expects it to be running in
    // every round.
    inner_->start(target, run);
}

void RepeatForever::stepTo(Ticks t, bool inclusive) {
    const Ticks d = inner_->durationTicks();
    // As in Sequence::stepTo: a new run goes on from its own start.
    const std::uint64_t run = starts();
    auto sameRun = [&] { return starts() == run && !stopped(); };
    while (sameRun()) {
        // With an inner length of 30, a step to 75 finishes rounds 0 and 1 and brings round 2,
        // which starts at 60, to 15.
        const Ticks base = round_ * d;
        if (t < base + d || (t == base + d && !inclusive)) {
            inner_->stepTo(t - base, inclusive);
            return;
        }
        // Each round passed is played to its end, so a long step drops no instant action.
        inner_->stepTo(d, true);
        if (!sameRun()) return;
        ++round_;
        // A new start takes new starting values, so a MoveBy goes on from where the last round
        // left the node. After an inclusive step to the very end of a round, the loop also steps
        // the new round to 0, which fires an instant action at its beginning.
        inner_->start(target_, run_);
    }
}

void RepeatForever::stop() {
    // The inner action goes first, while the shared run still counts as alive.
    inner_->stop();
    Action::stop();
}

Ticks RepeatForever::nextEffect() const {
    const Ticks d = inner_->durationTicks();
    Ticks n = inner_->nextEffect();
    // The inner time counts from the start of the round: in round 2 of length 30, an effect at 10
    // is due at 70.
    if (n != kNever) return round_ * d + n;
    // Nothing left in this round: the first instant action of the next one.
    if (inner_->firstEffect() != kNever) return (round_ + 1) * d + inner_->firstEffect();
    return kNever;
}

}  // namespace engine
