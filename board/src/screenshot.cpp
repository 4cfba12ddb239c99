// PNG output of the glass.
#include "board/screenshot.h"

#include <png.h>

#include <algorithm>

namespace board {

bool write_png(const Glass& glass, const std::string& path, const GlassStyle& style) {
  const GlassImage image = render(glass, style);
  const auto palette = glass_palette(style);
  std::vector<std::uint8_t> rgb;
  rgb.reserve(image.index.size() * 3);
  // Expands each palette index to three bytes, the packed layout PNG_FORMAT_RGB calls for.
  for (std::uint8_t i : image.index) {
    const Rgb& c = palette[i];
    rgb.insert(rgb.end(), {c.r, c.g, c.b});
  }

  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  png.width = static_cast<png_uint_32>(image.width);
  png.height = static_cast<png_uint_32>(image.height);
  png.format = PNG_FORMAT_RGB;
  // The row stride of 0 tells libpng that rows follow each other without padding. It returns 0 on
  // failure, which the caller sees as false.
  const bool ok = png_image_write_to_file(&png, path.c_str(), 0, rgb.data(), 0, nullptr) != 0;
  png_image_free(&png);
  return ok;
}

}  // namespace board
