// The board's motor model as the twin runs it (see board/motor.h): one
// motor on the twin's pins, stepped by the twin's scheduler.
#pragma once
#include <cstdint>

#include "board/motor_params.h"

namespace twin::plant {

// The figures the motor runs with: the defaults until set. They stay over
// twin::reset(), so a tool sets them once for all its runs. Checked: a
// motor the model cannot run stops with unsupported().
void set_params(const board::MotorParams& params);
const board::MotorParams& params();

// Load torque on the output shaft in N m (>= 0); it opposes rotation and
// holds the shaft at rest up to its size.
void set_load_torque(double nm);
double load_torque();

// Where the motor settles with the bridge as driven now (see board/motor.h).
double steady_output_speed_rpm();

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
