// One run of a program on the twin: board faults and button presses put in
// place, the firmware's main run in virtual time, and what the tool writes
// out gathered on the way (a row per main-loop pass, a frame per refresh).
#pragma once
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <vector>

#include "options.h"
#include "trace.h"
#include "probe.h"
#include "twin/core.h"
#include "twin/ssd1306.h"

namespace twin_tool {

struct Frame {
  twin::Time at = 0;  // end of the transfer
  twin::Glass glass;
};

struct RunSetup {
  double time_s = 10.0;
  std::vector<Press> presses;
  bool no_display = false;
  bool no_crystal = false;
  std::optional<std::uint32_t> tick_start;
  double load_nm = 0.0;               // from the start
  std::vector<LoadStep> load_steps;  // later changes, as events at their times
  std::vector<board::I2cFaultWindow> i2c_faults;  // on the display's bus
  bool realtime = false;
  bool progress = false;  // report on stderr as the run goes on
  bool keep_rows = true;     // collect the rows in the outcome
  bool keep_frames = false;  // collect the frames in the outcome
  // Called after the board reset, just before the firmware starts (for
  // faults a test puts in).
  std::function<void()> before_run;
  // Called as the run goes, for output that should not wait for the end.
  std::function<void(const PassRow&)> on_row;
  std::function<void(const Frame&)> on_frame;
};

struct RunOutcome {
  twin::RunResult result{};
  std::vector<PassRow> rows;
  std::vector<Frame> frames;
  std::uint64_t passes = 0;
  twin::Glass glass;  // at the end
};

// Puts the board into its reset state, applies the setup and runs the
// program's main until the time is up (or a fault stops it).
RunOutcome run_program(const ProgramProbe& program, const RunSetup& setup);

// Drives push button 1..5 (pressed = pin high) from now on.
void set_button(int button, bool pressed);

}  // namespace twin_tool
