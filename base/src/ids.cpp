#include "base/ids.h"

#include "base/json_reader.h"

namespace base {

std::optional<std::int64_t> parseId(std::string_view text) {
    const bool negative = !text.empty() && text.front() == '-';
    std::string_view digits = negative ? text.substr(1) : text;
    // Sixteen digits hold every exact whole number; more can only be out of range.
    if (digits.empty() || digits.size() > 16) return std::nullopt;
    if (digits.front() == '0' && (digits.size() > 1 || negative)) return std::nullopt;
    std::int64_t v = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + (c - '0');
    }
    if (v > kLargestExact) return std::nullopt;
    return negative ? -v : v;
}

}  // namespace base
