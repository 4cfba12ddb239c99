// The glass rendered to palette indices, shared by the PNG and GIF writers
// and the web page (which has neither library).
#include <algorithm>

#include "board/screenshot.h"

namespace board {

namespace {
// The int difference may be negative, so fading to a darker channel works; level 255 gives exactly
// to.
std::uint8_t mix(std::uint8_t from, std::uint8_t to, int level) {
  return static_cast<std::uint8_t>(from + (to - from) * level / 255);
}
}  // namespace

std::array<Rgb, kGlassPaletteSize> glass_palette(const GlassStyle& style) {
  std::array<Rgb, kGlassPaletteSize> palette;
  palette.fill(style.frame);
  palette[1] = style.dark;
  for (int step = 0; step < 16; ++step) {
    // Step 0 mixes at 15 and step 15 at 255, so the brightest entry is exactly the lit colour.
    const int level = step * 16 + 15;
    palette[static_cast<std::size_t>(2 + step)] = {mix(style.dark.r, style.lit.r, level),
                                                   mix(style.dark.g, style.lit.g, level),
                                                   mix(style.dark.b, style.lit.b, level)};
  }
  return palette;
}

GlassImage render(const Glass& glass, const GlassStyle& style) {
  const int scale = std::max(1, style.scale);
  // At least one pixel of a dot is left: with scale 1 the gap is forced to 0.
  const int gap = std::clamp(style.gap, 0, scale - 1);
  const int border = std::max(0, style.border);
  GlassImage image;
  image.width = Glass::kWidth * scale + 2 * border;
  image.height = Glass::kHeight * scale + 2 * border;
  // Index 0 is the frame colour, so border and gaps are finished here; the loops paint only the
  // dots.
  image.index.assign(static_cast<std::size_t>(image.width * image.height), 0);
  for (int y = 0; y < Glass::kHeight; ++y) {
    for (int x = 0; x < Glass::kWidth; ++x) {
      const std::uint8_t level = glass.at(x, y);
      // Level 0 takes the dark entry 1; other levels go by their top four bits, so 64 gives 6 and
      // 255 gives 17.
      const auto dot = static_cast<std::uint8_t>(level == 0 ? 1 : 2 + (level >> 4));
      for (int dy = 0; dy < scale - gap; ++dy) {
        auto row = image.index.begin() + (border + y * scale + dy) * image.width + border + x * scale;
        std::fill_n(row, scale - gap, dot);
      }
    }
  }
  return image;
}

}  // namespace board
