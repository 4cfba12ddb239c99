// Pictures of the glass: scaled up, every pixel a lit or dark dot with a
// thin gap around it, in OLED-like colours. PNG via libpng.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "board/ssd1306.h"

namespace board {

struct Rgb {
  std::uint8_t r, g, b;
};

struct GlassStyle {
  int scale = 4;   // output pixels per glass pixel
  int gap = 1;     // of those, the gap between dots (right and bottom)
  int border = 8;  // dark frame around the active area, output pixels
  Rgb lit{0xA8, 0xE4, 0xFF};   // full brightness
  Rgb dark{0x0C, 0x0E, 0x13};  // an unlit dot
  Rgb frame{0x04, 0x04, 0x06};  // gaps and border
};

// The glass rendered to palette indices: 0 frame, 1 dark dot, 2 + (level
// >> 4) a lit dot at that brightness. Shared by PNG and GIF output.
struct GlassImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> index;  // width * height, row by row
};
inline constexpr int kGlassPaletteSize = 32;  // 18 used; GIF wants a power of two
GlassImage render(const Glass& glass, const GlassStyle& style = {});
std::array<Rgb, kGlassPaletteSize> glass_palette(const GlassStyle& style = {});

// Writes a PNG; false (with nothing or a partial file) when it cannot.
bool write_png(const Glass& glass, const std::string& path, const GlassStyle& style = {});

}  // namespace board
