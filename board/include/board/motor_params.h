// The board's motor, H-bridge and encoder: every physical figure of the
// motor model, in one place. Calibrate here.
//
// The motor is a small 5 V brushed DC motor of the micro-gearmotor class
// (16000 rpm no-load, 120:1 gearbox) with a flywheel on the output shaft;
// the flywheel's inertia, reflected through the gearbox, dominates and sets
// the mechanical time constant (about 55 ms at full drive with the figures
// below). Under sign-magnitude PWM the current is discontinuous (L/R is
// 100 us against a 780 us period), so the speed loop's gain and speed
// depend on the duty: at duty d the time constant is about
// J R / (Kt Ke (x + d)) with x = R b / (Kt Ke), and friction and the
// current's rise at short on-times make the static curve steep at low duty.
#pragma once
#include "board/time.h"

namespace board::motor_params {

inline constexpr double kPi = 3.14159265358979323846;

// Supply and motor data.
inline constexpr double kSupplyVoltage = 5.0;     // V across the bridge at full drive
inline constexpr double kNoLoadSpeedRpm = 16000;  // motor shaft, full supply, no load
inline constexpr double kGearRatio = 120.0;       // motor turns per output turn

// Electrical: armature resistance and inductance.
inline constexpr double kResistance = 5.0;     // ohm
inline constexpr double kInductance = 0.5e-3;  // H (L/R = 100 us)

// Mechanical, at the motor shaft unless told otherwise.
inline constexpr double kRotorInertia = 1.5e-8;      // kg m^2
// The flywheel sets how the closed loops behave. With 1.05e-3 (a steel disc
// of about 80 mm across and 1.3 kg) the gain-tuning program's P loop
// (around 50 rpm, duty about 11 %) settles up to a gain of 3.6 and
// oscillates with steady amplitude from 3.65-3.7 (period about 0.17 s),
// running into a saturated limit cycle above: the ultimate gain the board
// shows, at the program's start gain. The P-control program's loop works
// near 94 rpm at about 24 % duty, where the static curve is flatter, and
// settles at its fixed gain.
inline constexpr double kOutputInertia = 1.05e-3;  // kg m^2 on the output shaft (flywheel)
inline constexpr double kViscousFriction = 9.0e-8;   // N m s/rad
inline constexpr double kCoulombFriction = 3.0e-5;   // N m, also the breakaway torque
inline constexpr double kInertia = kRotorInertia + kOutputInertia / (kGearRatio * kGearRatio);

// Encoder on the motor shaft: 8 cycles of two phases, 32 edges a turn.
inline constexpr int kEdgesPerRevolution = 32;

// Integration step of the model (fixed, so runs are reproducible). The
// electrical part is solved exactly, so the step only has to be short
// against the mechanical time constant.
inline constexpr Time kStep = 500 * kUs;

namespace detail {
constexpr double sqrt_newton(double x) {
  double r = x > 1.0 ? x : 1.0;
  for (int i = 0; i < 64; ++i) r = 0.5 * (r + x / r);
  return r;
}
}  // namespace detail

inline constexpr double kNoLoadSpeed = kNoLoadSpeedRpm * 2.0 * kPi / 60.0;  // rad/s

// Motor constant Ke = Kt (V s/rad = N m/A), chosen so that the model runs at
// exactly kNoLoadSpeedRpm at full supply with its own friction as the only
// load: V = Ke w + R (b w + Tc) / Ke, the larger root.
inline constexpr double kMotorConstant =
    (kSupplyVoltage + detail::sqrt_newton(kSupplyVoltage * kSupplyVoltage -
                                          4.0 * kNoLoadSpeed * kResistance *
                                              (kViscousFriction * kNoLoadSpeed + kCoulombFriction))) /
    (2.0 * kNoLoadSpeed);

// Mechanical time constant J R / (Ke Kt).
inline constexpr double kMechanicalTimeConstant = kInertia * kResistance / (kMotorConstant * kMotorConstant);
static_assert(kMechanicalTimeConstant > 0.01 && kMechanicalTimeConstant < 0.1);

}  // namespace board::motor_params
