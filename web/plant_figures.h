// The motor's figures as plain numbers in a fixed order: how the page hands
// a plant from the lab module (which reads and writes plant files) to a
// program's model (which has no TOML reader, to stay small).
#pragma once
#include <array>
#include <cstddef>

#include "board/motor_params.h"

namespace web {

inline constexpr std::array kPlantFigures = {
    &board::MotorParams::supply_voltage, &board::MotorParams::no_load_speed_rpm, &board::MotorParams::gear_ratio,
    &board::MotorParams::resistance,     &board::MotorParams::inductance,        &board::MotorParams::rotor_inertia,
    &board::MotorParams::output_inertia, &board::MotorParams::viscous_friction,  &board::MotorParams::coulomb_friction,
};
inline constexpr std::size_t kPlantFigureCount = kPlantFigures.size();

inline board::MotorParams params_from(const double* figures) {
  board::MotorParams p;
  for (std::size_t i = 0; i < kPlantFigureCount; ++i) p.*kPlantFigures[i] = figures[i];
  return p;
}

inline void figures_of(const board::MotorParams& p, double* figures) {
  for (std::size_t i = 0; i < kPlantFigureCount; ++i) figures[i] = p.*kPlantFigures[i];
}

}  // namespace web
