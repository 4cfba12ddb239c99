/*
 * Describes DAC set-up and its interrupt entry. A handle goes through HAL_DAC_Init first, then
 * HAL_DAC_ConfigChannel once per output used; the TIM6_DAC vector passes the same handle to
 * HAL_DAC_IRQHandler.
 */
#pragma once
#include "stm32f4xx_hal_def.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum { HAL_DAC_STATE_RESET = 0x0U, HAL_DAC_STATE_READY = 0x1U, HAL_DAC_STATE_ERROR = 0x4U } HAL_DAC_StateTypeDef;

typedef struct {
  DAC_TypeDef* Instance;
  volatile HAL_DAC_StateTypeDef State;
  HAL_LockTypeDef Lock;
  volatile uint32_t ErrorCode;
} DAC_HandleTypeDef;

typedef struct {
  uint32_t DAC_Trigger;
  uint32_t DAC_OutputBuffer;
} DAC_ChannelConfTypeDef;

#define DAC_CHANNEL_1 0x1U
#define DAC_CHANNEL_2 0x2U
#define DAC_TRIGGER_NONE 0x0U
#define DAC_TRIGGER_SOFTWARE 0x8U
// Enabled is the zero value, so a zero-initialised channel record means no trigger and the output
// buffer on.
#define DAC_OUTPUTBUFFER_ENABLE 0x0U
#define DAC_OUTPUTBUFFER_DISABLE 0x1U

HAL_StatusTypeDef HAL_DAC_Init(DAC_HandleTypeDef* hdac);
HAL_StatusTypeDef HAL_DAC_ConfigChannel(DAC_HandleTypeDef* hdac, DAC_ChannelConfTypeDef* sConfig, uint32_t Channel);
void HAL_DAC_IRQHandler(DAC_HandleTypeDef* hdac);
void HAL_DAC_MspInit(DAC_HandleTypeDef* hdac);  // board code

#ifdef __cplusplus
}
#endif
