// Fitting the twin's motor to what a real board shows: its static curve
// (output speed against duty or open-loop reference) and, if recorded, a
// step response from rest. Least squares by Eigen's Levenberg-Marquardt,
// the model being the twin's own motor driven through the firmware's drive.
// Needs a program's firmware linked (set-up functions and the drive).
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "board/motor_params.h"

namespace twin_tool::fit {

// What the measurements were driven with: a duty in percent
// (Motor_SetPWMDutyPercent) or an open-loop reference in output-shaft rpm
// (Motor_SetOutputSpeedRPM, as motor_openloop does).
enum class Drive { Duty, Reference };

struct CurvePoint {
  double command = 0;
  double output_rpm = 0;
};
struct Curve {
  Drive drive = Drive::Duty;
  std::vector<CurvePoint> points;
};

// From rest, the drive set to `command` at time 0; the output shaft's speed
// at the recorded times. (The board's own reading is the mean over the
// sampling period before it, so it belongs to the middle of that period.)
struct StepRecord {
  Drive drive = Drive::Duty;
  double command = 0;
  std::vector<double> time_s;
  std::vector<double> output_rpm;
};

// CSV with a header: duty_pct or reference_rpm, and output_rpm. Lines
// starting with # and blank lines are skipped. Empty error on success.
Curve parse_curve_csv(const std::string& text, std::string& error);
// CSV with a header: time_s and output_rpm.
StepRecord parse_step_csv(const std::string& text, Drive drive, double command, std::string& error);

// The twin's answers with the figures in force (twin::plant::params()).
double model_static_speed(Drive drive, double command);
std::vector<double> model_step(const StepRecord& record);

struct Result {
  board::MotorParams params;
  bool resistance_fitted = false;
  std::string resistance_note;      // why it was held, if it was
  std::vector<double> curve_residuals;  // model - measured, rpm, per point
  double curve_rms_rpm = 0;
  bool inertia_fitted = false;
  std::vector<double> step_residuals;
  double step_rms_rpm = 0;
};

// Fits coulomb_friction and viscous_friction (and resistance when the curve
// pins it down to 10 %) to the curve, then output_inertia to the step
// response if one is given; the other figures stay as in `start`. Leaves
// the twin's motor with the figures of the result.
Result fit_plant(const Curve& curve, const StepRecord* step, const board::MotorParams& start);

}  // namespace twin_tool::fit
