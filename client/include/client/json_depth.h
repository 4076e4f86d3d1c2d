#pragma once
// Bounds on how deep outside JSON may nest. Copying, comparing and printing a json value
// recurse once per level, so a value nested some thousands deep overflows the stack; such a
// value is refused where it comes in, before anything copies it.
#include <stdexcept>
#include <string>
#include <string_view>

#include "base/json_reader.h"
#include "client/values.h"

namespace client {

// Levels of arrays and objects that replies and packaged files may nest: a scalar has 0, [] and
// [1] have 1, [[1]] has 2. Our deepest reply (a battle record) nests 7. Text is read with this
// bound by base::readJson; values built in memory (a scripted or simulated reply) are checked
// with withinDepth.
inline constexpr int kMaxJsonDepth = base::kMaxJsonDepth;

class DepthError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Whether `value` nests at most `maxDepth` levels. Iterative: it walks values of any depth, with
// memory bounded by maxDepth.
bool withinDepth(const json& value, int maxDepth = kMaxJsonDepth);
// Throws DepthError "WHAT: nested deeper than N levels" when the value nests deeper.
void checkDepth(const json& value, int maxDepth, std::string_view what);
inline void checkDepth(const json& value, std::string_view what) {
    checkDepth(value, kMaxJsonDepth, what);
}

}  // namespace client
