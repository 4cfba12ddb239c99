// SSD1306 driver: frame buffer, bus framing, text and lines.
#include "OLED.h"

#include <array>
#include <cstring>

extern "C" {
// The picture as the controller's RAM holds it: 8 pages of 128 columns,
// bit 0 of a byte is the top row of its page. Not in the header: the rest
// of the firmware goes through the operations below.
uint8_t OLED_Buffer[OLED_BUFFER_SIZE];
OLED_t SSD1306;
}

namespace {

// Control byte: Co = 0 (only bytes of one kind follow), D/C# picks the kind.
constexpr uint16_t kControlCommands = 0x00;
constexpr uint16_t kControlData = 0x40;

constexpr uint8_t kPages = OLED_HEIGHT / 8;
constexpr uint8_t kCmdDisplayOff = 0xAE;
constexpr uint8_t kCmdDisplayOn = 0xAF;
constexpr uint8_t kCmdContrast = 0x81;
constexpr uint8_t kCmdPageStart = 0xB0;
constexpr uint8_t kCmdLowerColumn = 0x00;
constexpr uint8_t kCmdHigherColumn = 0x10;

// Configuration between "display off" and "contrast" ...
constexpr std::array<uint8_t, 7> kConfigBeforeContrast = {
    0x20, 0x00,  // horizontal addressing
    0xB0,        // page 0
    0xC8,        // COM scan remapped (COM63 -> COM0)
    0x00, 0x10,  // column 0
    0x40,        // start line 0
};
// ... and between "contrast" and "display on".
constexpr std::array<uint8_t, 17> kConfigAfterContrast = {
    0xA1,        // column 127 on SEG0
    0xA6,        // normal (not inverse)
    0xA8, 0x3F,  // 64 MUX
    0xA4,        // output follows RAM
    0xD3, 0x00,  // no display offset
    0xD5, 0xF0,  // clock divide 1, oscillator frequency 15
    0xD9, 0x22,  // pre-charge 2 + 2 DCLK
    0xDA, 0x12,  // alternative COM pin configuration
    0xDB, 0x20,  // VCOMH about 0.77 x VCC
    0x8D, 0x14,  // charge pump on
};
static_assert(1 + kConfigBeforeContrast.size() + 2 + kConfigAfterContrast.size() + 1 == 28,
              "start-up sends 28 command bytes");
static_assert(OLED_BUFFER_SIZE == kPages * OLED_WIDTH);

constexpr OLED_COLOR opposite(OLED_COLOR color) { return color == Black ? White : Black; }

// The line stepper shared by OLED_Line and OLED_Dash. The moving point is
// the uint8 start point itself; `body` gives the colour of every pixel but
// the end point, which is drawn first in `color`.
template <typename BodyColor>
void step_line(uint8_t x1, uint8_t y1, uint8_t x2, uint8_t y2, OLED_COLOR color, BodyColor body) {
  const int32_t deltaX = x2 > x1 ? x2 - x1 : x1 - x2;
  const int32_t deltaY = y2 > y1 ? y2 - y1 : y1 - y2;
  const int32_t signX = x1 < x2 ? 1 : -1;
  const int32_t signY = y1 < y2 ? 1 : -1;
  int32_t error = deltaX - deltaY;

  OLED_DrawPixel(x2, y2, color);
  const OLED_COLOR bodyColor = body(deltaX, deltaY);
  while (x1 != x2 || y1 != y2) {
    OLED_DrawPixel(x1, y1, bodyColor);
    const int32_t error2 = error * 2;
    if (error2 > -deltaY) {
      error -= deltaY;
      x1 = static_cast<uint8_t>(x1 + signX);
    }
    if (error2 < deltaX) {
      error += deltaX;
      y1 = static_cast<uint8_t>(y1 + signY);
    }
  }
}

}  // namespace

