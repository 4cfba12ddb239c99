// Board-wide low-level set-up that HAL_Init calls back.
#include "main.h"

extern "C" void HAL_MspInit(void) {
  // SYSCFG routes pins to EXTI lines; PWR is needed for voltage scaling.
  __HAL_RCC_SYSCFG_CLK_ENABLE();
  __HAL_RCC_PWR_CLK_ENABLE();
}
