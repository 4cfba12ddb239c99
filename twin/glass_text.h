// Reads text off the glass: the characters of a font the picture shows,
// cell by cell. For tests and the web page's scripting handle.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "OLED_fonts.h"
#include "twin/ssd1306.h"

namespace twin_tool {

// From (x, y) on, up to the first cell that is no character; trailing
// blanks go.
inline std::string read_text(const twin::Glass& glass, int x, int y, const FontDef& font) {
  std::string text;
  const int w = font.FontWidth, h = font.FontHeight;
  if (y < 0 || y + h > twin::Glass::kHeight || x < 0) return text;
  for (int cx = x; cx + w <= twin::Glass::kWidth; cx += w) {
    std::optional<char> found;
    for (int ch = 32; ch <= 126 && !found; ++ch) {
      bool same = true;
      for (int i = 0; i < h && same; ++i) {
        const std::uint16_t row = font.data[(ch - 32) * h + i];
        for (int j = 0; j < w && same; ++j) {
          same = glass.lit(cx + j, y + i) == (((row << j) & 0x8000) != 0);
        }
      }
      if (same) found = static_cast<char>(ch);
    }
    if (!found) break;
    text += *found;
  }
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// The panel's title and its value lines 1..4.
inline std::string panel_title(const twin::Glass& glass) { return read_text(glass, 2, 0, Font_11x18); }
inline std::string panel_line(const twin::Glass& glass, int n) { return read_text(glass, 2, 10 + 10 * n, Font_7x10); }

}  // namespace twin_tool
