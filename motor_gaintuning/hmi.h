// Operator panel of the gain-tuning program: two buttons step the
// controller gain, a fixed square wave is the reference, the screen shows
// reference, output, error and gain over the trend chart.
#pragma once
#include <stdint.h>

#include "OLED.h"

#ifdef __cplusplus
extern "C" {
#endif

extern int32_t refSpeed;
extern uint32_t timeBtn;  // last accepted press; one lock for four buttons
extern uint32_t timeScr;  // end of the last screen refresh
extern OLED_VERTEX setpoint[128];
extern OLED_VERTEX output[128];
extern char display_char[20];

void HMI_Init(void);
void HMI_UpdateKProp(void);
int32_t HMI_UpdateRefSpeed(void);
void HMI_UpdateChart(void);
void HMI_UpdateDisplay(void);

#ifdef __cplusplus
}
#endif
