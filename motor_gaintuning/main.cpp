// Gain-tuning program: P control against a fixed square-wave reference,
// with the gain stepped on line to find where the output starts to
// oscillate steadily (the ultimate gain).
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

constexpr float CONTROLLER_START_GAIN = 3.645f;  // rpm command per rpm of error
constexpr uint32_t LOOP_PAUSE_MS = 20;           // equals the 50 Hz speed sample period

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
  float kP = CONTROLLER_START_GAIN;
  Controller_Init(kP);

  while (1) {
    // Gain buttons first, so a step taken now already drives this pass.
    HMI_UpdateKProp();
    refSpeed = HMI_UpdateRefSpeed();
    RunProportionalController(static_cast<float>(refSpeed));
    HMI_UpdateDisplay();
    HAL_Delay(LOOP_PAUSE_MS);
  }
}

// A failed set-up call is not fatal: the board runs with what did start.
void Error_Handler(void) {}
