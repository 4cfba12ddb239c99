// The motor model: H-bridge, DC motor with gearbox, quadrature encoder.
//
// H-bridge: FIN (PA5) and RIN (PA6). High/low drives forward, low/high
// reverse, both high brakes (terminals shorted), both low leaves the motor
// open (no current, it coasts). Under PWM the model applies the
// duty-averaged terminal voltage (FIN fraction - RIN fraction) x supply,
// ignoring the ripple within a PWM period and the freewheeling path of the
// off-phases; only both inputs low all the time is an open circuit.
//
// Motor: armature R, L with back-EMF, rotor plus reflected output inertia,
// viscous and Coulomb friction, an optional load torque on the output shaft
// that opposes its rotation. Integrated in fixed steps (exact exponential
// for the current, semi-implicit for the speed); the bridge inputs are
// sampled at the start of each step.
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
double current();             // A, armature
double terminal_voltage();    // V, as applied in the present step
std::int64_t edges();         // net signed edge count since reset
std::uint64_t edge_events();  // every edge since reset
bool phase_a();
bool phase_b();

}  // namespace twin::plant
