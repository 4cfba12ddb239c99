#pragma once
#include "stm32f4xx_hal_def.h"

#ifdef __cplusplus
extern "C" {
#endif

#define PWR_REGULATOR_VOLTAGE_SCALE1 1U
#define PWR_REGULATOR_VOLTAGE_SCALE2 2U

// Selects the regulator scale, then reads the setting back once.
void Platform_PWR_SetVoltageScale(uint32_t scale);
#define __HAL_PWR_VOLTAGESCALING_CONFIG(scale) Platform_PWR_SetVoltageScale(scale)

#ifdef __cplusplus
}
#endif
