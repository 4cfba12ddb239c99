// Characters and strings at the text cursor.
#include <array>
#include <cstring>

#include "display_fixture.h"

namespace {

using Text = DisplayTest;

// Copies the frame buffer so that a test can show that a refused or empty write changed no byte of
// it.
std::array<uint8_t, OLED_BUFFER_SIZE> snapshot() {
  std::array<uint8_t, OLED_BUFFER_SIZE> copy;
  std::memcpy(copy.data(), OLED_Buffer, copy.size());
  return copy;
}

// The glyph is given as the buffer holds it: one byte per column, top row in the lowest bit. A
// 7x10 cell at the origin fills bytes 0 to 6 with rows 0 to 7, and the lowest two bits of bytes
// 128 to 134 with rows 8 and 9.
TEST_F(Text, CharacterCellIsOpaqueAndAdvancesTheCursor) {
  const uint8_t glyph_a[7] = {0x00, 0xE0, 0x3E, 0x21, 0x3E, 0xE0, 0x00};

  OLED_Fill(Black);
  OLED_SetCursor(0, 0);
  EXPECT_EQ(OLED_WriteChar('A', Font_7x10, White), 'A');
  EXPECT_EQ(0, std::memcmp(OLED_Buffer, glyph_a, 7));
  EXPECT_EQ(OLED_Buffer[7], 0x00);
  EXPECT_EQ(SSD1306.CurrentX, 7);
  EXPECT_EQ(SSD1306.CurrentY, 0);

  // On a lit screen the background rows 8 and 9 of the cell are cleared,
  // rows 10 to 15 and the column after the cell stay lit.
  OLED_Fill(White);
  OLED_SetCursor(0, 0);
  EXPECT_EQ(OLED_WriteChar('A', Font_7x10, White), 'A');
  EXPECT_EQ(0, std::memcmp(OLED_Buffer, glyph_a, 7));
  // 0xFC has bits 0 and 1 clear, which are rows 8 and 9.
  for (int i = 128; i < 135; ++i) EXPECT_EQ(OLED_Buffer[i], 0xFC) << i;
  EXPECT_EQ(OLED_Buffer[7], 0xFF);
  EXPECT_EQ(OLED_Buffer[135], 0xFF);
}

TEST_F(Text, BlackTextIsTheGlyphDarkOnALitCell) {
  OLED_Fill(Black);
  OLED_SetCursor(0, 0);
  EXPECT_EQ(OLED_WriteChar('A', Font_7x10, Black), 'A');
  // Each byte is the complement of the one in glyph_a: 0xE0 becomes 0x1F and 0x21 becomes 0xDE.
  const uint8_t inverse_a[7] = {0xFF, 0x1F, 0xC1, 0xDE, 0xC1, 0x1F, 0xFF};
  EXPECT_EQ(0, std::memcmp(OLED_Buffer, inverse_a, 7));
  // The glyph has no dots in rows 8 and 9, so as background they light up: bits 0 and 1 give 0x03.
  // Rows 10 to 15 lie outside the cell and stay dark.
  for (int i = 128; i < 135; ++i) EXPECT_EQ(OLED_Buffer[i], 0x03) << i;
}

// A cell may end exactly at the edge: 121 + 7 = 128 and 54 + 10 = 64 are drawn, one further is
// refused. At (255, 255) a sum kept in 8 bits would wrap, 255 + 7 to 6, and seem to fit.
TEST_F(Text, CellMustFitOnTheScreen) {
  struct Case {
    const char* font_name;
    FontDef font;
    uint8_t x, y;
    bool drawn;
  };
  const Case cases[] = {
      {"7x10", Font_7x10, 121, 0, true},  {"7x10", Font_7x10, 122, 0, false},
      {"7x10", Font_7x10, 0, 54, true},   {"7x10", Font_7x10, 0, 55, false},
      {"7x10", Font_7x10, 255, 255, false},
      {"11x18", Font_11x18, 117, 46, true}, {"11x18", Font_11x18, 0, 47, false},
      {"11x18", Font_11x18, 118, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.font_name << " at (" << int(c.x) << ", " << int(c.y) << ")");
    OLED_Fill(Black);
    OLED_SetCursor(c.x, c.y);
    const char ch = c.font.data == Font_11x18.data ? 'M' : 'A';
    // A refused character returns 0, leaves the cursor where it was and draws nothing, not even
    // the part that would fit.
    EXPECT_EQ(OLED_WriteChar(ch, c.font, White), c.drawn ? ch : 0);
    EXPECT_EQ(SSD1306.CurrentX, c.drawn ? c.x + c.font.FontWidth : c.x);
    EXPECT_EQ(SSD1306.CurrentY, c.y);
    EXPECT_EQ(lit_pixels().empty(), !c.drawn);
    if (c.drawn) {
      // Everything lit lies inside the cell.
      for (auto [x, y] : lit_pixels()) {
        EXPECT_GE(x, c.x);
        EXPECT_LT(x, c.x + c.font.FontWidth);
        EXPECT_GE(y, c.y);
        EXPECT_LT(y, c.y + c.font.FontHeight);
      }
    }
  }
}

TEST_F(Text, CharactersOutsidePrintableAsciiAreRefused) {
  // 31 and 127 lie just outside the accepted range and the space and '~' below are its ends. Codes
  // from 128 up are negative where char is signed, so they must be refused in that form too.
  for (int code : {0, 10, 31, 127, 128, 200, 255}) {
    SCOPED_TRACE(code);
    OLED_Fill(Black);
    OLED_SetCursor(10, 10);
    const auto before = snapshot();
    EXPECT_EQ(OLED_WriteChar(static_cast<char>(code), Font_7x10, White), 0);
    EXPECT_EQ(snapshot(), before);
    EXPECT_EQ(SSD1306.CurrentX, 10);
    EXPECT_EQ(SSD1306.CurrentY, 10);
  }
  for (char ch : {' ', '~'}) {
    OLED_SetCursor(10, 10);
    EXPECT_EQ(OLED_WriteChar(ch, Font_7x10, White), ch);
    // A space lights nothing but still advances by the full cell width, 10 + 7.
    EXPECT_EQ(SSD1306.CurrentX, 17);
  }
}

TEST_F(Text, StringStopsAtTheFirstRefusedCharacterWithoutWrapping) {
  char capitals[] = "ABCDEFGHIJKLMNOPQRS";  // 19 characters, room for 18
  OLED_Fill(Black);
  OLED_SetCursor(2, 20);
  // Eighteen cells end at 2 + 18 * 7 = 128. The S does not fit, so the string returns it and the
  // cursor stays just past the right edge.
  EXPECT_EQ(OLED_WriteString(capitals, Font_7x10, White), 'S');
  EXPECT_EQ(SSD1306.CurrentX, 128);
  EXPECT_EQ(SSD1306.CurrentY, 20);
  for (auto [x, y] : lit_pixels()) {
    EXPECT_GE(y, 20);
    // Row 30 would be the first row of a wrapped line; nothing may appear there.
    EXPECT_LT(y, 30);
  }

  // A refused control character in the middle: the part before it stays.
  char with_newline[] = "AB\nC";
  OLED_Fill(Black);
  OLED_SetCursor(0, 0);
  // The return value is the character that was refused. The cursor stands after A and B at 2 * 7 =
  // 14, and C is not tried.
  EXPECT_EQ(OLED_WriteString(with_newline, Font_7x10, White), '\n');
  EXPECT_EQ(SSD1306.CurrentX, 14);
  for (auto [x, y] : lit_pixels()) EXPECT_LT(x, 14);

  char empty[] = "";
  const auto before = snapshot();
  EXPECT_EQ(OLED_WriteString(empty, Font_7x10, White), 0);
  EXPECT_EQ(snapshot(), before);
  EXPECT_EQ(SSD1306.CurrentX, 14);

  char fits[] = "0123";
  OLED_SetCursor(0, 54);
  // Row 54 is the lowest that holds a 10-row cell. A result of 0 means the whole string was
  // written, and four cells leave the cursor at 28.
  EXPECT_EQ(OLED_WriteString(fits, Font_7x10, White), 0);
  EXPECT_EQ(SSD1306.CurrentX, 28);
}

}  // namespace
