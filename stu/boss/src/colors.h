#pragma once
// Colours the battle screen's texts share.
#include "engine/node.h"

namespace boss::colors {
inline constexpr engine::Color3 kWhite{255, 255, 255};
inline constexpr engine::Color3 kBlack{0, 0, 0};
inline constexpr engine::Color3 kRed{255, 0, 0};
inline constexpr engine::Color3 kGreen{0, 255, 0};
inline constexpr engine::Color3 kOrange{255, 128, 0};  // turn numbers and counters
inline constexpr engine::Color3 kBlue{0, 102, 255};    // enemy names, essence, diamonds, items
inline constexpr engine::Color3 kPurple{153, 102, 204};  // own names
}  // namespace boss::colors
