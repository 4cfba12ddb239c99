/*
 * Shares the handles of timers 2, 3 and 10 and their set-up calls.
 */
#pragma once
#include "main.h"

#ifdef __cplusplus
extern "C" {
#endif

extern TIM_HandleTypeDef htim2;
extern TIM_HandleTypeDef htim3;
extern TIM_HandleTypeDef htim10;

void MX_TIM2_Init(void);
void MX_TIM3_Init(void);
void MX_TIM10_Init(void);

#ifdef __cplusplus
}
#endif
