// Controller trials on the twin, beside the firmware: a control law runs
// in a loop of its own on the board the closed-loop programs set up. Each
// pass reads the speed the firmware's encoder module measured
// (outputSpeed_rpm), applies the duty through the firmware's drive
// (Motor_SetPWMDutyPercent) and pauses as the programs' loop does
// (HAL_Delay(20)). Needs a closed-loop program's firmware linked (its
// set-up functions, drive and 50 Hz speed sample).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "options.h"
#include "pid.h"
#include "zn_analysis.h"

namespace twin_tool::trial {

// Percent duty per rpm of output-shaft speed command: the unit of the
// gain-tuning program's gain, in which the ultimate gain is measured.
double duty_per_rpm();

// The closed-loop programs' pause at the end of each pass.
inline constexpr std::uint32_t kPause_ms = 20;

// What every trial runs: the reference steps from 0 to the level, the load
// torque starts at load_nm and steps at load_steps.
struct Scenario {
  double time_s = 9.0;
  double level_rpm = 50;
  double step_s = 1.0;
  double load_nm = 0.0;
  std::vector<LoadStep> load_steps;
};

// Every 2 ms of a run: the reference, the output speed the firmware last
// measured (what a board's trace shows), the duty and the model's true
// output-shaft speed.
struct Point {
  double t_s, reference_rpm, output_rpm, duty_pct, model_rpm;
};

// How the loop rides out the first load step (if it comes at least 1 s
// after the reference step): the drop below the speed it held in the
// second before, and the time until it is back within ±5 % of the level
// around that speed for good (-1 if it is not by the end or the next step).
struct LoadResponse {
  bool present = false;
  double at_s = 0, nm = 0;
  double before_rpm = 0, dip_rpm = 0, recovery_s = -1, after_rpm = 0;
};

struct Trial {
  std::string name;
  PidGains gains;  // percent duty per rpm, seconds
  std::vector<Point> points;
  std::vector<zn::Sample> speed;  // at each of the firmware's speed samples
  // Both of the measured speed at its samples, as a board's trace gives them.
  zn::StepResponse step;  // of the reference step, up to the first load step
  LoadResponse load;
  zn::StepResponse step_model;  // the same step, of the model's true speed at those samples
};

// One PID controller on the scenario, load steps included.
Trial run_trial(const std::string& name, const PidGains& gains, const Scenario& sc);

// The relay on the scenario's reference step, without load, for `seconds`
// after the step; the estimate over the second half of that.
struct RelayRun {
  RelaySetup setup;
  double seconds = 8.0;
  RelayEstimate estimate;
  std::vector<Point> points;
};
void run_relay(RelayRun& run, const Scenario& sc);

}  // namespace twin_tool::trial
