// Helpers for tests of whole programs on the twin: run the program's main
// for a while, hold buttons, read the text the glass shows.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "OLED_fonts.h"
#include "session.h"
#include "twin/core.h"
#include "twin/gpio.h"
#include "twin/ssd1306.h"

namespace program_test {

inline twin_tool::RunOutcome RunFor(double seconds, std::vector<twin_tool::Press> presses = {},
                                 bool keep_frames = false) {
  twin_tool::RunSetup setup;
  setup.time_s = seconds;
  setup.presses = std::move(presses);
  setup.keep_frames = keep_frames;
  return twin_tool::run_program(twin_tool::program_probe(), setup);
}

// Runs the program until just after the last pass before `seconds` has
// begun its pause: no transfer is under way, so the test can go on calling
// the firmware's functions outside the run. Runs are deterministic, so the
// second run ends where the first saw that pass.
inline twin_tool::RunOutcome Boot(double seconds) {
  const auto probe = RunFor(seconds);
  if (probe.rows.empty()) {
    ADD_FAILURE() << "no main-loop pass within " << seconds << " s";
    return probe;
  }
  return RunFor((probe.rows.back().time_ms + 0.001) / 1000.0);
}

inline twin_tool::Press Hold(int button, double from_s, double to_s) { return {button, from_s, to_s}; }

// Button levels for tests that call the panel directly: bit n-1 = button n.
inline void SetButtons(unsigned mask) {
  for (int b = 1; b <= 5; ++b) twin_tool::set_button(b, (mask >> (b - 1)) & 1U);
}
inline constexpr unsigned B1 = 1, B2 = 2, B3 = 4, B4 = 8, B5 = 16;

// Reads the characters of `font` that the glass shows from (x, y) on, cell
// by cell, up to the first cell that is no character; trailing blanks go.
inline std::string ReadText(const twin::Glass& glass, int x, int y, const FontDef& font) {
  std::string text;
  const int w = font.FontWidth, h = font.FontHeight;
  for (int cx = x; cx + w <= twin::Glass::kWidth; cx += w) {
    std::optional<char> found;
    for (int ch = 32; ch <= 126 && !found; ++ch) {
      bool same = true;
      for (int i = 0; i < h && same; ++i) {
        const std::uint16_t row = font.data[(ch - 32) * h + i];
        for (int j = 0; j < w && same; ++j) {
          same = glass.lit(cx + j, y + i) == (((row << j) & 0x8000) != 0);
        }
      }
      if (same) found = static_cast<char>(ch);
    }
    if (!found) break;
    text += *found;
  }
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// Value line n (1..4) of the panel.
inline std::string Line(const twin::Glass& glass, int n) { return ReadText(glass, 2, 10 + 10 * n, Font_7x10); }
inline std::string Title(const twin::Glass& glass) { return ReadText(glass, 2, 0, Font_11x18); }

// The number after the label of a line such as "Y 87".
inline long Value(const std::string& line) {
  const auto blank = line.rfind(' ');
  return blank == std::string::npos ? 0 : std::stol(line.substr(blank + 1));
}

}  // namespace program_test