extern "C" {

void OLED_WriteCommand(uint8_t byte) {
  (void)HAL_I2C_Mem_Write(&OLED_I2C_PORT, OLED_I2C_ADDR, kControlCommands, I2C_MEMADD_SIZE_8BIT, &byte, 1,
                          HAL_MAX_DELAY);
}

void OLED_WriteData(uint8_t* buffer, size_t buff_size) {
  (void)HAL_I2C_Mem_Write(&OLED_I2C_PORT, OLED_I2C_ADDR, kControlData, I2C_MEMADD_SIZE_8BIT, buffer,
                          static_cast<uint16_t>(buff_size), HAL_MAX_DELAY);
}

void OLED_Init(void) {
  HAL_Delay(100);  // let the panel's supply settle

  OLED_SetDisplayOn(0);
  for (uint8_t byte : kConfigBeforeContrast) OLED_WriteCommand(byte);
  OLED_SetContrast(0xFF);
  for (uint8_t byte : kConfigAfterContrast) OLED_WriteCommand(byte);
  OLED_SetDisplayOn(1);

  OLED_Fill(Black);
  OLED_UpdateScreen();

  SSD1306.CurrentX = 0;
  SSD1306.CurrentY = 0;
  SSD1306.Initialized = 1;
}

void OLED_Fill(OLED_COLOR color) { std::memset(OLED_Buffer, color == Black ? 0x00 : 0xFF, sizeof OLED_Buffer); }

void OLED_UpdateScreen(void) {
  // The page and column commands keep each page in place even if the
  // controller's pointer was left elsewhere.
  for (uint8_t page = 0; page < kPages; ++page) {
    OLED_WriteCommand(static_cast<uint8_t>(kCmdPageStart + page));
    OLED_WriteCommand(kCmdLowerColumn);
    OLED_WriteCommand(kCmdHigherColumn);
    OLED_WriteData(&OLED_Buffer[OLED_WIDTH * page], OLED_WIDTH);
  }
}

void OLED_DrawPixel(uint8_t x, uint8_t y, OLED_COLOR color) {
  if (x >= OLED_WIDTH || y >= OLED_HEIGHT) return;
  if (SSD1306.Inverted) color = opposite(color);

  uint8_t& byte = OLED_Buffer[x + (y / 8) * OLED_WIDTH];
  const uint8_t bit = static_cast<uint8_t>(1u << (y % 8));
  if (color == White) {
    byte = static_cast<uint8_t>(byte | bit);
  } else {
    byte = static_cast<uint8_t>(byte & ~bit);
  }
}

void OLED_SetContrast(const uint8_t value) {
  OLED_WriteCommand(kCmdContrast);
  OLED_WriteCommand(value);
}

void OLED_SetDisplayOn(const uint8_t on) {
  if (on) {
    SSD1306.DisplayOn = 1;
    OLED_WriteCommand(kCmdDisplayOn);
  } else {
    SSD1306.DisplayOn = 0;
    OLED_WriteCommand(kCmdDisplayOff);
  }
}

void OLED_SetCursor(uint8_t x, uint8_t y) {
  SSD1306.CurrentX = x;
  SSD1306.CurrentY = y;
}

char OLED_WriteChar(char ch, FontDef Font, OLED_COLOR color) {
  // Compare as unsigned: codes from 128 up must be refused where char is signed too.
  const uint8_t code = static_cast<uint8_t>(ch);
  if (code < 32 || code > 126) return 0;
  const int32_t cellRight = static_cast<int32_t>(SSD1306.CurrentX) + Font.FontWidth;
  const int32_t cellBottom = static_cast<int32_t>(SSD1306.CurrentY) + Font.FontHeight;
  if (OLED_WIDTH < cellRight || OLED_HEIGHT < cellBottom) return 0;

  const uint16_t* glyph = &Font.data[(code - 32) * Font.FontHeight];
  const OLED_COLOR background = opposite(color);
  for (uint32_t i = 0; i < Font.FontHeight; ++i) {
    const uint32_t row = glyph[i];
    const auto y = static_cast<uint8_t>(SSD1306.CurrentY + i);
    for (uint32_t j = 0; j < Font.FontWidth; ++j) {
      const auto x = static_cast<uint8_t>(SSD1306.CurrentX + j);
      OLED_DrawPixel(x, y, ((row << j) & 0x8000u) ? color : background);
    }
  }
  SSD1306.CurrentX = static_cast<uint16_t>(SSD1306.CurrentX + Font.FontWidth);
  return ch;
}

char OLED_WriteString(char* str, FontDef Font, OLED_COLOR color) {
  for (; *str != '\0'; ++str) {
    if (OLED_WriteChar(*str, Font, color) != *str) return *str;
  }
  return *str;
}

void OLED_Line(uint8_t x1, uint8_t y1, uint8_t x2, uint8_t y2, OLED_COLOR color) {
  step_line(x1, y1, x2, y2, color, [color](int32_t, int32_t) { return color; });
}

void OLED_Dash(uint8_t x1, uint8_t y1, uint8_t x2, uint8_t y2, OLED_COLOR color, uint8_t dash_size) {
  // A segment longer than a dash stays lit, so steep jumps of a dashed
  // trace remain visible inside its dark stretches.
  step_line(x1, y1, x2, y2, color, [color, dash_size](int32_t deltaX, int32_t deltaY) {
    return (deltaY > dash_size || deltaX > dash_size) ? White : color;
  });
}

void OLED_Polyline(const OLED_VERTEX* par_vertex, uint16_t par_size, OLED_COLOR color) {
  if (par_vertex == nullptr) return;
  for (uint16_t i = 1; i < par_size; ++i) {
    OLED_Line(par_vertex[i - 1].x, par_vertex[i - 1].y, par_vertex[i].x, par_vertex[i].y, color);
  }
}

void OLED_Dashedline(const OLED_VERTEX* par_vertex, uint16_t par_size) {
  if (par_vertex == nullptr) return;
  for (uint16_t i = 1; i < par_size; ++i) {
    const OLED_COLOR color = (i % 10 < 5) ? White : Black;
    OLED_Dash(par_vertex[i - 1].x, par_vertex[i - 1].y, par_vertex[i].x, par_vertex[i].y, color, OLED_DASHSIZE);
  }
}

}  // extern "C"
