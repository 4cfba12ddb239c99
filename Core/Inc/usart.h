/*
 * Shares the USART2 handle and its set-up call with other modules.
 */
#pragma once
#include "main.h"

#ifdef __cplusplus
extern "C" {
#endif

extern UART_HandleTypeDef huart2;

void MX_USART2_UART_Init(void);

#ifdef __cplusplus
}
#endif
