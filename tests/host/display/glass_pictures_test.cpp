// End to end: driver -> bus -> model -> glass, and pictures of the glass.
#include <gif_lib.h>
#include <png.h>

#include <filesystem>
#include <string>

#include "display_fixture.h"
#include "twin/animation.h"
#include "twin/screenshot.h"

namespace {

using Pictures = DisplayTest;

const std::string kOutputDir = DISPLAY_OUTPUT_DIR;

// Covers both fonts, a solid trace and a dashed one. The solid trace is a sawtooth: it climbs from
// row 50 to row 40 over 32 columns (31 / 3 = 10) and drops back at columns 32, 64 and 96. The
// dashed trace runs on row 58 and jumps to row 36 at column 64.
void draw_test_picture() {
  OLED_Fill(Black);
  OLED_SetCursor(36, 0);
  char title[] = "MOTOR";
  OLED_WriteString(title, Font_11x18, White);
  OLED_SetCursor(0, 20);
  char line[] = "ref: 60 rpm";
  OLED_WriteString(line, Font_7x10, White);
  std::vector<OLED_VERTEX> solid, dashed;
  for (int i = 0; i < 128; ++i) {
    solid.push_back({static_cast<uint8_t>(i), static_cast<uint8_t>(50 - (i % 32) / 3)});
    dashed.push_back({static_cast<uint8_t>(i), static_cast<uint8_t>(i < 64 ? 58 : 36)});
  }
  OLED_Polyline(solid.data(), static_cast<uint16_t>(solid.size()), White);
  OLED_Dashedline(dashed.data(), static_cast<uint16_t>(dashed.size()));
}

TEST_F(Pictures, GlassEqualsTheFrameBufferAfterInitDrawAndRefresh) {
  OLED_Init();
  EXPECT_EQ(display().glass(), twin::Glass{}) << "cleared screen";
  draw_test_picture();
  OLED_UpdateScreen();

  const twin::Glass g = display().glass();
  int lit = 0;
  for (int y = 0; y < OLED_HEIGHT; ++y) {
    for (int x = 0; x < OLED_WIDTH; ++x) {
      ASSERT_EQ(g.lit(x, y), buffer_pixel(x, y)) << "(" << x << ", " << y << ")";
      lit += g.lit(x, y);
    }
  }
  // Two blank pictures would also be equal, so this makes sure that something was really drawn.
  EXPECT_GT(lit, 200);

  // A second refresh of a changed buffer replaces the picture wholesale.
  OLED_Fill(Black);
  OLED_DrawPixel(127, 63, White);
  OLED_UpdateScreen();
  twin::Glass one;
  // The brightness is taken from the glass itself, because the test only fixes where the dot is:
  // index 127 + 63 * 128 = 8191, the last one. The check for non-zero below keeps a dark dot from
  // passing, and the comparison then requires every other level to match an untouched Glass.
  one.level[127 + 63 * 128] = display().glass().at(127, 63);
  EXPECT_NE(one.at(127, 63), 0);
  EXPECT_EQ(display().glass(), one);
}

TEST_F(Pictures, ScreenshotIsAScaledPngOfTheGlass) {
  OLED_Init();
  draw_test_picture();
  OLED_UpdateScreen();

  const std::string path = kOutputDir + "/display_test_picture.png";
  // A picture left by an earlier run must not stand in for one that was not written.
  std::filesystem::remove(path);
  const twin::GlassStyle style;  // 4x, 1 pixel gap, 8 pixel frame
  ASSERT_TRUE(twin::write_png(display().glass(), path, style));

  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  ASSERT_NE(png_image_begin_read_from_file(&png, path.c_str()), 0);
  png.format = PNG_FORMAT_RGB;
  std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(png));
  // A row stride of 0 means tightly packed rows, which the index arithmetic in colour_at relies
  // on.
  ASSERT_NE(png_image_finish_read(&png, nullptr, rgb.data(), 0, nullptr), 0);
  // 128 * 4 + 16 = 528 wide and 64 * 4 + 16 = 272 high: the frame of 8 counts on both sides.
  EXPECT_EQ(png.width, 128u * 4 + 16);
  EXPECT_EQ(png.height, 64u * 4 + 16);

