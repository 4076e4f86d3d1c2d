#pragma once
// One ordered log of the calls that recording collaborators receive, shared by all of them,
// so a test can check what was called, by whom and in which order.
#include <cstddef>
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
    void add(std::string who, std::string what, json args = json::array());
    const std::vector<Call>& all() const { return calls_; }
    // The calls of one collaborator, in order.
    std::vector<Call> of(std::string_view who) const;
    std::size_t count(std::string_view who, std::string_view what) const;
    // The "who.what" of each call, in order, leaving out the collaborators named in `skip`.
    std::vector<std::string> names(const std::vector<std::string>& skip = {}) const;
    void clear() { calls_.clear(); }

  private:
    std::vector<Call> calls_;
};

}  // namespace client
