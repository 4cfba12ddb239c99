// Proportional speed controller with a fixed gain; its output is a signed
// duty in percent. Also the reference generators the panel picks from.
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

extern float kProp;
extern float error;             // last reference minus output speed, rpm
extern float controllerOutput;  // last output, percent duty

void Controller_Init(float kp);
void RunProportionalController(float refSpeed);
// +60 rpm for 1000 ms, then -60 rpm for 1000 ms, period timed from timeRef.
float GenerateRefSpeed_Square(void);
// A constant 100 rpm.
float GenerateRefSpeed_Step(void);

#ifdef __cplusplus
}
#endif
