/*
 * Declares the USB device controller handle with its set-up and tear-down calls, the pin and clock
 * work being left to the two board functions.
 */
#pragma once
#include "stm32f4xx_hal_def.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
  HAL_PCD_STATE_RESET = 0x00U,
  HAL_PCD_STATE_READY = 0x01U,
  HAL_PCD_STATE_ERROR = 0x02U,
  HAL_PCD_STATE_BUSY = 0x03U
} PCD_StateTypeDef;

typedef struct {
  uint32_t dev_endpoints;
  uint32_t Host_channels;
  uint32_t speed;
  uint32_t dma_enable;
  uint32_t ep0_mps;
  uint32_t phy_itface;
  uint32_t Sof_enable;
  uint32_t low_power_enable;
  uint32_t lpm_enable;
  uint32_t battery_charging_enable;
  uint32_t vbus_sensing_enable;
  uint32_t use_dedicated_ep1;
  uint32_t use_external_vbus;
} PCD_InitTypeDef;

typedef struct {
  USB_OTG_GlobalTypeDef* Instance;
  PCD_InitTypeDef Init;
  HAL_LockTypeDef Lock;
  volatile PCD_StateTypeDef State;
  volatile uint32_t ErrorCode;
} PCD_HandleTypeDef;

// The codes skip 2, so they can't serve as a dense table index. A zeroed speed field reads as high
// speed.
#define PCD_SPEED_HIGH 0U
#define PCD_SPEED_HIGH_IN_FULL 1U
#define PCD_SPEED_FULL 3U
// Zero is neither PHY, so phy_itface has to be set explicitly.
#define PCD_PHY_ULPI 1U
#define PCD_PHY_EMBEDDED 2U

HAL_StatusTypeDef HAL_PCD_Init(PCD_HandleTypeDef* hpcd);
HAL_StatusTypeDef HAL_PCD_DeInit(PCD_HandleTypeDef* hpcd);
void HAL_PCD_MspInit(PCD_HandleTypeDef* hpcd);    // board code
void HAL_PCD_MspDeInit(PCD_HandleTypeDef* hpcd);  // board code

#ifdef __cplusplus
}
#endif
