// The board's motor, H-bridge and encoder: every physical figure of the
// motor model, in one place, with their defaults. They can be read at run
// time from a plant file (TOML text, see parse_motor_params) so that the
// model can be made to match a real board without recompiling.
//
// The motor is a small 5 V brushed DC motor of the micro-gearmotor class
// (16000 rpm no-load, 120:1 gearbox) with a flywheel on the output shaft;
// the flywheel's inertia, reflected through the gearbox, dominates and sets
// the mechanical time constant (about 55 ms at full drive with the
// defaults). Under sign-magnitude PWM the current is discontinuous (L/R is
// 100 us against a 780 us period), so the speed loop's gain and speed
// depend on the duty: at duty d the time constant is about
// J R / (Kt Ke (x + d)) with x = R b / (Kt Ke), and friction and the
// current's rise at short on-times make the static curve steep at low duty.
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "board/time.h"

namespace board {

namespace motor_params {

inline constexpr double kPi = 3.14159265358979323846;

// Encoder on the motor shaft: 8 cycles of two phases, 32 edges a turn (the
// firmware counts with the same figure, so it is no plant parameter).
inline constexpr int kEdgesPerRevolution = 32;

// Integration step of the model (fixed, so runs are reproducible). The
// electrical part is solved exactly, so the step only has to be short
// against the mechanical time constant.
inline constexpr Time kStep = 500 * kUs;

}  // namespace motor_params

struct MotorParams {
  // Supply and motor data.
  double supply_voltage = 5.0;        // V across the bridge at full drive
  double no_load_speed_rpm = 16000;   // motor shaft, full supply, no load
  double gear_ratio = 120.0;          // motor turns per output turn

  // Electrical: armature resistance and inductance.
  double resistance = 5.0;     // ohm
  double inductance = 0.5e-3;  // H (L/R = 100 us)

  // Mechanical, at the motor shaft unless told otherwise.
  double rotor_inertia = 1.5e-8;  // kg m^2
  // The flywheel sets how the closed loops behave. With 1.05e-3 (a steel
  // disc of about 80 mm across and 1.3 kg) the gain-tuning program's P loop
  // (around 50 rpm, duty about 11 %) settles up to a gain of 3.6 and
  // oscillates with steady amplitude from 3.65-3.7 (period about 0.17 s),
  // running into a saturated limit cycle above: the ultimate gain the board
  // shows, at the program's start gain. The P-control program's loop works
  // near 94 rpm at about 24 % duty, where the static curve is flatter, and
  // settles at its fixed gain.
  double output_inertia = 1.05e-3;    // kg m^2 on the output shaft (flywheel)
  double viscous_friction = 9.0e-8;   // N m s/rad
  double coulomb_friction = 3.0e-5;   // N m, also the breakaway torque

  bool operator==(const MotorParams&) const = default;

  // Inertia at the motor shaft, rotor and reflected flywheel.
  double inertia() const { return rotor_inertia + output_inertia / (gear_ratio * gear_ratio); }
  double no_load_speed() const { return no_load_speed_rpm * 2.0 * motor_params::kPi / 60.0; }  // rad/s
  // Motor constant Ke = Kt (V s/rad = N m/A), chosen so that the model runs
  // at exactly no_load_speed_rpm at full supply with its own friction as the
  // only load: V = Ke w + R (b w + Tc) / Ke, the larger root. NaN if the
  // friction is too large for that speed.
  double motor_constant() const;
  // Mechanical time constant J R / (Ke Kt), s.
  double mechanical_time_constant() const;
};

// Outcome of reading a plant file: the parameters, or the key at fault and
// what is wrong with it (the key is empty for a file that is no TOML).
struct MotorParamsResult {
  std::optional<MotorParams> params;
  std::string key;
  std::string error;
};

// Reads a plant file's text (no file access, so any front end can use it).
// Every key is optional and starts from the defaults; each value is a
// string of a number and the key's unit, such as "5 ohm". An unknown key, a
// value without its unit or with another one, and a value outside what is
// physically possible are refused.
MotorParamsResult parse_motor_params(std::string_view toml_text);

// The parameters as a commented plant file that parse_motor_params reads
// back to the same values, bit for bit.
std::string format_motor_params(const MotorParams& params);

// Empty if the parameters describe a motor the model can run, else the key
// at fault with a message (as "key: message").
std::string check_motor_params(const MotorParams& params);

}  // namespace board
