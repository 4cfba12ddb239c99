// The board set-up steps of the program under test, in start-up order
// (timers left out: they are checked with the complete programs).
#pragma once
#include "adc.h"
#include "dac.h"
#include "gpio.h"
#include "i2c.h"
#include "program_config.h"
#include "usart.h"
#if PROGRAM_HAS_SD_USB
#include "dma.h"
#include "sdio.h"
#include "usb_otg.h"
#endif

// What a reset does to the handles: they are zero again.
inline void clear_handles() {
  hadc1 = {};
  hdac = {};
  hi2c1 = {};
  hi2c2 = {};
  huart2 = {};
#if PROGRAM_HAS_SD_USB
  hsd = {};
  hdma_sdio_rx = {};
  hdma_sdio_tx = {};
  hpcd_USB_OTG_FS = {};
#endif
}

inline void run_board_setup() {
  HAL_Init();
  SystemClock_Config();
  MX_GPIO_Init();
#if PROGRAM_HAS_SD_USB
  MX_DMA_Init();
#endif
  MX_I2C1_Init();
  MX_ADC1_Init();
  MX_DAC_Init();
  MX_I2C2_Init();
#if PROGRAM_HAS_SD_USB
  MX_SDIO_SD_Init();
#endif
  MX_USART2_UART_Init();
#if PROGRAM_HAS_SD_USB
  MX_USB_OTG_FS_PCD_Init();
#endif
}
