// ADC1: set up for single software-started conversions of the supply
// input; no program starts one.
#include "adc.h"

ADC_HandleTypeDef hadc1;

// HAL_ADC_Init calls HAL_ADC_MspInit below before it touches the registers, so clock and pins are
// ready by then.
extern "C" void MX_ADC1_Init(void) {
  ADC_ChannelConfTypeDef channel = {};

  hadc1.Instance = ADC1;
  hadc1.Init.ClockPrescaler = ADC_CLOCK_SYNC_PCLK_DIV4;  // 84 MHz / 4 = 21 MHz
  hadc1.Init.Resolution = ADC_RESOLUTION_12B;
  hadc1.Init.ScanConvMode = DISABLE;
  hadc1.Init.ContinuousConvMode = DISABLE;
  hadc1.Init.DiscontinuousConvMode = DISABLE;
  hadc1.Init.ExternalTrigConvEdge = ADC_EXTERNALTRIGCONVEDGE_NONE;
  hadc1.Init.ExternalTrigConv = ADC_SOFTWARE_START;
  hadc1.Init.DataAlign = ADC_DATAALIGN_RIGHT;
  hadc1.Init.NbrOfConversion = 1;
  hadc1.Init.DMAContinuousRequests = DISABLE;
  hadc1.Init.EOCSelection = ADC_EOC_SINGLE_CONV;
  if (HAL_ADC_Init(&hadc1) != HAL_OK) {
    Error_Handler();
  }

  // Channel 9 is PB1, the ADC_POWER_SUP pin.
  channel.Channel = ADC_CHANNEL_9;
  channel.Rank = 1;
  // Sampling takes 3 cycles and a 12-bit conversion 12 more: 15 cycles at 21 MHz, about 0.7 us.
  channel.SamplingTime = ADC_SAMPLETIME_3CYCLES;
  channel.Offset = 0;
  if (HAL_ADC_ConfigChannel(&hadc1, &channel) != HAL_OK) {
    Error_Handler();
  }
}

extern "C" void HAL_ADC_MspInit(ADC_HandleTypeDef* hadc) {
  // The HAL calls this one function for every ADC, so others are left alone.
  if (hadc->Instance != ADC1) {
    return;
  }
  GPIO_InitTypeDef init = {};
  __HAL_RCC_ADC1_CLK_ENABLE();
  __HAL_RCC_GPIOA_CLK_ENABLE();
  __HAL_RCC_GPIOB_CLK_ENABLE();

  init.Pin = TEMP_SEN_Pin;
  init.Mode = GPIO_MODE_ANALOG;
  init.Pull = GPIO_NOPULL;
  HAL_GPIO_Init(TEMP_SEN_GPIO_Port, &init);

  // Mode and pull carry over from the pin above, so these two become analog as well.
  init.Pin = HMI_POT_Pin | ADC_POWER_SUP_Pin;
  HAL_GPIO_Init(HMI_POT_GPIO_Port, &init);
}
