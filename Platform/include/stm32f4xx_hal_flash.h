/*
 * Flash wait-state counts, 0 to 7, for the FLatency argument of HAL_RCC_ClockConfig.
 */
#pragma once
#include "stm32f4xx_hal_def.h"

#define FLASH_LATENCY_0 0U
#define FLASH_LATENCY_1 1U
#define FLASH_LATENCY_2 2U
#define FLASH_LATENCY_3 3U
#define FLASH_LATENCY_4 4U
#define FLASH_LATENCY_5 5U
#define FLASH_LATENCY_6 6U
#define FLASH_LATENCY_7 7U
