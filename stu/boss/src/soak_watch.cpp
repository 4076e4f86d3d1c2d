/*
 * Follows a long run of the battle screen and keeps its own account of what the battles should
 * have paid. The constructor notes the opening balances, observe adds the rewards of each finish
 * it is told about, and check, called again and again, looks for stalls, growth and values that
 * are not finite. At the end finish compares opening balance plus gains with what the client
 * holds, and summary turns the counts into JSON. A broken rule becomes an entry in a shared list,
 * so the run goes on after it.
 */
#include "boss/soak_watch.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace boss {

namespace {
constexpr std::size_t kMaxViolations = 100;  // a broken run says enough with the first ones

// Counts the node itself too, so a node without children gives 1.
std::size_t nodesBelow(const engine::Node& n) {
    std::size_t count = 1;
    for (const auto& child : n.children()) count += nodesBelow(*child);
    return count;
}
}  // namespace

// The balances of this moment are the base for finish, so rewards paid before this point must not
// be observed afterwards.
SoakWatch::SoakWatch(BattleUI& ui, client::StandardClient& client, Limits limits)
    : ui_(ui),
      client_(client),
      limits_(limits),
      ug0_(client.user.ug),
      exp0_(client.gameUI.exp),
      coin0_(client.gameUI.coin),
      jinghua0_(client.gameUI.jinghua),
      items0_(client.user.userItems) {}

void SoakWatch::violation(std::string what) {
    if (violations_.size() < kMaxViolations) violations_.push_back(std::move(what));
}

// Names the calls observe has a use for, and has to grow with its branches. Report lines are left
// out, since observeLine does the same bookkeeping for them without a Call.
bool SoakWatch::reads(std::string_view who, std::string_view what) {
    return who == "sendCommand" || who == "errors" || (who == "screen" && what != "line");
}

void SoakWatch::observeLine(double t) {
    lastActivity_ = t;
    stalled_ = false;
}

void SoakWatch::observe(const client::Call& call, double t) {
    if (call.who == "sendCommand") {
        // The requests themselves; the sender's other notes (replies, errors) are no requests,
        // nor are the quick battle and the stars.
        if (call.what == "sendCommand" && call.args.is_array() && !call.args.empty() &&
            call.args[0] != "pvequick" && call.args[0] != "jystars") {
            ++requests_;
        }
        // Restarts the clock but leaves stalled_ as it is; a screen call or a report line clears
        // that.
        lastActivity_ = t;
    } else if (call.who == "errors") {
        ++errorsReported_;
    } else if (call.who == "screen") {
        lastActivity_ = t;
        stalled_ = false;
        if (call.what == "finish") {
            const std::uint64_t battle = call.args.value("battle", std::uint64_t{0});
            // A repeated number is reported and then still counted below: battle 7 won twice gives
            // one battle, two wins and its rewards twice. A finish without a number counts as
            // battle 0.
            if (!finished_.insert(battle).second) {
                violation(fmt::format("t={:.3f}: battle {} finished twice", t, battle));
            }
            // A missing result reads as 0, a loss; values other than 1 and 0 count as fled.
            const double result = call.args.value("result", 0.0);
            if (result == 1) {
                ++won_;
                addRewards();
            } else if (result == 0) {
                ++lost_;
            } else {
                ++fled_;
            }
        } else if (call.what == "spent") {
            spent_ += call.args.value("diamonds", 0.0);
        }
    }
}

// Has to run while ui_.BattleLog still holds the finished battle, before the next record replaces
// it.
void SoakWatch::addRewards() {
    // The log the finish just read: the battle on stage.
    const record::BattleLog log(ui_.BattleLog);
    exp_ += log.exp();
    gold_ += log.gold();
    essence_ += log.essence();
    diamonds_ += log.diamonds();
    for (const auto& item : log.items()) items_[item.itemid] += item.count;
}

