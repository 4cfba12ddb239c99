// One row per main-loop pass, and its CSV text: the same columns for every
// tool that runs a program.
#pragma once
#include <cstdint>
#include <cstdio>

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

// CSV text of the rows with the header the program's columns call for.
void write_trace_header(std::FILE* f, bool closed_loop);
void write_trace_row(std::FILE* f, const PassRow& row, bool closed_loop);

}  // namespace twin_tool
