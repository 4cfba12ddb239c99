// Doubles to shortest round-trip text and back. std::to_chars and
// std::from_chars where the library has them for floating point; the
// WebAssembly build's library lacks them, so there printf and strtod do it.
#pragma once
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <system_error>

namespace board::detail {

inline std::string shortest_text(double v) {
#if defined(__EMSCRIPTEN__)
  char buf[40];
  for (int precision = 1; precision <= 17; ++precision) {
    std::snprintf(buf, sizeof buf, "%.*g", precision, v);
    if (std::strtod(buf, nullptr) == v) break;
  }
  return buf;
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
