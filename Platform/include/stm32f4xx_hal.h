// The platform's one set of names: both backends (Platform/sim and
// Platform/stm32f4) implement exactly what is declared below.
#pragma once
#include "stm32f4xx_hal_conf.h"
#include "stm32f4xx_hal_def.h"

#include "stm32f4xx_hal_cortex.h"
#include "stm32f4xx_hal_rcc.h"
#include "stm32f4xx_hal_gpio.h"
#include "stm32f4xx_hal_pwr.h"
#include "stm32f4xx_hal_flash.h"
#include "stm32f4xx_hal_tim.h"
#include "stm32f4xx_hal_i2c.h"
#include "stm32f4xx_hal_uart.h"
#include "stm32f4xx_hal_adc.h"
#include "stm32f4xx_hal_dac.h"
#include "stm32f4xx_hal_dma.h"
#include "stm32f4xx_hal_sd.h"
#include "stm32f4xx_hal_pcd.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
  HAL_TICK_FREQ_10HZ = 100U,
  HAL_TICK_FREQ_100HZ = 10U,
  HAL_TICK_FREQ_1KHZ = 1U,
  HAL_TICK_FREQ_DEFAULT = HAL_TICK_FREQ_1KHZ
} HAL_TickFreqTypeDef;

extern volatile uint32_t uwTick;
extern uint32_t uwTickPrio;
extern HAL_TickFreqTypeDef uwTickFreq;

// Flash caches and prefetch, priority grouping 4, 1 ms tick, HAL_MspInit.
HAL_StatusTypeDef HAL_Init(void);
HAL_StatusTypeDef HAL_InitTick(uint32_t TickPriority);
void HAL_MspInit(void);  // board code
void HAL_IncTick(void);
uint32_t HAL_GetTick(void);
// Returns once the tick has advanced by Delay + 1 (never shorter than Delay ms).
void HAL_Delay(uint32_t Delay);

#ifdef __cplusplus
}
#endif
