/*
 * Measures how deeply arrays and objects nest by walking the value with an explicit stack of
 * iterator pairs, so a very deep value costs heap and not call stack. checkDepth turns a refusal
 * into a DepthError that names the source.
 */
#include "client/json_depth.h"

#include <fmt/format.h>

#include <utility>
#include <vector>

namespace client {

bool withinDepth(const json& value, int maxDepth) {
    if (!value.is_structured()) return true;
    if (maxDepth < 1) return false;
    // One open container per level: the stack never holds more than maxDepth entries.
    std::vector<std::pair<json::const_iterator, json::const_iterator>> open;
    open.emplace_back(value.cbegin(), value.cend());
    while (!open.empty()) {
        auto& [next, end] = open.back();
        if (next == end) {
            open.pop_back();
            continue;
        }
        const json& child = *next;
        // Step on before the push below: emplace_back may reallocate and leave next and end
        // dangling.
        ++next;
        if (child.is_structured()) {
            if (static_cast<int>(open.size()) >= maxDepth) return false;
            open.emplace_back(child.cbegin(), child.cend());
        }
    }
    return true;
}

void checkDepth(const json& value, int maxDepth, std::string_view what) {
    if (!withinDepth(value, maxDepth)) {
        throw DepthError(fmt::format("{}: nested deeper than {} levels", what, maxDepth));
    }
}

}  // namespace client
