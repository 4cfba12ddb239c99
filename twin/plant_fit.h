// Fitting the twin's motor to what a real board shows: its static curve
// (output speed against duty or open-loop reference) and, if recorded, a
// step from rest and a coast-down, each as the firmware measured it.
// Least squares by Eigen's Levenberg-Marquardt, the model being the twin's
// own motor driven through the firmware's drive. Needs a program's firmware
// linked (set-up functions and the drive); its speed sample period is the
// one the records are taken to be measured with.
//
// No speed record can tell the armature resistance: scaling R and L by k
// and the friction and inertia by 1/k leaves every speed the same. The
// resistance is therefore always held (at the starting figure or one
// measured with an ohmmeter), and the other figures are an equivalent set
// for it; what the data fix are the combinations in Identified.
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

// The firmware's speed samples through a change of command: settled at
// `from` (0: at rest), then `to` from a moment somewhere within the records'
// span that the fit finds. Each sample is the mean output speed over the
// sample period that ends at its time, as the firmware measures it; the
// times may have any origin.
struct Record {
  Drive drive = Drive::Reference;
  double from = 0;
  double to = 0;
  std::vector<double> time_s;
  std::vector<double> output_rpm;
};

// CSV with a header: duty_pct or reference_rpm, and output_rpm. Lines
// starting with # and blank lines are skipped. Empty error on success.
Curve parse_curve_csv(const std::string& text, std::string& error);
// CSV with a header: time_s and output_rpm, the times rising.
Record parse_record_csv(const std::string& text, Drive drive, double from, double to, std::string& error);

// The firmware's speed sample period in seconds (from its timer set-up).
double sample_period_s();

// The twin's answers with the figures in force (twin::plant::params()).
double model_static_speed(Drive drive, double command);
// The record's samples as the firmware would measure them with the change
// of command at `change_s` (on the record's clock).
std::vector<double> model_record(const Record& record, double change_s);
// The same from a run that covers any change between the two bounds (the
// change is held within them): the fit's form, smooth in the change.
std::vector<double> model_record(const Record& record, double change_s, double earliest_s, double latest_s);

// Figures the fit may take, by their plant-file names. The resistance is
// not among them (see above).
inline constexpr const char* kFittable[] = {"no_load_speed_rpm", "inductance", "coulomb_friction",
                                            "viscous_friction", "output_inertia"};

struct Input {
  Curve curve;
  std::optional<Record> step;   // from rest
  std::optional<Record> coast;  // from a steady speed to 0
  std::vector<std::string> held;  // plant-file names held at `start`
};

// A figure or combination with its standard error (NaN if the data cannot
// give one).
struct Estimate {
  double value = 0;
  double sigma = 0;
};

// What the speeds fix whatever the resistance: the motor constant, the
// electrical time constant and, per unit of Ke/R, the friction and inertia.
struct Identified {
  Estimate motor_constant;  // Ke = Kt, V s/rad
  Estimate tau_e_s;         // L/R
  Estimate coulomb_volts;   // R Tc / Ke, V: the back-EMF's share lost to dry friction
  Estimate viscous_ratio;   // R b / Ke^2: viscous against electrical damping
  Estimate tau_m_s;         // J R / Ke^2, mechanical time constant at full conduction
};

struct Result {
  board::MotorParams params;
  std::vector<std::string> fitted;  // names of the figures fitted, in kFittable order
  std::vector<Estimate> estimates;  // one per fitted figure
  // Covariance of the fitted figures' natural logarithms, row-major.
  std::vector<double> log_covariance;
  Identified identified;
  std::vector<double> curve_residuals;  // model - measured, rpm, per point
  double curve_rms_rpm = 0;
  std::vector<double> step_residuals, coast_residuals;
  double step_rms_rpm = 0, coast_rms_rpm = 0;
  double step_change_s = 0, coast_change_s = 0;  // the moments found, on each record's clock
  std::string problem;  // set if the solver could not run the model
};

// Fits the figures that the records can tell (not those held) starting from
// `start`; the static curve alone cannot tell the inertia, which is then
// held too. Leaves the twin's motor with the figures of the result.
Result fit_plant(const Input& input, const board::MotorParams& start);

// The figures with their logarithms moved by `delta` along the fitted
// figures of `result` (for re-running a prediction at +-1 sigma).
board::MotorParams shifted(const Result& result, const std::vector<double>& delta);

// A figure by its plant-file name; NaN for an unknown name.
double figure(const board::MotorParams& params, const std::string& name);

// Reads a figure by plant-file name: "resistance" holds at the start value,
// "resistance=5.2 ohm" (or "5.2ohm") sets it too. The name goes to `name`;
// the value, if one was given, into `params`. Empty, or what is wrong.
std::string parse_hold(const std::string& text, board::MotorParams& params, std::string& name);

}  // namespace twin_tool::fit
