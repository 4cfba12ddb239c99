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
#include "probe.h"
#include "twin/core.h"
#include "twin/ssd1306.h"

namespace twin_tool {

// The state at the end of one main-loop pass (when it starts its pause).
struct PassRow {
  double time_ms = 0;
  std::int32_t reference_rpm = 0;
  float output_rpm = 0;
  float motor_rpm = 0;
  std::int32_t encoder_position = 0;
  double fin_duty = 0;  // share of time the bridge input is high, 0..1
  double rin_duty = 0;
  float error_rpm = 0;
  float controller_output = 0;
  float kprop = 0;
};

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
  double load_nm = 0.0;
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

// CSV text of the rows with the header the program's columns call for.
void write_trace_header(std::FILE* f, bool closed_loop);
void write_trace_row(std::FILE* f, const PassRow& row, bool closed_loop);

}  // namespace twin_tool
