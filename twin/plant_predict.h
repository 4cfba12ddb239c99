// What a plant's figures mean for the labs: the twin run with them through
// the same experiments a class runs on the board. The ultimate gain and its
// period come from the ziegler_nichols tool, the P-control program's
// 100 rpm step from the motor_pcontrol twin; both run as their own
// processes (each links its own program), found beside the caller.
#pragma once
#include <string>

#include "board/motor_params.h"

namespace twin_tool {

struct LabTools {
  std::string ziegler_nichols;  // executable paths
  std::string motor_pcontrol;
};

// The tools in the same folder as the running executable.
LabTools lab_tools_beside_self();

struct LabPrediction {
  double ku = 0;       // ultimate gain, the program's unit (rpm command per rpm of error)
  double tu_s = 0;     // period at the ultimate gain
  double step_rpm = 0;  // motor_pcontrol, button 5 (100 rpm step): mean measured output over its last 3 s of 6
  std::string problem;  // set if a tool failed; the figures are then 0
};

LabPrediction predict_lab(const board::MotorParams& params, const LabTools& tools);

}  // namespace twin_tool
