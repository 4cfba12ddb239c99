// USB OTG full-speed core in device mode, left soft-disconnected.
#include "usb_otg.h"

PCD_HandleTypeDef hpcd_USB_OTG_FS;

extern "C" void MX_USB_OTG_FS_PCD_Init(void) {
  hpcd_USB_OTG_FS.Instance = USB_OTG_FS;
  hpcd_USB_OTG_FS.Init.dev_endpoints = 4;
  hpcd_USB_OTG_FS.Init.speed = PCD_SPEED_FULL;
  hpcd_USB_OTG_FS.Init.dma_enable = DISABLE;
  hpcd_USB_OTG_FS.Init.phy_itface = PCD_PHY_EMBEDDED;
  hpcd_USB_OTG_FS.Init.Sof_enable = DISABLE;
  hpcd_USB_OTG_FS.Init.low_power_enable = DISABLE;
  hpcd_USB_OTG_FS.Init.lpm_enable = DISABLE;
  hpcd_USB_OTG_FS.Init.vbus_sensing_enable = ENABLE;
  hpcd_USB_OTG_FS.Init.use_dedicated_ep1 = DISABLE;
  if (HAL_PCD_Init(&hpcd_USB_OTG_FS) != HAL_OK) {
    Error_Handler();
  }
}

extern "C" void HAL_PCD_MspInit(PCD_HandleTypeDef* hpcd) {
  if (hpcd->Instance != USB_OTG_FS) {
    return;
  }
  __HAL_RCC_GPIOA_CLK_ENABLE();

  // Every field is written, so no library call is needed to clear the record.
  GPIO_InitTypeDef init;
  init.Pin = GPIO_PIN_9;  // VBUS sensing
  init.Mode = GPIO_MODE_INPUT;
  init.Pull = GPIO_NOPULL;
  init.Speed = GPIO_SPEED_FREQ_LOW;
  init.Alternate = 0;
  HAL_GPIO_Init(GPIOA, &init);

  init.Pin = GPIO_PIN_11 | GPIO_PIN_12;  // D-, D+
  init.Mode = GPIO_MODE_AF_PP;
  init.Speed = GPIO_SPEED_FREQ_VERY_HIGH;
  init.Alternate = GPIO_AF10_OTG_FS;
  HAL_GPIO_Init(GPIOA, &init);

  __HAL_RCC_USB_OTG_FS_CLK_ENABLE();
}
