// Operator panel of the open-loop program: five buttons set the reference,
// the screen shows it with the measured speeds over the trend chart.
#pragma once
#include <stdint.h>

#include "OLED.h"

#ifdef __cplusplus
extern "C" {
#endif

extern int32_t refSpeed_rpm;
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
