#pragma once
#include "stm32f4xx_hal_def.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
  uint32_t Pin;        // mask of GPIO_PIN_x of one port
  uint32_t Mode;       // GPIO_MODE_x
  uint32_t Pull;       // GPIO_NOPULL, GPIO_PULLUP, GPIO_PULLDOWN
  uint32_t Speed;      // GPIO_SPEED_FREQ_x
  uint32_t Alternate;  // alternate function number, alternate modes only
} GPIO_InitTypeDef;

typedef enum { GPIO_PIN_RESET = 0U, GPIO_PIN_SET } GPIO_PinState;

#define GPIO_PIN_0 ((uint16_t)0x0001U)
#define GPIO_PIN_1 ((uint16_t)0x0002U)
#define GPIO_PIN_2 ((uint16_t)0x0004U)
#define GPIO_PIN_3 ((uint16_t)0x0008U)
#define GPIO_PIN_4 ((uint16_t)0x0010U)
#define GPIO_PIN_5 ((uint16_t)0x0020U)
#define GPIO_PIN_6 ((uint16_t)0x0040U)
#define GPIO_PIN_7 ((uint16_t)0x0080U)
#define GPIO_PIN_8 ((uint16_t)0x0100U)
#define GPIO_PIN_9 ((uint16_t)0x0200U)
#define GPIO_PIN_10 ((uint16_t)0x0400U)
#define GPIO_PIN_11 ((uint16_t)0x0800U)
#define GPIO_PIN_12 ((uint16_t)0x1000U)
#define GPIO_PIN_13 ((uint16_t)0x2000U)
#define GPIO_PIN_14 ((uint16_t)0x4000U)
#define GPIO_PIN_15 ((uint16_t)0x8000U)
#define GPIO_PIN_All ((uint16_t)0xFFFFU)

// Mode word of this platform: bits 0-1 the port mode field (0 input,
// 1 output, 2 alternate, 3 analog), bit 4 open drain, bit 16 interrupt,
// bit 17 event, bit 20 rising edge, bit 21 falling edge.
#define GPIO_MODE_FIELD_MASK 0x3U
#define GPIO_MODE_OD_FLAG 0x10U
#define GPIO_MODE_IT_FLAG 0x10000U
#define GPIO_MODE_EVT_FLAG 0x20000U
#define GPIO_MODE_RISING_FLAG 0x100000U
#define GPIO_MODE_FALLING_FLAG 0x200000U

#define GPIO_MODE_INPUT 0x0U
#define GPIO_MODE_OUTPUT_PP 0x1U
#define GPIO_MODE_OUTPUT_OD (0x1U | GPIO_MODE_OD_FLAG)
#define GPIO_MODE_AF_PP 0x2U
#define GPIO_MODE_AF_OD (0x2U | GPIO_MODE_OD_FLAG)
#define GPIO_MODE_ANALOG 0x3U
#define GPIO_MODE_IT_RISING (GPIO_MODE_IT_FLAG | GPIO_MODE_RISING_FLAG)
#define GPIO_MODE_IT_FALLING (GPIO_MODE_IT_FLAG | GPIO_MODE_FALLING_FLAG)
#define GPIO_MODE_IT_RISING_FALLING (GPIO_MODE_IT_FLAG | GPIO_MODE_RISING_FLAG | GPIO_MODE_FALLING_FLAG)
#define GPIO_MODE_EVT_RISING (GPIO_MODE_EVT_FLAG | GPIO_MODE_RISING_FLAG)
#define GPIO_MODE_EVT_FALLING (GPIO_MODE_EVT_FLAG | GPIO_MODE_FALLING_FLAG)
#define GPIO_MODE_EVT_RISING_FALLING (GPIO_MODE_EVT_FLAG | GPIO_MODE_RISING_FLAG | GPIO_MODE_FALLING_FLAG)

#define GPIO_NOPULL 0x0U
#define GPIO_PULLUP 0x1U
#define GPIO_PULLDOWN 0x2U

#define GPIO_SPEED_FREQ_LOW 0x0U
#define GPIO_SPEED_FREQ_MEDIUM 0x1U
#define GPIO_SPEED_FREQ_HIGH 0x2U
#define GPIO_SPEED_FREQ_VERY_HIGH 0x3U

// Alternate-function numbers used on this board.
#define GPIO_AF1_TIM2 0x01U
#define GPIO_AF2_TIM3 0x02U
#define GPIO_AF3_TIM10 0x03U
#define GPIO_AF4_I2C1 0x04U
#define GPIO_AF4_I2C2 0x04U
#define GPIO_AF7_USART2 0x07U
#define GPIO_AF10_OTG_FS 0x0AU
#define GPIO_AF12_SDIO 0x0CU

void HAL_GPIO_Init(GPIO_TypeDef* GPIOx, GPIO_InitTypeDef* GPIO_Init);
void HAL_GPIO_DeInit(GPIO_TypeDef* GPIOx, uint32_t GPIO_Pin);
GPIO_PinState HAL_GPIO_ReadPin(GPIO_TypeDef* GPIOx, uint16_t GPIO_Pin);
void HAL_GPIO_WritePin(GPIO_TypeDef* GPIOx, uint16_t GPIO_Pin, GPIO_PinState PinState);
void HAL_GPIO_TogglePin(GPIO_TypeDef* GPIOx, uint16_t GPIO_Pin);
// Clears the pending flag of the line and calls the callback if it was pending.
void HAL_GPIO_EXTI_IRQHandler(uint16_t GPIO_Pin);
void HAL_GPIO_EXTI_Callback(uint16_t GPIO_Pin);  // board code

#ifdef __cplusplus
}
#endif
