/*
 * Stamps each wanted call with the clock's time, hands it to the sink and keeps it for the
 * queries, which scan in call order.
 */
#include "client/call_log.h"

#include <algorithm>

namespace client {

void CallLog::add(std::string who, std::string what, json args) {
    if (!wants(who, what)) return;
    const double t = clock_ ? clock_() : 0;
    Call call{std::move(who), std::move(what), std::move(args)};
    // Runs before the keep_ test, so the sink also gets calls that are not kept, and before `call`
    // is moved from.
    if (sink_) sink_(call, t);
    if (!keep_) return;
    calls_.push_back(std::move(call));
    // Grows in step with calls_: one index serves both.
    times_.push_back(t);
}

std::vector<Call> CallLog::of(std::string_view who) const {
    std::vector<Call> out;
    for (const auto& c : calls_) {
        if (c.who == who) out.push_back(c);
    }
    return out;
}

std::size_t CallLog::count(std::string_view who, std::string_view what) const {
    return std::count_if(calls_.begin(), calls_.end(),
                         [&](const Call& c) { return c.who == who && c.what == what; });
}

std::vector<std::string> CallLog::names(const std::vector<std::string>& skip) const {
    std::vector<std::string> out;
    for (const auto& c : calls_) {
        // Compares `who` alone, so skipping "ML" drops its calls whatever their `what`.
        if (std::find(skip.begin(), skip.end(), c.who) == skip.end()) {
            out.push_back(c.who + "." + c.what);
        }
    }
    return out;
}

}  // namespace client
