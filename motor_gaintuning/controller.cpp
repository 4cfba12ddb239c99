#include "controller.h"

#include "hmi.h"
#include "main.h"
#include "motor.h"

float kProp;
float error;
float controllerOutput;
uint32_t timeRef;  // tick at which the present square-wave period began

void Controller_Init(float kp) {
  kProp = kp;
  error = 0.0f;
  controllerOutput = 0.0f;
  timeRef = HAL_GetTick();
}

void RunProportionalController(float refSpeed) {
  error = refSpeed - outputSpeed_rpm;
  controllerOutput = kProp * error;
  Motor_SetOutputSpeedRPM(controllerOutput);
  HMI_UpdateChart();
}

float GenerateRefSpeed_Square(float amp1, uint32_t time1, float amp2, uint32_t time2) {
  // Summed in 64 bits so that long levels cannot wrap the period short.
  const uint64_t period = static_cast<uint64_t>(time1) + time2;
  // A late call lengthens the period it ends: the next one starts now.
  if (HAL_GetTick() - timeRef > period) {
    timeRef = HAL_GetTick();
    return amp1;
  }
  return HAL_GetTick() - timeRef > time1 ? amp2 : amp1;
}
