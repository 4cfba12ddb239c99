// Helpers for tests of whole programs on the twin: run the program's main
// for a while, hold buttons, read the text the glass shows.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "OLED_fonts.h"
#include "glass_text.h"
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

inline std::string ReadText(const twin::Glass& glass, int x, int y, const FontDef& font) {
  return twin_tool::read_text(glass, x, y, font);
}
inline std::string Line(const twin::Glass& glass, int n) { return twin_tool::panel_line(glass, n); }
inline std::string Title(const twin::Glass& glass) { return twin_tool::panel_title(glass); }

// The number after the label of a line such as "Y 87".
inline long Value(const std::string& line) {
  const auto blank = line.rfind(' ');
  return blank == std::string::npos ? 0 : std::stol(line.substr(blank + 1));
}

}  // namespace program_test
