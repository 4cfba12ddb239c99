/*
 * Declares the timer interface for PWM output and for periodic interrupts. Either path starts with
 * its Init, which calls the matching board MspInit, followed by channel or master set-up and then
 * the start call. Update interrupts go through HAL_TIM_IRQHandler to
 * HAL_TIM_PeriodElapsedCallback.
 */
#pragma once
#include "stm32f4xx_hal_def.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
  HAL_TIM_STATE_RESET = 0x00U,  // not yet initialised: the next Init calls the MspInit
  HAL_TIM_STATE_READY = 0x01U,
  HAL_TIM_STATE_BUSY = 0x02U,
  HAL_TIM_STATE_ERROR = 0x04U
} HAL_TIM_StateTypeDef;

typedef struct {
  // The counter divides by Prescaler + 1 and wraps after Period + 1 ticks. From 84 MHz, 83 and 999
  // give a 1 MHz count and a 1 kHz update rate.
  uint32_t Prescaler;
  uint32_t CounterMode;
  uint32_t Period;
  uint32_t ClockDivision;
  uint32_t RepetitionCounter;
  // With preload enabled a new period waits for the next update event, so the running cycle is not
  // cut short.
  uint32_t AutoReloadPreload;
} TIM_Base_InitTypeDef;

typedef struct {
  TIM_TypeDef* Instance;
  TIM_Base_InitTypeDef Init;
  HAL_LockTypeDef Lock;
  volatile HAL_TIM_StateTypeDef State;
} TIM_HandleTypeDef;

typedef struct {
  uint32_t OCMode;
  // Compare value in counter ticks. In PWM1 counting up the output is active while the counter is
  // below it: 250 with a Period of 999 is 25 percent, and 0 is fully off.
  uint32_t Pulse;
  uint32_t OCPolarity;
  uint32_t OCNPolarity;
  uint32_t OCFastMode;
  uint32_t OCIdleState;
  uint32_t OCNIdleState;
} TIM_OC_InitTypeDef;

typedef struct {
  uint32_t MasterOutputTrigger;
  uint32_t MasterSlaveMode;
} TIM_MasterConfigTypeDef;

#define TIM_COUNTERMODE_UP 0x0U
#define TIM_COUNTERMODE_DOWN 0x1U
#define TIM_CLOCKDIVISION_DIV1 0x0U
#define TIM_CLOCKDIVISION_DIV2 0x1U
#define TIM_CLOCKDIVISION_DIV4 0x2U
#define TIM_AUTORELOAD_PRELOAD_DISABLE 0x0U
#define TIM_AUTORELOAD_PRELOAD_ENABLE 0x1U

// Output-compare modes are the OCxM field values of the timer.
#define TIM_OCMODE_TIMING 0x0U
#define TIM_OCMODE_ACTIVE 0x1U
#define TIM_OCMODE_INACTIVE 0x2U
#define TIM_OCMODE_TOGGLE 0x3U
#define TIM_OCMODE_PWM1 0x6U
#define TIM_OCMODE_PWM2 0x7U
#define TIM_OCPOLARITY_HIGH 0x0U
#define TIM_OCPOLARITY_LOW 0x1U
#define TIM_OCNPOLARITY_HIGH 0x0U
#define TIM_OCFAST_DISABLE 0x0U
#define TIM_OCFAST_ENABLE 0x1U
#define TIM_OCIDLESTATE_RESET 0x0U
#define TIM_OCNIDLESTATE_RESET 0x0U

// Plain channel numbers starting at 1, so table lookups need an offset.
#define TIM_CHANNEL_1 0x1U
#define TIM_CHANNEL_2 0x2U
#define TIM_CHANNEL_3 0x3U
#define TIM_CHANNEL_4 0x4U

#define TIM_TRGO_RESET 0x0U
// Sends each update event out as a trigger, letting another peripheral run at the timer's rate
// without an interrupt.
#define TIM_TRGO_UPDATE 0x2U
#define TIM_MASTERSLAVEMODE_DISABLE 0x0U
#define TIM_MASTERSLAVEMODE_ENABLE 0x1U

// DIER and SR bit of the update event.
#define TIM_IT_UPDATE 0x1U
#define TIM_FLAG_UPDATE 0x1U

// Sets interrupt-enable bits in the timer's DIER.
void Platform_TIM_EnableIT(TIM_HandleTypeDef* htim, uint32_t it);
#define __HAL_TIM_ENABLE_IT(HANDLE, IT) Platform_TIM_EnableIT((HANDLE), (IT))

HAL_StatusTypeDef HAL_TIM_PWM_Init(TIM_HandleTypeDef* htim);
HAL_StatusTypeDef HAL_TIM_PWM_ConfigChannel(TIM_HandleTypeDef* htim, TIM_OC_InitTypeDef* sConfig, uint32_t Channel);
HAL_StatusTypeDef HAL_TIM_PWM_Start(TIM_HandleTypeDef* htim, uint32_t Channel);
HAL_StatusTypeDef HAL_TIM_Base_Init(TIM_HandleTypeDef* htim);
HAL_StatusTypeDef HAL_TIM_Base_Start_IT(TIM_HandleTypeDef* htim);
HAL_StatusTypeDef HAL_TIMEx_MasterConfigSynchronization(TIM_HandleTypeDef* htim, TIM_MasterConfigTypeDef* sMasterConfig);
void HAL_TIM_IRQHandler(TIM_HandleTypeDef* htim);

// Board code.
void HAL_TIM_PWM_MspInit(TIM_HandleTypeDef* htim);
void HAL_TIM_Base_MspInit(TIM_HandleTypeDef* htim);
// Shared by the timers and run in interrupt context, so it should check htim->Instance and must
// not block.
void HAL_TIM_PeriodElapsedCallback(TIM_HandleTypeDef* htim);

#ifdef __cplusplus
}
#endif
