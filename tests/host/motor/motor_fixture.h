// The board as a program brings it up before Motor_Init: 168 MHz clock
// figures, tick, pins, timers.
#pragma once
#include "motor.h"
#include "tim.h"

extern int g_error_handler_calls;

// twin::reset() and the firmware's statics back to zero, then the 168 MHz clock tree figures, HAL_Init,
// MX_GPIO_Init, MX_TIM2_Init, MX_TIM3_Init, MX_TIM10_Init.
void start_board();
