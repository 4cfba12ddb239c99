/*
 * Declares the DMA stream handle and the values that go into its Init. A peripheral handle points
 * to its DMA handle and Parent points back; __HAL_LINKDMA sets both, so neither side should be
 * changed alone.
 */
#pragma once
#include "stm32f4xx_hal_def.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum { HAL_DMA_STATE_RESET = 0x00U, HAL_DMA_STATE_READY = 0x01U, HAL_DMA_STATE_ERROR = 0x04U } HAL_DMA_StateTypeDef;

typedef struct {
  uint32_t Channel;
  uint32_t Direction;
  uint32_t PeriphInc;
  uint32_t MemInc;
  uint32_t PeriphDataAlignment;
  uint32_t MemDataAlignment;
  uint32_t Mode;
  uint32_t Priority;
  uint32_t FIFOMode;
  uint32_t FIFOThreshold;
  uint32_t MemBurst;
  uint32_t PeriphBurst;
} DMA_InitTypeDef;

typedef struct __DMA_HandleTypeDef {
  DMA_Stream_TypeDef* Instance;
  DMA_InitTypeDef Init;
  HAL_LockTypeDef Lock;
  volatile HAL_DMA_StateTypeDef State;
  // Untyped so that different peripheral handles can be the owner; code reading it must cast to
  // the type that was linked.
  void* Parent;
  volatile uint32_t ErrorCode;
} DMA_HandleTypeDef;

// Field values of the stream configuration register.
#define DMA_CHANNEL_4 4U
#define DMA_PERIPH_TO_MEMORY 0x0U
#define DMA_MEMORY_TO_PERIPH 0x1U
#define DMA_MEMORY_TO_MEMORY 0x2U
#define DMA_PINC_DISABLE 0x0U
#define DMA_PINC_ENABLE 0x1U
#define DMA_MINC_DISABLE 0x0U
#define DMA_MINC_ENABLE 0x1U
// For both sides the width is 1 << code bytes, so code 0x2 means 4 bytes.
#define DMA_PDATAALIGN_BYTE 0x0U
#define DMA_PDATAALIGN_HALFWORD 0x1U
#define DMA_PDATAALIGN_WORD 0x2U
#define DMA_MDATAALIGN_BYTE 0x0U
#define DMA_MDATAALIGN_HALFWORD 0x1U
#define DMA_MDATAALIGN_WORD 0x2U
#define DMA_NORMAL 0x0U
#define DMA_CIRCULAR 0x1U
// The peripheral, not the programmed item count, decides when the transfer ends.
#define DMA_PFCTRL 0x2U
#define DMA_PRIORITY_LOW 0x0U
#define DMA_PRIORITY_MEDIUM 0x1U
#define DMA_PRIORITY_HIGH 0x2U
#define DMA_PRIORITY_VERY_HIGH 0x3U
#define DMA_FIFOMODE_DISABLE 0x0U
#define DMA_FIFOMODE_ENABLE 0x1U
// Code n stands for n + 1 quarters of the FIFO, so 0x2 is three quarters.
#define DMA_FIFO_THRESHOLD_1QUARTERFULL 0x0U
#define DMA_FIFO_THRESHOLD_HALFFULL 0x1U
#define DMA_FIFO_THRESHOLD_3QUARTERSFULL 0x2U
#define DMA_FIFO_THRESHOLD_FULL 0x3U
#define DMA_MBURST_SINGLE 0x0U
#define DMA_MBURST_INC4 0x1U
#define DMA_PBURST_SINGLE 0x0U
#define DMA_PBURST_INC4 0x1U

HAL_StatusTypeDef HAL_DMA_Init(DMA_HandleTypeDef* hdma);
void HAL_DMA_IRQHandler(DMA_HandleTypeDef* hdma);

#ifdef __cplusplus
}
#endif
