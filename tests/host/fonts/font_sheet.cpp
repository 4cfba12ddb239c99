// Draws every glyph of both fonts, read through their records as the text
// code reads them, onto one grey PNG: a grid of 16 glyphs per line, lit
// pixels white, cell background black, one grey pixel between cells.
//   font_sheet <out.png> [scale]
#include <png.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "OLED_fonts.h"

namespace {

// Space (32) to '~' (126): 126 - 32 + 1 = 95.
constexpr int kGlyphs = 95;
constexpr int kPerLine = 16;
constexpr uint8_t kLit = 255, kDark = 0, kGrid = 96;

// Grey image stored row by row, one byte a pixel. It starts out filled with the grid colour, so
// drawing the cells is enough: whatever they leave uncovered becomes the lines and margins.
class Sheet {
 public:
  Sheet(int width, int height) : width_(width), height_(height), pixels_(width * height, kGrid) {}

  // The caller keeps x below the width: at() checks just the combined index, so a larger x would
  // land in the next row instead of throwing.
  void Set(int x, int y, uint8_t v) { pixels_.at(y * width_ + x) = v; }

  void Save(const std::string& path) const {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) throw std::runtime_error("cannot open " + path);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports an error by jumping back here, which makes setjmp return non-zero; the branch
    // then frees both structs and closes the file before throwing. Later libpng calls must stay
    // below this point.
    if (setjmp(png_jmpbuf(png))) {
      png_destroy_write_struct(&png, &info);
      std::fclose(f);
      throw std::runtime_error("cannot write " + path);
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, width_, height_, 8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < height_; ++y) {
      png_write_row(png, const_cast<png_bytep>(&pixels_[y * width_]));
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
  }

 private:
  int width_, height_;
  std::vector<uint8_t> pixels_;
};

// Height in sheet pixels of one font's block of glyph lines.
int BlockHeight(const FontDef& f, int scale) {
  // Rounds up: (95 + 15) / 16 = 6 lines, the last with 15 glyphs.
  int lines = (kGlyphs + kPerLine - 1) / kPerLine;
  // One grid pixel above each line and one below the last: the 7x10 font at scale 4 needs 6 * 41 +
  // 1 = 247.
  return lines * (f.FontHeight * scale + 1) + 1;
}

void DrawFont(Sheet& sheet, const FontDef& f, int top, int scale) {
  for (int g = 0; g < kGlyphs; ++g) {
    // The pitch is the scaled cell plus its grid pixel. At scale 4 glyph 17 of the 7x10 font,
    // second in the second line, starts at x = 1 + 29 = 30 and y = top + 1 + 41.
    int x0 = 1 + (g % kPerLine) * (f.FontWidth * scale + 1);
    int y0 = top + 1 + (g / kPerLine) * (f.FontHeight * scale + 1);
    for (int i = 0; i < f.FontHeight; ++i) {
      uint16_t row = f.data[g * f.FontHeight + i];
      for (int j = 0; j < f.FontWidth; ++j) {
        // Rows are left-aligned in their 16 bits: column 0 is bit 15, whatever the width of the
        // font.
        uint8_t v = (row << j) & 0x8000 ? kLit : kDark;
        for (int dy = 0; dy < scale; ++dy) {
          for (int dx = 0; dx < scale; ++dx) sheet.Set(x0 + j * scale + dx, y0 + i * scale + dy, v);
        }
      }
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: %s <out.png> [scale]\n", argv[0]);
    return 2;
  }
  int scale = argc == 3 ? std::atoi(argv[2]) : 4;
  // atoi gives 0 for text that is no number, so this check refuses that too.
  if (scale < 1 || scale > 32) {
    std::fprintf(stderr, "scale must be 1..32\n");
    return 2;
  }
  const FontDef* fonts[] = {&Font_7x10, &Font_11x18};
  int width = 0, height = 0;
  for (const FontDef* f : fonts) {
    // The sheet is as wide as the wider font needs: at scale 4, 721 pixels for 11x18 against 465
    // for 7x10. The rest beside the narrower block stays grey.
    width = std::max(width, 1 + kPerLine * (f->FontWidth * scale + 1));
    height += BlockHeight(*f, scale) + 2 * scale;
  }
  try {
    Sheet sheet(width, height);
    int top = 0;
    for (const FontDef* f : fonts) {
      DrawFont(sheet, *f, top, scale);
      // Has to advance exactly as the height was summed above, or the second block would not fit
      // the sheet.
      top += BlockHeight(*f, scale) + 2 * scale;
    }
    sheet.Save(argv[1]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
