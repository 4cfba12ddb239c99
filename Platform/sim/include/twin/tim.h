// General-purpose timers TIM1..TIM14 as tests and board models see them:
// base registers, update events and interrupt, channel 1 in PWM.
//
// A timer counts at its bus's timer clock (APB1: TIM2-7, 12-14; APB2:
// TIM1, 8-11) divided by PSC+1 and wraps after ARR+1 counts, setting UIF;
// with UIE set that pends the timer's interrupt.
#pragma once
#include <cstdint>

#include "stm32f4xx.h"
#include "twin/core.h"

namespace twin::tim {

struct State {
  bool initialised;   // a PWM or base init has run
  std::uint32_t psc;
  std::uint32_t arr;
  std::uint32_t counter;  // now
  bool cen;           // counter running
  std::uint32_t dier; // interrupt enables (TIM_IT_UPDATE)
  bool uif;           // update flag
  std::uint32_t mms;  // master mode (trigger output)
  std::uint32_t oc1_mode;
  bool oc1_polarity_low;
  bool oc1_fast;
  std::uint32_t ccr1;
  bool cc1e;            // channel 1 output enabled
  std::uint64_t updates;  // update events counted since reset
};

State state(int n);  // n = timer number 1..14
std::uint32_t clock_hz(int n);  // the timer's input clock now
Time update_period(int n);      // (PSC+1)*(ARR+1) counts, in ns

// High fraction of channel 1's output: compare/(ARR+1) for a running,
// enabled PWM channel, else 0.
double ch1_high_fraction(int n);

// High fraction of what a pin puts out: its latch for a plain output, the
// timer channel it carries in alternate mode (PA0/PA5 AF1: TIM2 CH1;
// PA6/PB4 AF2: TIM3 CH1), else 0.
double pin_high_fraction(GPIO_TypeDef* port, int pin);

// Makes the next HAL_TIM_PWM_ConfigChannel on timer n report HAL_ERROR
// (it programs the channel all the same).
void fail_next_config(int n);

// Called on every HAL_TIM_PWM_ConfigChannel with the timer number and the
// compare value, so a test can see the sequence a driver programs; nullptr
// stops it. Cleared by reset().
using ConfigObserver = void (*)(int timer, std::uint32_t compare);
void set_config_observer(ConfigObserver observer);

}  // namespace twin::tim
