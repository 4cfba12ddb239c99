// Operator panel of the P-control program: buttons pick the reference
// (square wave, step, zero, +-20 trim), the screen shows reference, output,
// error and controller output over the trend chart.
#pragma once
#include <stdint.h>

#include "OLED.h"

#ifdef __cplusplus
extern "C" {
#endif

extern int32_t refSpeed;
extern uint32_t timeBtn;  // last accepted +-20 step
extern uint32_t timeScr;  // end of the last screen refresh
extern OLED_VERTEX setpoint[128];
extern OLED_VERTEX output[128];
extern char display_char[20];

void HMI_Init(void);
int32_t HMI_UpdateRefSpeed(void);
void HMI_UpdateChart(void);
void HMI_UpdateDisplay(void);

#ifdef __cplusplus
}
#endif
