#pragma once
// One ordered log of the calls that recording collaborators receive, shared by all of them,
// so a test can check what was called, by whom and in which order.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "client/values.h"

namespace client {

struct Call {
    std::string who;   // the collaborator: "User", "GameUI", "sendCommand", ...
    std::string what;  // the function called
    json args;         // its arguments, as an array
    bool operator==(const Call&) const = default;
};

class CallLog {
  public:
    using Clock = std::function<double()>;
    using Sink = std::function<void(const Call& call, double time)>;

    void add(std::string who, std::string what, json args = json::array());
    const std::vector<Call>& all() const { return calls_; }
    // The time of each kept call, by the clock set (0 without one).
    const std::vector<double>& times() const { return times_; }
    void setClock(Clock clock) { clock_ = std::move(clock); }
    // Hands every call to `sink` as it comes; with keep false the log keeps none, so a long
    // run streams its calls instead of holding them all.
    void setSink(Sink sink, bool keep = true) {
        sink_ = std::move(sink);
        keep_ = keep;
    }
    // The calls of one collaborator, in order.
    std::vector<Call> of(std::string_view who) const;
    std::size_t count(std::string_view who, std::string_view what) const;
    // The "who.what" of each call, in order, leaving out the collaborators named in `skip`.
    std::vector<std::string> names(const std::vector<std::string>& skip = {}) const;
    void clear() {
        calls_.clear();
        times_.clear();
    }

  private:
    std::vector<Call> calls_;
    std::vector<double> times_;
    Clock clock_;
    Sink sink_;
    bool keep_ = true;
};

}  // namespace client
