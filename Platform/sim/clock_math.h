// Exact conversions between clock cycles and virtual nanoseconds. The
// plain 64-bit forms split off whole seconds so that no product can
// overflow at the board's rates; 128 bits only where a product would.
// Both give the same integers.
#pragma once
#include <cstdint>

#include "twin/core.h"

namespace twin::detail {

// ceil(cycles * kS / hz): when the cycles at hz have all passed.
inline Time ns_after_cycles(std::uint64_t cycles, std::uint32_t hz) {
  // cycles = q hz + r, so cycles kS / hz = q kS + r kS / hz with r kS < 2^64;
  // a sum past 2^64 wraps as the cast of the 128-bit product does.
  const std::uint64_t q = cycles / hz;
  const std::uint64_t r = cycles % hz;
  return q * kS + (r * kS + hz - 1) / hz;
}

// floor(ns * hz / kS): whole cycles at hz within ns; false when the
// count does not fit in 64 bits.
inline bool cycles_within(Time ns, std::uint32_t hz, std::uint64_t& cycles) {
  const std::uint64_t s = ns / kS;
  if (s >> 32 != 0) return false;  // 136 years: the product might not fit
  return !__builtin_add_overflow(s * hz, ns % kS * hz / kS, &cycles);
}

// cycles = a * b, or false when it does not fit in 64 bits. Factors of 32
// bits are checked without a 128-bit multiply (which WebAssembly lacks).
inline bool cycles_of(std::uint64_t a, std::uint64_t b, std::uint64_t& cycles) {
  if ((a | b) >> 32 == 0) {
    cycles = a * b;
    return true;
  }
  return !__builtin_mul_overflow(a, b, &cycles);
}

}  // namespace twin::detail
