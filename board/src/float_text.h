// Doubles to shortest round-trip text and back. std::to_chars and
// std::from_chars where the library has them for floating point; the
// WebAssembly build's library lacks them, so there printf and strtod do it.
#pragma once
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <system_error>

namespace board::detail {

inline std::string shortest_text(double v) {
#if defined(__EMSCRIPTEN__)
  // As std::to_chars does it: the fewest significant digits that read back
  // to the same double, written plain or with an exponent, whichever is
  // shorter (plain on a tie), so both builds write the same text.
  if (v == 0) return std::signbit(v) ? "-0" : "0";
  char sci[40];
  for (int precision = 1; precision <= 17; ++precision) {
    std::snprintf(sci, sizeof sci, "%.*e", precision - 1, v);
    if (std::strtod(sci, nullptr) == v) break;
  }
  const std::string s(sci);
  const bool negative = s[0] == '-';
  const auto e = s.find('e');
  std::string digits;
  for (std::size_t i = negative ? 1 : 0; i < e; ++i)
    if (s[i] != '.') digits += s[i];
  const int exponent = std::atoi(s.c_str() + e + 1);
  const int n = static_cast<int>(digits.size());
  std::string plain;
  if (exponent >= n - 1) {
    plain = digits + std::string(static_cast<std::size_t>(exponent - (n - 1)), '0');
  } else if (exponent >= 0) {
    plain = digits.substr(0, static_cast<std::size_t>(exponent + 1)) + "." + digits.substr(static_cast<std::size_t>(exponent + 1));
  } else {
    plain = "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
  }
  if (negative) plain = "-" + plain;
  return plain.size() <= s.size() ? plain : s;
#else
  char buf[40];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
#endif
}

// Reads a number from the start of [begin, end); where it stopped, and
// whether it read one (as std::from_chars, general format).
struct NumberRead {
  const char* ptr;
  bool ok;
};
inline NumberRead read_number(const char* begin, const char* end, double& out) {
#if defined(__EMSCRIPTEN__)
  // strtod also takes blanks, hex and signs from_chars refuses: accept only
  // what from_chars would.
  const std::string text(begin, end);
  if (text.empty() || text[0] == ' ' || text[0] == '\t' || text[0] == '+' ||
      text.find_first_of("xX") != std::string::npos) {
    return {begin, false};
  }
  char* stop = nullptr;
  out = std::strtod(text.c_str(), &stop);
  const auto used = static_cast<std::size_t>(stop - text.c_str());
  return {begin + used, used > 0};
#else
  const auto r = std::from_chars(begin, end, out);
  return {r.ptr, r.ec == std::errc() && r.ptr != begin};
#endif
}

}  // namespace board::detail
