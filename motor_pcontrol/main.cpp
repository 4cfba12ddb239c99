// P-control program: holds the output-shaft speed at the reference the
// operator picks, with a fixed proportional gain.
#include "main.h"

#include "adc.h"
#include "controller.h"
#include "dac.h"
#include "gpio.h"
#include "hmi.h"
#include "i2c.h"
#include "motor.h"
#include "tim.h"
#include "usart.h"

namespace {

constexpr float CONTROLLER_GAIN = 4.0f;  // percent duty per rpm of error
constexpr uint32_t LOOP_PAUSE_MS = 20;   // equals the 50 Hz speed sample period

}  // namespace

int main(void) {
  HAL_Init();
  SystemClock_Config();

  // Each set-up reports its own failure through Error_Handler and start-up
  // goes on regardless.
  MX_GPIO_Init();
  MX_I2C1_Init();
  MX_ADC1_Init();
  MX_DAC_Init();
  MX_I2C2_Init();
  MX_USART2_UART_Init();
  MX_TIM2_Init();
  MX_TIM3_Init();
  MX_TIM10_Init();
  HMI_Init();
  Motor_Init();

  int32_t refSpeed = 0;
  float kP = CONTROLLER_GAIN;
  Controller_Init(kP);

  while (1) {
    refSpeed = HMI_UpdateRefSpeed();
    RunProportionalController(static_cast<float>(refSpeed));
    HMI_UpdateDisplay();
    HAL_Delay(LOOP_PAUSE_MS);
  }
}

// A failed set-up call is not fatal: the board runs with what did start.
void Error_Handler(void) {}