  auto colour_at = [&](int x, int y) {
    const size_t i = 3 * (static_cast<size_t>(y) * png.width + static_cast<size_t>(x));
    return std::array<uint8_t, 3>{rgb[i], rgb[i + 1], rgb[i + 2]};
  };
  // Each glass pixel takes a 4 x 4 cell whose last column is the gap, so an offset of 1 lands
  // inside the dot. Glass pixel (0, 0) is sampled at (9, 9), and its gap is found at (11, 9).
  auto dot = [&](int gx, int gy) { return colour_at(8 + gx * 4 + 1, 8 + gy * 4 + 1); };
  const auto lit_colour = std::array<uint8_t, 3>{style.lit.r, style.lit.g, style.lit.b};
  const auto dark_colour = std::array<uint8_t, 3>{style.dark.r, style.dark.g, style.dark.b};
  const auto frame_colour = std::array<uint8_t, 3>{style.frame.r, style.frame.g, style.frame.b};
  for (int y = 0; y < 64; ++y) {
    for (int x = 0; x < 128; ++x) {
      ASSERT_EQ(dot(x, y), buffer_pixel(x, y) ? lit_colour : dark_colour) << "(" << x << ", " << y << ")";
    }
  }
  EXPECT_EQ(colour_at(8 + 3, 8 + 1), frame_colour) << "gap right of the first dot";
  EXPECT_EQ(colour_at(0, 0), frame_colour);
}

TEST_F(Pictures, AnimationKeepsTrueTimingOnItsGrid) {
  twin::Glass a, b, c;
  b.level[0] = 255;
  c.level[1] = 255;
  twin::Animation anim;
  anim.add_frame(a, 1 * twin::kS);
  anim.add_frame(a, 1 * twin::kS + 40 * twin::kMs);  // same picture: not stored again
  anim.add_frame(b, 1 * twin::kS + 200 * twin::kMs);
  anim.add_frame(c, 1 * twin::kS + 205 * twin::kMs);  // same grid slot: replaces b
  anim.add_frame(b, 1 * twin::kS + 500 * twin::kMs);
  // The count is taken before the grid is applied: a, b, c and b are held, and only the repeated a
  // was dropped. Writing the file then merges b and c, which fall into the same 1/100 s slot, so
  // three images come out.
  EXPECT_EQ(anim.frames(), 4u);

  const std::string path = kOutputDir + "/display_animation.gif";
  ASSERT_TRUE(anim.write_gif(path, 3 * twin::kS));

  int error = 0;
  GifFileType* gif = DGifOpenFileName(path.c_str(), &error);
  ASSERT_NE(gif, nullptr);
  ASSERT_EQ(DGifSlurp(gif), GIF_OK);
  ASSERT_EQ(gif->ImageCount, 3);
  std::vector<int> delays;
  for (int i = 0; i < gif->ImageCount; ++i) {
    GraphicsControlBlock gcb;
    ASSERT_EQ(DGifSavedExtensionToGCB(gif, i, &gcb), GIF_OK);
    delays.push_back(gcb.DelayTime);
  }
  // The pictures start at 1.00 s, 1.20 s and 1.50 s, and the last one is held until the end time
  // of 3 s given to write_gif.
  EXPECT_EQ(delays, (std::vector<int>{20, 30, 150}));  // 1/100 s, adding up to the 2 s recorded
  // The middle frame is c: its lit dot is the second glass pixel.
  const SavedImage& middle = gif->SavedImages[1];
  const int width = middle.ImageDesc.Width;
  // Row 8 is the first row below the frame, and column 8 + 4 + 1 = 13 lies in the second dot. A
  // lit dot has colour index 2 plus the top four bits of its level, here 2 + 15 = 17; a dark dot
  // has index 1.
  EXPECT_EQ(middle.RasterBits[8 * width + 8 + 4 + 1], 2 + (255 >> 4));
  EXPECT_EQ(middle.RasterBits[8 * width + 8 + 1], 1);
  DGifCloseFile(gif, &error);

  // With no frames added there is nothing to write, and the call must report that.
  EXPECT_FALSE(twin::Animation{}.write_gif(path, twin::kS));
}

}  // namespace
