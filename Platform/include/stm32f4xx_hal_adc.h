/*
 * Describes how an ADC is configured, from the handle through to a single channel. The caller
 * fills Instance and Init in a handle and passes it to HAL_ADC_Init, which relies on the board's
 * HAL_ADC_MspInit for clocks and pins. HAL_ADC_ConfigChannel then places a channel in the
 * conversion sequence, so it comes after the initialisation.
 */
#pragma once
#include "stm32f4xx_hal_def.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
  uint32_t ClockPrescaler;
  uint32_t Resolution;
  uint32_t DataAlign;
  uint32_t ScanConvMode;
  uint32_t EOCSelection;
  FunctionalState ContinuousConvMode;
  uint32_t NbrOfConversion;
  FunctionalState DiscontinuousConvMode;
  uint32_t NbrOfDiscConversion;
  uint32_t ExternalTrigConv;
  uint32_t ExternalTrigConvEdge;
  FunctionalState DMAContinuousRequests;
} ADC_InitTypeDef;

typedef struct {
  uint32_t Channel;
  uint32_t Rank;
  uint32_t SamplingTime;
  uint32_t Offset;
} ADC_ChannelConfTypeDef;

// RESET is zero, so a handle with static storage starts in that state without any code.
typedef enum { HAL_ADC_STATE_RESET = 0x0U, HAL_ADC_STATE_READY = 0x1U, HAL_ADC_STATE_ERROR = 0x10U } HAL_ADC_StateTypeDef;

typedef struct {
  ADC_TypeDef* Instance;
  ADC_InitTypeDef Init;
  HAL_LockTypeDef Lock;
  volatile uint32_t State;
  volatile uint32_t ErrorCode;
} ADC_HandleTypeDef;

// The value is the divider itself, not a register field: with PCLK2 at 84 MHz, DIV4 clocks the ADC
// at 21 MHz.
#define ADC_CLOCK_SYNC_PCLK_DIV2 2U
#define ADC_CLOCK_SYNC_PCLK_DIV4 4U
#define ADC_CLOCK_SYNC_PCLK_DIV6 6U
#define ADC_CLOCK_SYNC_PCLK_DIV8 8U
#define ADC_RESOLUTION_12B 12U
#define ADC_RESOLUTION_10B 10U
#define ADC_RESOLUTION_8B 8U
#define ADC_RESOLUTION_6B 6U
#define ADC_DATAALIGN_RIGHT 0x0U
#define ADC_DATAALIGN_LEFT 0x1U
#define ADC_EOC_SEQ_CONV 0x0U
#define ADC_EOC_SINGLE_CONV 0x1U
#define ADC_EXTERNALTRIGCONVEDGE_NONE 0x0U
#define ADC_EXTERNALTRIGCONVEDGE_RISING 0x1U
#define ADC_SOFTWARE_START 0xFFU  // outside the 0..15 trigger numbers
#define ADC_CHANNEL_1 1U
#define ADC_CHANNEL_8 8U
#define ADC_CHANNEL_9 9U
// Sampling times are the SMPx field values.
#define ADC_SAMPLETIME_3CYCLES 0x0U
#define ADC_SAMPLETIME_15CYCLES 0x1U
#define ADC_SAMPLETIME_28CYCLES 0x2U
// A 12-bit conversion adds 12 cycles to the sampling time: 492 cycles, about 23.4 us at 21 MHz.
#define ADC_SAMPLETIME_480CYCLES 0x7U

HAL_StatusTypeDef HAL_ADC_Init(ADC_HandleTypeDef* hadc);
HAL_StatusTypeDef HAL_ADC_ConfigChannel(ADC_HandleTypeDef* hadc, ADC_ChannelConfTypeDef* sConfig);
void HAL_ADC_MspInit(ADC_HandleTypeDef* hadc);  // board code

#ifdef __cplusplus
}
#endif
