// The plant's static curve as a program's drive sees it: the board brought
// up as the programs do, the duty held, the output shaft's mean speed once
// it has settled. Friction, the bridge and the encoder all take part.
// Needs a program's firmware linked (set-up functions and the drive).
#pragma once
#include <cstdio>
#include <string>

#include "gpio.h"
#include "main.h"
#include "motor.h"
#include "probe.h"
#include "tim.h"
#include "twin/core.h"
#include "twin/plant.h"

namespace twin_tool {

// The board from reset to a drive ready for commands, motor at rest.
inline void bring_up_drive() {
  twin::reset();
  program_probe().clear_statics();
  SystemClock_Config();
  HAL_Init();
  MX_GPIO_Init();
  MX_TIM2_Init();
  MX_TIM3_Init();
  MX_TIM10_Init();
  Motor_Init();
  Motor_SetPWMDutyPercent(0.0f);  // connects the bridge pins
}

// Mean output-shaft speed in rpm with the drive held at `percent` from
// rest: 3 s to settle, then the mean over 2 s from the shaft angle.
inline double static_speed(double percent) {
  bring_up_drive();
  Motor_SetPWMDutyPercent(static_cast<float>(percent));
  twin::advance_by(3 * twin::kS);
  const double a0 = twin::plant::motor_angle();
  twin::advance_by(2 * twin::kS);
  const double a1 = twin::plant::motor_angle();
  return (a1 - a0) / 2.0 * 60.0 / (2.0 * 3.14159265358979323846) / twin::plant::params().gear_ratio;
}

// The curve as `gain_sweep static --csv` prints it and plant_fit reads it:
// fine duty steps below 30 % where friction bends the curve, coarse above.
// `each(duty, output_rpm, csv_line)` is called as every point is measured.
inline constexpr const char* kStaticCurveCsvHeader = "duty_pct,output_rpm\n";
template <typename Each>
void static_curve_points(Each&& each) {
  for (double d = 0; d <= 100.0 + 1e-9; d += d < 30 ? 2.5 : 10.0) {
    const double y = static_speed(d);
    char line[64];
    std::snprintf(line, sizeof line, "%.1f,%.4f\n", d, y);
    each(d, y, std::string(line));
  }
}

// Where a P loop with gain `percent_per_rpm` (duty per rpm of error) and a
// constant reference meets the static curve: the output it settles at if
// it settles. The loop's line falls with the output, the curve rises with
// the duty, so bisect on the output.
inline double p_control_output(double percent_per_rpm, double reference_rpm) {
  double lo = 0, hi = reference_rpm;
  for (int i = 0; i < 30; ++i) {
    const double y = 0.5 * (lo + hi);
    (static_speed(percent_per_rpm * (reference_rpm - y)) > y ? lo : hi) = y;
  }
  return 0.5 * (lo + hi);
}

}  // namespace twin_tool
