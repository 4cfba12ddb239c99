// Virtual time of the board models: nanoseconds since board reset.
#pragma once
#include <cstdint>

namespace board {

using Time = std::uint64_t;
inline constexpr Time kNs = 1;
inline constexpr Time kUs = 1'000;
inline constexpr Time kMs = 1'000'000;
inline constexpr Time kS = 1'000'000'000;
inline constexpr Time kNever = UINT64_MAX;

}  // namespace board
