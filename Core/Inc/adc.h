/*
 * Shares the ADC1 handle and its set-up call with other modules.
 */
#pragma once
#include "main.h"

#ifdef __cplusplus
extern "C" {
#endif

extern ADC_HandleTypeDef hadc1;

void MX_ADC1_Init(void);

#ifdef __cplusplus
}
#endif
