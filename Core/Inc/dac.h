/*
 * Shares the DAC handle and its set-up call with other modules.
 */
#pragma once
#include "main.h"

#ifdef __cplusplus
extern "C" {
#endif

extern DAC_HandleTypeDef hdac;

void MX_DAC_Init(void);

#ifdef __cplusplus
}
#endif
