// Drawing operations at any coordinates, colours, characters and vertex
// lists: whatever the numbers, only the frame buffer may change, and a
// pixel off the panel changes nothing.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "OLED.h"
#include "input.h"

// Turns the input into a run of drawing calls: a byte modulo 8 picks the operation and the bytes
// after it supply the arguments, until the input is used up. The buffer is blackened once at the
// start, so the operations of one input draw over each other. Only the single-pixel case compares
// the buffer before and after.
extern "C" uint8_t OLED_Buffer[OLED_BUFFER_SIZE];

namespace {

FontDef font(FuzzInput& in) { return (in.byte() & 1) ? Font_11x18 : Font_7x10; }
OLED_COLOR color(FuzzInput& in) { return static_cast<OLED_COLOR>(in.byte()); }

// The count is 0 to 511, so it fits the 16-bit length the callers cast to: 517 gives 5 points.
// Points beyond the end of the input become (0, 0).
std::vector<OLED_VERTEX> vertices(FuzzInput& in) {
  std::vector<OLED_VERTEX> v(in.take<std::uint16_t>() % 512);
  for (OLED_VERTEX& p : v) p = {in.byte(), in.byte()};
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput in(data, size);
  OLED_Fill(Black);
  while (!in.empty()) {
    switch (in.byte() % 8) {
      case 0: {
        const std::uint8_t x = in.byte(), y = in.byte();
        std::uint8_t before[OLED_BUFFER_SIZE];
        std::memcpy(before, OLED_Buffer, sizeof before);
        OLED_DrawPixel(x, y, color(in));
        // The coordinates are unsigned, so the upper bounds alone decide what is off the panel.
        if ((x >= OLED_WIDTH || y >= OLED_HEIGHT) && std::memcmp(before, OLED_Buffer, sizeof before) != 0) {
          std::abort();
        }
        break;
      }
      case 1: {
        const std::uint8_t x = in.byte(), y = in.byte();
        const char ch = static_cast<char>(in.byte());
        const FontDef f = font(in);
        OLED_SetCursor(x, y);
        OLED_WriteChar(ch, f, color(in));
        break;
      }
      case 2: {
        const std::uint8_t x = in.byte(), y = in.byte();
        const FontDef f = font(in);
        const OLED_COLOR c = color(in);
        std::string text = in.text(64);
        OLED_SetCursor(x, y);
        OLED_WriteString(text.data(), f, c);
        break;
      }
      case 3: {
        const std::uint8_t x1 = in.byte(), y1 = in.byte(), x2 = in.byte(), y2 = in.byte();
        OLED_Line(x1, y1, x2, y2, color(in));
        break;
      }
      case 4: {
        const std::uint8_t x1 = in.byte(), y1 = in.byte(), x2 = in.byte(), y2 = in.byte();
        // Read ahead of the call because C++ leaves the order of argument evaluation open, and two
        // reads there could swap their bytes.
        const OLED_COLOR c = color(in);
        OLED_Dash(x1, y1, x2, y2, c, in.byte());
        break;
      }
      case 5: {
        const OLED_COLOR c = color(in);
        const std::vector<OLED_VERTEX> v = vertices(in);
        OLED_Polyline(v.data(), static_cast<std::uint16_t>(v.size()), c);
        break;
      }
      case 6: {
        const std::vector<OLED_VERTEX> v = vertices(in);
        OLED_Dashedline(v.data(), static_cast<std::uint16_t>(v.size()));
        break;
      }
      case 7: OLED_Fill(color(in)); break;
    }
  }
  return 0;
}
