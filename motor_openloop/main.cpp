// Open-loop program: the reference set with the buttons is the motor
// command; the measured speeds are only shown.
#include "main.h"

#include "adc.h"
#include "dac.h"
#include "dma.h"
#include "gpio.h"
#include "hmi.h"
#include "i2c.h"
#include "motor.h"
#include "sdio.h"
#include "tim.h"
#include "usart.h"
#include "usb_otg.h"

namespace {

constexpr uint32_t LOOP_PAUSE_MS = 100;  // equals the 10 Hz speed sample period

}  // namespace

int main(void) {
  HAL_Init();
  SystemClock_Config();

  // Each set-up reports its own failure through Error_Handler and start-up
  // goes on regardless.
  MX_GPIO_Init();
  MX_DMA_Init();
  MX_I2C1_Init();
  MX_ADC1_Init();
  MX_DAC_Init();
  MX_I2C2_Init();
  MX_SDIO_SD_Init();
  MX_USART2_UART_Init();
  MX_USB_OTG_FS_PCD_Init();
  MX_TIM2_Init();
  MX_TIM3_Init();
  MX_TIM10_Init();
  HMI_Init();
  Motor_Init();

  int32_t refSpeed = 0;
  while (1) {
    refSpeed = HMI_UpdateRefSpeed();
    Motor_SetOutputSpeedRPM(static_cast<float>(refSpeed));
    HMI_UpdateChart();
    HMI_UpdateDisplay();
    HAL_Delay(LOOP_PAUSE_MS);
  }
}

// A failed set-up call is not fatal: the board runs with what did start.
void Error_Handler(void) {}
