// DAC channel 1 on the H-bridge reference pin: configured, never enabled.
#include "dac.h"

#include "program_config.h"

DAC_HandleTypeDef hdac;

extern "C" void MX_DAC_Init(void) {
  DAC_ChannelConfTypeDef channel = {};

  hdac.Instance = DAC;
  if (HAL_DAC_Init(&hdac) != HAL_OK) {
    Error_Handler();
  }

  // With no trigger, a value written to the data register moves to the output without waiting for
  // a timer or software event.
  channel.DAC_Trigger = DAC_TRIGGER_NONE;
  channel.DAC_OutputBuffer = DAC_OUTPUTBUFFER_ENABLE;
  if (HAL_DAC_ConfigChannel(&hdac, &channel, DAC_CHANNEL_1) != HAL_OK) {
    Error_Handler();
  }
}

extern "C" void HAL_DAC_MspInit(DAC_HandleTypeDef* dac) {
  if (dac->Instance != DAC) {
    return;
  }
  GPIO_InitTypeDef init = {};
  __HAL_RCC_DAC_CLK_ENABLE();
  __HAL_RCC_GPIOA_CLK_ENABLE();

  // PA4 is the fixed output of DAC channel 1.
  init.Pin = MOTOR_VREF_Pin;
  init.Mode = GPIO_MODE_ANALOG;
  init.Pull = GPIO_NOPULL;
  HAL_GPIO_Init(MOTOR_VREF_GPIO_Port, &init);

#if PROGRAM_HAS_DAC_IRQ
  // Timer 6 and the DAC share this vector. Priority 0 is the highest, ahead of the encoder edges
  // at 4.
  HAL_NVIC_SetPriority(TIM6_DAC_IRQn, 0, 0);
  HAL_NVIC_EnableIRQ(TIM6_DAC_IRQn);
#endif
}
