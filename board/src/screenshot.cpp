// Glass rendering and PNG output.
#include "board/screenshot.h"

#include <png.h>

#include <algorithm>

namespace board {

namespace {
std::uint8_t mix(std::uint8_t from, std::uint8_t to, int level) {
  return static_cast<std::uint8_t>(from + (to - from) * level / 255);
}
}  // namespace

std::array<Rgb, kGlassPaletteSize> glass_palette(const GlassStyle& style) {
  std::array<Rgb, kGlassPaletteSize> palette;
  palette.fill(style.frame);
  palette[1] = style.dark;
  for (int step = 0; step < 16; ++step) {
    const int level = step * 16 + 15;
    palette[static_cast<std::size_t>(2 + step)] = {mix(style.dark.r, style.lit.r, level),
                                                   mix(style.dark.g, style.lit.g, level),
                                                   mix(style.dark.b, style.lit.b, level)};
  }
  return palette;
}

GlassImage render(const Glass& glass, const GlassStyle& style) {
  const int scale = std::max(1, style.scale);
  const int gap = std::clamp(style.gap, 0, scale - 1);
  const int border = std::max(0, style.border);
  GlassImage image;
  image.width = Glass::kWidth * scale + 2 * border;
  image.height = Glass::kHeight * scale + 2 * border;
  image.index.assign(static_cast<std::size_t>(image.width * image.height), 0);
  for (int y = 0; y < Glass::kHeight; ++y) {
    for (int x = 0; x < Glass::kWidth; ++x) {
      const std::uint8_t level = glass.at(x, y);
      const auto dot = static_cast<std::uint8_t>(level == 0 ? 1 : 2 + (level >> 4));
      for (int dy = 0; dy < scale - gap; ++dy) {
        auto row = image.index.begin() + (border + y * scale + dy) * image.width + border + x * scale;
        std::fill_n(row, scale - gap, dot);
      }
    }
  }
  return image;
}

bool write_png(const Glass& glass, const std::string& path, const GlassStyle& style) {
  const GlassImage image = render(glass, style);
  const auto palette = glass_palette(style);
  std::vector<std::uint8_t> rgb;
  rgb.reserve(image.index.size() * 3);
  for (std::uint8_t i : image.index) {
    const Rgb& c = palette[i];
    rgb.insert(rgb.end(), {c.r, c.g, c.b});
  }

  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  png.width = static_cast<png_uint_32>(image.width);
  png.height = static_cast<png_uint_32>(image.height);
  png.format = PNG_FORMAT_RGB;
  const bool ok = png_image_write_to_file(&png, path.c_str(), 0, rgb.data(), 0, nullptr) != 0;
  png_image_free(&png);
  return ok;
}

}  // namespace board
