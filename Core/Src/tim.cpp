// The motor's timers: TIM2 and TIM3 carry the PWM of the H-bridge inputs,
// TIM10 paces the speed sampling.
#include "tim.h"

#include "program_config.h"

TIM_HandleTypeDef htim2;
TIM_HandleTypeDef htim3;
TIM_HandleTypeDef htim10;

namespace {

constexpr uint32_t kPwmPeriod = 0xFFFFU;  // 16-bit compare values, about 1281.7 Hz at 84 MHz
constexpr uint32_t kSamplePriority = 5U;  // below the encoder edges (4)

// Sampling rate as the speed computation derives it, at the 168 MHz core clock.
constexpr uint32_t sample_rate_hz(uint32_t core_hz) {
  return core_hz / ((PROGRAM_SAMPLE_PERIOD + 1U) * (PROGRAM_SAMPLE_PRESCALER + 1U));
}
static_assert(sample_rate_hz(168000000U) == 10U || sample_rate_hz(168000000U) == 50U);
static_assert(PROGRAM_SAMPLE_PRESCALER <= 0xFFFFU && PROGRAM_SAMPLE_PERIOD <= 0xFFFFU);

// TIM2 and TIM3 share everything but the instance.
void init_pwm_timer(TIM_HandleTypeDef& htim, TIM_TypeDef* instance) {
  TIM_MasterConfigTypeDef master = {};
  TIM_OC_InitTypeDef oc = {};

  htim.Instance = instance;
  htim.Init.Prescaler = 0;
  htim.Init.CounterMode = TIM_COUNTERMODE_UP;
  htim.Init.Period = kPwmPeriod;
  htim.Init.ClockDivision = TIM_CLOCKDIVISION_DIV1;
  htim.Init.AutoReloadPreload = TIM_AUTORELOAD_PRELOAD_DISABLE;
  if (HAL_TIM_PWM_Init(&htim) != HAL_OK) {
    Error_Handler();
  }
  master.MasterOutputTrigger = TIM_TRGO_RESET;
  master.MasterSlaveMode = TIM_MASTERSLAVEMODE_DISABLE;
  if (HAL_TIMEx_MasterConfigSynchronization(&htim, &master) != HAL_OK) {
    Error_Handler();
  }
  oc.OCMode = TIM_OCMODE_PWM1;
  oc.Pulse = 0;
  oc.OCPolarity = TIM_OCPOLARITY_HIGH;
  oc.OCFastMode = TIM_OCFAST_DISABLE;
  if (HAL_TIM_PWM_ConfigChannel(&htim, &oc, TIM_CHANNEL_1) != HAL_OK) {
    Error_Handler();
  }
  HAL_TIM_MspPostInit(&htim);
}

void assign_channel_pin(GPIO_TypeDef* port, uint16_t pin, uint32_t alternate) {
  GPIO_InitTypeDef init = {};
  init.Pin = pin;
  init.Mode = GPIO_MODE_AF_PP;
  init.Pull = GPIO_NOPULL;
  init.Speed = GPIO_SPEED_FREQ_LOW;
  init.Alternate = alternate;
  HAL_GPIO_Init(port, &init);
}

}  // namespace

extern "C" {

void MX_TIM2_Init(void) { init_pwm_timer(htim2, TIM2); }

void MX_TIM3_Init(void) { init_pwm_timer(htim3, TIM3); }

void MX_TIM10_Init(void) {
  htim10.Instance = TIM10;
  htim10.Init.Prescaler = PROGRAM_SAMPLE_PRESCALER;
  htim10.Init.CounterMode = TIM_COUNTERMODE_UP;
  htim10.Init.Period = PROGRAM_SAMPLE_PERIOD;
  htim10.Init.ClockDivision = TIM_CLOCKDIVISION_DIV1;
  htim10.Init.AutoReloadPreload = TIM_AUTORELOAD_PRELOAD_ENABLE;
  if (HAL_TIM_Base_Init(&htim10) != HAL_OK) {
    Error_Handler();
  }
}

void HAL_TIM_PWM_MspInit(TIM_HandleTypeDef* htim) {
  if (htim->Instance == TIM2) {
    __HAL_RCC_TIM2_CLK_ENABLE();
  } else if (htim->Instance == TIM3) {
    __HAL_RCC_TIM3_CLK_ENABLE();
  }
}

void HAL_TIM_Base_MspInit(TIM_HandleTypeDef* htim) {
  if (htim->Instance == TIM10) {
    __HAL_RCC_TIM10_CLK_ENABLE();
    HAL_NVIC_SetPriority(TIM1_UP_TIM10_IRQn, kSamplePriority, 0);
    HAL_NVIC_EnableIRQ(TIM1_UP_TIM10_IRQn);
  }
}

// The channels also come out on PA0 and PB4; the H-bridge pins are
// connected by the motor module when it needs them.
void HAL_TIM_MspPostInit(TIM_HandleTypeDef* htim) {
  if (htim->Instance == TIM2) {
    __HAL_RCC_GPIOA_CLK_ENABLE();
    assign_channel_pin(GPIOA, GPIO_PIN_0, GPIO_AF1_TIM2);
  } else if (htim->Instance == TIM3) {
    __HAL_RCC_GPIOB_CLK_ENABLE();
    assign_channel_pin(GPIOB, GPIO_PIN_4, GPIO_AF2_TIM3);
  }
}

}  // extern "C"
