// Lines, dashes and polylines: pixel sets, colours and shared vertices.
#include <set>

#include "display_fixture.h"

namespace {

using Lines = DisplayTest;
using Pixels = std::vector<std::pair<int, int>>;

Pixels sorted(Pixels p) {
  std::sort(p.begin(), p.end(), [](auto a, auto b) { return a.second != b.second ? a.second < b.second : a.first < b.first; });
  return p;
}

TEST_F(Lines, LinePixelSets) {
  struct Case {
    uint8_t x1, y1, x2, y2;
    Pixels lit;
  };
  const Case cases[] = {
      {0, 0, 3, 1, {{0, 0}, {1, 0}, {2, 1}, {3, 1}}},
      // The stepper is not symmetric: the middle pixel depends on direction.
      {0, 0, 2, 1, {{0, 0}, {1, 0}, {2, 1}}},
      {2, 1, 0, 0, {{0, 0}, {1, 1}, {2, 1}}},
      {5, 5, 5, 5, {{5, 5}}},
      {3, 0, 0, 0, {{0, 0}, {1, 0}, {2, 0}, {3, 0}}},
      {0, 3, 0, 0, {{0, 0}, {0, 1}, {0, 2}, {0, 3}}},
      {3, 3, 0, 0, {{0, 0}, {1, 1}, {2, 2}, {3, 3}}},
      {1, 0, 0, 3, {{1, 0}, {1, 1}, {0, 2}, {0, 3}}},
      // Ends off the screen: the stepper runs on, the pixels outside drop.
      {120, 60, 135, 70, {{120, 60}, {121, 61}, {122, 61}, {123, 62}, {124, 63}, {125, 63}}},
      {130, 2, 126, 2, {{126, 2}, {127, 2}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "(" << int(c.x1) << "," << int(c.y1) << ")-(" << int(c.x2) << ","
                                    << int(c.y2) << ")");
    clear_buffer();
    OLED_Line(c.x1, c.y1, c.x2, c.y2, White);
    EXPECT_EQ(lit_pixels(), sorted(c.lit));
  }
}

TEST_F(Lines, LineAcrossTheWholeRangeTerminates) {
  // The moving point is a uint8: it must stop at the end, not wrap past it.
  OLED_Line(0, 0, 255, 255, White);
  EXPECT_EQ(lit_pixels().size(), 64u);
  clear_buffer();
  OLED_Line(255, 0, 0, 0, White);
  EXPECT_EQ(lit_pixels().size(), 128u);
}

TEST_F(Lines, BlackLineClearsOnlyItsPixels) {
  OLED_Fill(White);
  OLED_Line(0, 0, 3, 1, Black);
  EXPECT_EQ(lit_pixels().size(), size_t{OLED_WIDTH * OLED_HEIGHT - 4});
  EXPECT_FALSE(buffer_pixel(2, 1));
  EXPECT_TRUE(buffer_pixel(2, 0));
}

TEST_F(Lines, DashColourFollowsTheSegmentLength) {
  // A segment longer than the dash size is lit up to its end point, which
  // alone takes the colour asked for.
  OLED_Fill(Black);
  OLED_Dash(0, 0, 20, 0, Black, 10);
  Pixels expected;
  for (int x = 0; x < 20; ++x) expected.emplace_back(x, 0);
  EXPECT_EQ(lit_pixels(), expected);

  OLED_Fill(White);
  OLED_Dash(0, 0, 10, 0, Black, 10);
  for (int x = 0; x <= 10; ++x) EXPECT_FALSE(buffer_pixel(x, 0)) << x;
  EXPECT_TRUE(buffer_pixel(11, 0));

  // Length is judged on either axis.
  OLED_Fill(Black);
  OLED_Dash(5, 0, 6, 11, Black, 10);
  EXPECT_EQ(lit_pixels().size(), 11u);
  EXPECT_FALSE(buffer_pixel(6, 11));
}

TEST_F(Lines, PolylineNeedsAPointerAndTwoVertices) {
  const OLED_VERTEX v[] = {{1, 1}, {5, 3}, {5, 9}};
  OLED_Polyline(nullptr, 3, White);
  OLED_Polyline(v, 0, White);
  OLED_Polyline(v, 1, White);
  OLED_Dashedline(nullptr, 3);
  OLED_Dashedline(v, 1);
  EXPECT_TRUE(lit_pixels().empty());

  OLED_Polyline(v, 2, White);
  const Pixels one_segment = lit_pixels();
  clear_buffer();
  OLED_Line(1, 1, 5, 3, White);
  EXPECT_EQ(lit_pixels(), one_segment);

  OLED_Polyline(v, 3, White);
  EXPECT_EQ(lit_pixels().size(), one_segment.size() + 6);
}

TEST_F(Lines, DashedlineShortTraceIsWhollyLit) {
  const OLED_VERTEX v[] = {{0, 0}, {1, 0}, {2, 0}};
  OLED_Dashedline(v, 3);
  EXPECT_EQ(lit_pixels(), (Pixels{{0, 0}, {1, 0}, {2, 0}}));
}

TEST_F(Lines, DashedlineOverAFullChartCountsDashesInSegments) {
  std::vector<OLED_VERTEX> v;
  for (int i = 0; i < 128; ++i) v.push_back({static_cast<uint8_t>(i), 20});
  OLED_Fill(Black);
  OLED_Dashedline(v.data(), static_cast<uint16_t>(v.size()));

  // Columns 0-3 lit, then 5 dark / 5 lit alternately, the last 4 dark. The
  // vertex shared by two segments takes the colour of the later one.
  for (int x = 0; x < 128; ++x) {
    const bool lit = x < 4 || (x < 124 && ((x - 4) / 5) % 2 == 1);
    EXPECT_EQ(buffer_pixel(x, 20), lit) << "column " << x;
  }
  EXPECT_EQ(lit_pixels().size(), 4u + 12 * 5);
  EXPECT_TRUE(buffer_pixel(119, 20));
  EXPECT_TRUE(buffer_pixel(123, 20));
  EXPECT_FALSE(buffer_pixel(124, 20));

  // Dark dashes clear what they pass over.
  OLED_Fill(White);
  OLED_Dashedline(v.data(), static_cast<uint16_t>(v.size()));
  EXPECT_FALSE(buffer_pixel(4, 20));
  EXPECT_TRUE(buffer_pixel(4, 19));
}

TEST_F(Lines, JumpsLongerThanADashStayVisibleInADarkDash) {
  struct Case {
    uint8_t low;  // the trace steps from row 40 to this row at column 7
    Pixels lit_in_columns_6_and_7;
  };
  Pixels eleven;
  for (int y = 35; y <= 40; ++y) eleven.emplace_back(6, y);
  for (int y = 30; y <= 34; ++y) eleven.emplace_back(7, y);
  const Case cases[] = {{29, eleven}, {30, {}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.low));
    std::vector<OLED_VERTEX> v;
    for (int i = 0; i < 12; ++i) v.push_back({static_cast<uint8_t>(i), static_cast<uint8_t>(i < 7 ? 40 : c.low)});
    OLED_Fill(Black);
    OLED_Dashedline(v.data(), static_cast<uint16_t>(v.size()));
    Pixels in_6_7;
    for (auto p : lit_pixels())
      if (p.first == 6 || p.first == 7) in_6_7.push_back(p);
    EXPECT_EQ(in_6_7, sorted(c.lit_in_columns_6_and_7));
    EXPECT_FALSE(buffer_pixel(7, c.low));
  }
}

}  // namespace
