/*
 * Shared status, lock and flag types for the driver headers, plus the macros for timeouts, DMA
 * links and unused parameters.
 */
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "stm32f4xx.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum { HAL_OK = 0x00U, HAL_ERROR = 0x01U, HAL_BUSY = 0x02U, HAL_TIMEOUT = 0x03U } HAL_StatusTypeDef;

typedef enum { HAL_UNLOCKED = 0x00U, HAL_LOCKED = 0x01U } HAL_LockTypeDef;

// Negating zero gives 1, so SET and ENABLE can be tested directly as conditions.
typedef enum { RESET = 0U, SET = !RESET } FlagStatus, ITStatus;
typedef enum { DISABLE = 0U, ENABLE = !DISABLE } FunctionalState;

#define HAL_MAX_DELAY 0xFFFFFFFFU

// Ties a DMA handle to its owner in both directions.
#define __HAL_LINKDMA(HANDLE, FIELD, DMA) \
  do {                                    \
    (HANDLE)->FIELD = &(DMA);             \
    (DMA).Parent = (HANDLE);              \
  } while (0)

#define UNUSED(X) (void)(X)

#ifdef __cplusplus
}
#endif