void SoakWatch::check(double now) {
    // A rest lasts what the planned length of the fight leaves (at most the screen's guard),
    // and counts every second only while its wait line is still in the report.
    const double planned = std::clamp(ui_.battleMaxTime, 0.0, double{BattleUI::kLongestRest});
    // With stillSeconds at 60, a planned length of 20 keeps the bound at 60 (20 + 30 is less), and
    // one of 40 raises it to 70.
    const double bound = planned > 0 ? std::max(limits_.stillSeconds, planned + 30)
                                     : limits_.stillSeconds;
    if (bound > stillBound_) stillBound_ = bound;
    if (!stalled_ && now - lastActivity_ > bound) {
        stalled_ = true;
        violation(fmt::format("t={:.3f}: nothing happened for {:.0f} s in state \"{}\"", now,
                              now - lastActivity_, ui_.battleState));
    }
    checkFinite(now);
    if (ui_.nativeUI) {
        const std::size_t nodes = nodesBelow(*ui_.nativeUI);
        if (nodes > maxNodes_) maxNodes_ = nodes;
        if (nodes > limits_.maxNodes) {
            violation(fmt::format("t={:.3f}: {} nodes alive", now, nodes));
            // With a limit of 500, 520 nodes are reported and become the limit; 520 again is
            // silent and 521 is reported.
            limits_.maxNodes = nodes;  // say it once per new high
        }
    }
    const std::size_t lines = ui_.richtextlist.size();
    if (lines > maxLines_) maxLines_ = lines;
    if (lines > limits_.maxLines) {
        violation(fmt::format("t={:.3f}: {} report lines alive", now, lines));
        limits_.maxLines = lines;
    }
}

void SoakWatch::checkFinite(double now) {
    auto look = [&](const std::string& what, double value) {
        // The name is inserted only once the value has proved not finite, so each bad value is
        // reported a single time however often check runs.
        if (std::isfinite(value) || !nonFinite_.insert(what).second) return;
        violation(fmt::format("t={:.3f}: {} is {}", now, what, client::numText(value)));
    };
    look("exp", client_.gameUI.exp);
    look("gold", client_.gameUI.coin);
    look("essence", client_.gameUI.jinghua);
    look("diamonds", client_.user.ug);
    for (const auto& [id, count] : client_.user.userItems) look(fmt::format("item {}", id), count);
}

void SoakWatch::escaped(const std::string& what) {
    violation("an error escaped the screen: " + what);
}

void SoakWatch::finish(double now) {
    check(now);
    // A value that is not finite equals nothing: inf and inf are no match.
    auto same = [](double a, double b) {
        // The tolerance is relative with a floor: 1e-6 around a wanted 0, but 5 around a wanted
        // 5,000,000.
        if (!std::isfinite(a) || !std::isfinite(b)) return false;
        return a == b || std::fabs(a - b) <= 1e-6 * std::max(1.0, std::fabs(b));
    };
    auto compare = [&](const char* what, double got, double want) {
        if (!same(got, want)) {
            violation(fmt::format("{} is {} but the finished battles give {}", what,
                                  client::numText(got), client::numText(want)));
        }
    };
    compare("exp", client_.gameUI.exp, exp0_ + exp_);
    compare("gold", client_.gameUI.coin, coin0_ + gold_);
    compare("essence", client_.gameUI.jinghua, jinghua0_ + essence_);
    compare("diamonds", client_.user.ug, ug0_ + diamonds_ - spent_);
    std::map<std::int64_t, double> want = items0_;
    // An id missing from the opening items starts at 0 here, and one the client no longer holds
    // reads as 0 below.
    for (const auto& [id, count] : items_) want[id] += count;
    for (const auto& [id, count] : want) {
        auto it = client_.user.userItems.find(id);
        compare(fmt::format("item {}", id).c_str(),
                it == client_.user.userItems.end() ? 0 : it->second, count);
    }
}

client::json SoakWatch::summary() const {
    return {
        {"battles", finished_.size()},
        {"won", won_},
        {"lost", lost_},
        {"fled", fled_},
        {"requests", requests_},
        {"errorsReported", errorsReported_},
        {"maxNodes", maxNodes_},
        {"maxLines", maxLines_},
        {"stillBound", std::max(stillBound_, limits_.stillSeconds)},
        {"violations", violations_},
    };
}

}  // namespace boss
