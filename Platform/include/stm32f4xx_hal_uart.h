/*
 * Declares the UART handle and its set-up; the caller fills Instance and Init before
 * HAL_UART_Init.
 */
#pragma once
#include "stm32f4xx_hal_def.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
  HAL_UART_STATE_RESET = 0x00U,
  HAL_UART_STATE_READY = 0x20U,
  HAL_UART_STATE_ERROR = 0xE0U
} HAL_UART_StateTypeDef;

typedef struct {
  uint32_t BaudRate;
  uint32_t WordLength;
  uint32_t StopBits;
  uint32_t Parity;
  uint32_t Mode;
  uint32_t HwFlowCtl;
  uint32_t OverSampling;
} UART_InitTypeDef;

typedef struct {
  USART_TypeDef* Instance;
  UART_InitTypeDef Init;
  HAL_LockTypeDef Lock;
  volatile HAL_UART_StateTypeDef gState;
  volatile uint32_t ErrorCode;
} UART_HandleTypeDef;

// The length includes the parity bit, so 8B with parity leaves seven data bits.
#define UART_WORDLENGTH_8B 8U
#define UART_WORDLENGTH_9B 9U
#define UART_STOPBITS_1 1U
#define UART_STOPBITS_2 2U
#define UART_PARITY_NONE 0x0U
#define UART_PARITY_EVEN 0x1U
#define UART_PARITY_ODD 0x2U
#define UART_MODE_RX 0x1U
#define UART_MODE_TX 0x2U
// Equals RX | TX, so either direction can be tested as a bit.
#define UART_MODE_TX_RX 0x3U
#define UART_HWCONTROL_NONE 0x0U
#define UART_HWCONTROL_RTS 0x1U
#define UART_HWCONTROL_CTS 0x2U
#define UART_HWCONTROL_RTS_CTS 0x3U
// Samples per bit. Choosing 8 doubles the highest reachable baud rate but tolerates less clock
// deviation.
#define UART_OVERSAMPLING_16 16U
#define UART_OVERSAMPLING_8 8U

HAL_StatusTypeDef HAL_UART_Init(UART_HandleTypeDef* huart);
void HAL_UART_MspInit(UART_HandleTypeDef* huart);  // board code

#ifdef __cplusplus
}
#endif
