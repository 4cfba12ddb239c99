#include "motor_fixture.h"

#include "gpio.h"
#include "twin/core.h"

int g_error_handler_calls = 0;

extern "C" void Error_Handler(void) { ++g_error_handler_calls; }

void start_board() {
  twin::reset();
  // Static state as at power-up, so tests also run one after the other in
  // one process.
  htim2 = {};
  htim3 = {};
  htim10 = {};
  Motor_opMode = 0;
  Motor_PWMDuty = 0;
  encoderState = 0;
  encoderPositionAct = 0;
  encoderPositionPrev = 0;
  encoderSpeed_rpm = 0.0f;
  outputSpeed_rpm = 0.0f;
  twin::Clocks& c = twin::clocks();
  c.sysclk = c.hclk = 168'000'000;
  c.pclk1 = 42'000'000;
  c.apb1_div = 4;
  c.pclk2 = 84'000'000;
  c.apb2_div = 2;
  SystemCoreClock = 168'000'000;
  g_error_handler_calls = 0;
  HAL_Init();
  MX_GPIO_Init();
  MX_TIM2_Init();
  MX_TIM3_Init();
  MX_TIM10_Init();
}
