// The font records as the text code sees them: cell size and a data pointer
// that reaches the right table, glyph n at (n - 32) * FontHeight.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "OLED_fonts.h"

namespace {

struct GlyphCase {
  const char* font_name;
  const FontDef* font;
  uint8_t width;
  uint8_t height;
  char ch;
  std::vector<uint16_t> rows;  // all FontHeight rows, top first
};

std::vector<uint16_t> GlyphRows(const FontDef& f, char ch) {
  const uint16_t* g = f.data + (ch - 32) * f.FontHeight;
  return {g, g + f.FontHeight};
}

TEST(FontRecords, CellSizeAndGlyphsReachedThroughTheRecord) {
  const std::vector<GlyphCase> cases = {
      {"7x10", &Font_7x10, 7, 10, 'A',
       {0x1000, 0x2800, 0x2800, 0x2800, 0x2800, 0x7C00, 0x4400, 0x4400, 0x0000, 0x0000}},
      {"7x10", &Font_7x10, 7, 10, '0',
       {0x3800, 0x4400, 0x4400, 0x5400, 0x4400, 0x4400, 0x4400, 0x3800, 0x0000, 0x0000}},
      // First and last glyph: the table starts at the space and runs to '~'.
      {"7x10", &Font_7x10, 7, 10, ' ', std::vector<uint16_t>(10, 0)},
      {"7x10", &Font_7x10, 7, 10, '_', {0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFE00}},
      {"11x18", &Font_11x18, 11, 18, 'M',
       {0x0000, 0x71C0, 0x71C0, 0x7BC0, 0x7AC0, 0x6AC0, 0x6AC0, 0x6EC0, 0x64C0, 0x60C0,
        0x60C0, 0x60C0, 0x60C0, 0x60C0, 0x60C0, 0x0000, 0x0000, 0x0000}},
      {"11x18", &Font_11x18, 11, 18, ' ', std::vector<uint16_t>(18, 0)},
  };
  for (const GlyphCase& c : cases) {
    SCOPED_TRACE(std::string(c.font_name) + " '" + c.ch + "'");
    EXPECT_EQ(c.font->FontWidth, c.width);
    EXPECT_EQ(c.font->FontHeight, c.height);
    EXPECT_EQ(GlyphRows(*c.font, c.ch), c.rows);
  }
}

}  // namespace
