#pragma once
// Rewards, prices and counts that the server sends and the screen applies to the player's
// values. One beyond 2^53 has lost its exactness (and a sum of such can overflow to an
// infinity), so it is refused like any malformed value: the caller's failure path follows and
// the player's values stay as they were.
#include <fmt/format.h>

#include <cmath>
#include <string_view>

#include "boss/battle_record.h"
#include "client/values.h"

namespace boss {

inline constexpr double kLargestAmount = 9007199254740992.0;  // 2^53

inline bool amountInRange(double value) {
    return std::isfinite(value) && std::fabs(value) <= kLargestAmount;
}

// The value itself; throws record::RecordError naming it when it is out of range.
inline double checkedAmount(double value, std::string_view what) {
    if (!amountInRange(value)) {
        throw record::RecordError(fmt::format("{} {} is not a finite number within 2^53", what,
                                              client::numText(value)));
    }
    return value;
}

}  // namespace boss
