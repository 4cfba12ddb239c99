#include "controller.h"

#include "hmi.h"
#include "main.h"
#include "motor.h"

float kProp;
float error;
float controllerOutput;
uint32_t timeRef;  // tick at which the present square-wave period began

namespace {

constexpr float SQUARE_AMP1_RPM = 60.0f;
constexpr uint32_t SQUARE_TIME1_MS = 1000;
constexpr float SQUARE_AMP2_RPM = -60.0f;
constexpr uint32_t SQUARE_TIME2_MS = 1000;
constexpr float STEP_RPM = 100.0f;

}  // namespace

void Controller_Init(float kp) {
  kProp = kp;
  error = 0.0f;
  controllerOutput = 0.0f;
  timeRef = HAL_GetTick();
}

void RunProportionalController(float refSpeed) {
  error = refSpeed - outputSpeed_rpm;
  controllerOutput = kProp * error;
  Motor_SetPWMDutyPercent(controllerOutput);
  HMI_UpdateChart();
}

float GenerateRefSpeed_Square(void) {
  // A late call lengthens the period it ends: the next one starts now.
  if (HAL_GetTick() - timeRef > SQUARE_TIME1_MS + SQUARE_TIME2_MS) {
    timeRef = HAL_GetTick();
    return SQUARE_AMP1_RPM;
  }
  return HAL_GetTick() - timeRef > SQUARE_TIME1_MS ? SQUARE_AMP2_RPM : SQUARE_AMP1_RPM;
}

float GenerateRefSpeed_Step(void) { return STEP_RPM; }
