#pragma once
// The one reading of ids and of map keys that name them (table rows, item ids, skill keys,
// map numbers), so the screen, the simulated server and the script reader agree on which keys
// name which id.
#include <cstdint>
#include <optional>
#include <string_view>

namespace base {

// The id a text spells: a plain decimal whole number, "0", "7" or "-3", within the exact range
// of a double (+-(2^53 - 1)). No sign "+", no spaces, no leading zeros and no "-0", so one id
// has one spelling only; none for anything else.
std::optional<std::int64_t> parseId(std::string_view text);

}  // namespace base
