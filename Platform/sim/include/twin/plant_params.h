// The motor model's physical figures live with the board model.
#pragma once
#include "board/motor_params.h"
#include "twin/core.h"

namespace twin {
namespace plant_params = board::motor_params;
}  // namespace twin
