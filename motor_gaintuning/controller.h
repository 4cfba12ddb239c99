// Proportional speed controller for the ultimate-gain experiment; its
// output is an output-shaft speed command in rpm. Also the square-wave
// reference generator the panel runs on every pass.
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

extern float kProp;             // stepped on line by the panel
extern float error;             // last reference minus output speed, rpm
extern float controllerOutput;  // last output, output-shaft rpm

void Controller_Init(float kp);
void RunProportionalController(float refSpeed);
// amp1 for the first time1 ms of each period, amp2 for the next time2 ms.
float GenerateRefSpeed_Square(float amp1, uint32_t time1, float amp2, uint32_t time2);

#ifdef __cplusplus
}
#endif
