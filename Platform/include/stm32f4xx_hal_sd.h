/*
 * Declares the SD card handle and its bring-up. HAL_SD_Init identifies the card first, and only
 * then can HAL_SD_ConfigWideBusOperation widen the bus. Data moves through two separately linked
 * DMA handles.
 */
#pragma once
#include "stm32f4xx_hal_def.h"
#include "stm32f4xx_hal_dma.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
  HAL_SD_STATE_RESET = 0x00U,
  HAL_SD_STATE_READY = 0x01U,
  HAL_SD_STATE_BUSY = 0x03U,
  HAL_SD_STATE_ERROR = 0x0FU
} HAL_SD_StateTypeDef;

typedef struct {
  uint32_t ClockEdge;
  // Bypass feeds SDIOCLK straight to the card, so ClockDiv has no effect while it is enabled.
  uint32_t ClockBypass;
  uint32_t ClockPowerSave;
  uint32_t BusWide;
  uint32_t HardwareFlowControl;
  uint32_t ClockDiv;
} SD_InitTypeDef;

typedef struct {
  uint32_t CardType;
  uint32_t CardVersion;
  uint32_t Class;
  uint32_t RelCardAdd;
  uint32_t BlockNbr;
  uint32_t BlockSize;
} HAL_SD_CardInfoTypeDef;

typedef struct {
  SDIO_TypeDef* Instance;
  SD_InitTypeDef Init;
  HAL_LockTypeDef Lock;
  volatile HAL_SD_StateTypeDef State;
  volatile uint32_t ErrorCode;
  // Only pointers are kept, so the DMA handles must live as long as this one.
  DMA_HandleTypeDef* hdmarx;
  DMA_HandleTypeDef* hdmatx;
  HAL_SD_CardInfoTypeDef SdCard;
} SD_HandleTypeDef;

#define SDIO_CLOCK_EDGE_RISING 0x0U
#define SDIO_CLOCK_EDGE_FALLING 0x1U
#define SDIO_CLOCK_BYPASS_DISABLE 0x0U
#define SDIO_CLOCK_BYPASS_ENABLE 0x1U
#define SDIO_CLOCK_POWER_SAVE_DISABLE 0x0U
#define SDIO_CLOCK_POWER_SAVE_ENABLE 0x1U
// The value is the number of data lines.
#define SDIO_BUS_WIDE_1B 1U
#define SDIO_BUS_WIDE_4B 4U
#define SDIO_BUS_WIDE_8B 8U
#define SDIO_HARDWARE_FLOW_CONTROL_DISABLE 0x0U
#define SDIO_HARDWARE_FLOW_CONTROL_ENABLE 0x1U
// Card identification runs at SDIOCLK / (SDIO_INIT_CLK_DIV + 2) = 400 kHz.
#define SDIO_INIT_CLK_DIV 0x76U
// By the same formula this is SDIOCLK / 2, so a 48 MHz input gives 24 MHz, against 48 MHz / 120 =
// 400 kHz during identification.
#define SDIO_TRANSFER_CLK_DIV 0x0U

#define HAL_SD_ERROR_NONE 0x0U
#define HAL_SD_ERROR_CMD_RSP_TIMEOUT 0x4U  // no card answered
#define HAL_SD_ERROR_UNSUPPORTED_FEATURE 0x10000000U

HAL_StatusTypeDef HAL_SD_Init(SD_HandleTypeDef* hsd);
HAL_StatusTypeDef HAL_SD_ConfigWideBusOperation(SD_HandleTypeDef* hsd, uint32_t WideMode);
void HAL_SD_MspInit(SD_HandleTypeDef* hsd);  // board code

#ifdef __cplusplus
}
#endif
