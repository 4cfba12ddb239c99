// The reverse of HAL_PCD_MspInit, for a program that shuts the port down.
// The SYSCFG and GPIOA clocks stay on: other set-up relies on them.
#include "usb_otg.h"

extern "C" void HAL_PCD_MspDeInit(PCD_HandleTypeDef* hpcd) {
  if (hpcd->Instance != USB_OTG_FS) {
    return;
  }
  __HAL_RCC_USB_OTG_FS_CLK_DISABLE();
  HAL_GPIO_DeInit(GPIOA, GPIO_PIN_9 | GPIO_PIN_11 | GPIO_PIN_12);
}
