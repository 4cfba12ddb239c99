// The motor model: H-bridge, DC motor with gearbox, quadrature encoder.
//
// H-bridge: FIN (PA5) and RIN (PA6). High/low drives forward, low/high
// reverse, both high brakes (terminals shorted), both low leaves the bridge
// open: a current still flowing returns to the supply through the
// freewheel diodes and dies away within microseconds, after which no
// current flows while the back-EMF stays below the supply (the motor
// coasts). Under PWM with a coasting off-phase (sign-magnitude drive, modes
// E and F) the small motor's current flows only while the bridge conducts
// and a little after (discontinuous conduction): the mean current is about
// d (V - E) / R rather than (d V - E) / R, so the speed rises steeply with
// duty at first and flattens towards full duty, and the motor's speed loop
// gets stiffer and faster as the duty rises. The model takes, per PWM
// period, the mean of each bridge state's current over its share of the
// period (rise and decay of the current solved exactly with L/R), and lets
// the mean current follow it with the lag L/R.
//
// Motor: armature R, L with back-EMF, rotor plus reflected output inertia,
// viscous and Coulomb friction, an optional load torque on the output shaft
// that opposes its rotation. Integrated in fixed steps (exact exponential
// for the current, semi-implicit for the speed); the bridge is reread only
// when an output changes.
//
// Encoder: 32 edges per motor turn on PA7 (A) and PB2 (B); B leads A when
// the motor turns forward (counting up). Each edge is put on its pin at its
// own virtual time, interpolated within the step.
#pragma once
#include <cstdint>

namespace twin::plant {

// Load torque on the output shaft in N m (>= 0); it opposes rotation and
// holds the shaft at rest up to its size.
void set_load_torque(double nm);
double load_torque();

double motor_angle();         // rad, motor shaft, 0 at reset
double motor_speed_rpm();     // signed, motor shaft
double output_speed_rpm();    // signed, gearbox output
double current();             // A, armature, mean over the PWM period
double terminal_voltage();    // V, mean over the PWM period, present step
std::int64_t edges();         // net signed edge count since reset
std::uint64_t edge_events();  // every edge since reset
bool phase_a();
bool phase_b();

}  // namespace twin::plant
