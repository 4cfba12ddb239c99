// GPIO ports A..I and the EXTI lines, as tests and board models see them.
//
// A pin's level: an output pin reads back its latch; any other pin reads
// what the outside drives, else its pull (floating reads low). An edge of
// the selected kind on the pin routed to an EXTI line sets the line pending
// and pends its interrupt (lines 0..4 -> IRQ 6..10, 5..9 -> 23, 10..15 -> 40).
#pragma once
#include <cstdint>

#include "stm32f4xx.h"

namespace twin::gpio {

enum class Mode : std::uint8_t { Input = 0, Output = 1, Alternate = 2, Analog = 3 };

struct Pin {
  Mode mode;
  bool open_drain;
  std::uint8_t pull;   // GPIO_NOPULL, GPIO_PULLUP, GPIO_PULLDOWN
  std::uint8_t speed;  // GPIO_SPEED_FREQ_x
  std::uint8_t af;     // alternate function number
  bool latch;          // output data register bit
  bool driven;         // the outside drives the pin
  bool level;          // what the pin reads now
};

// pin is the pin number 0..15, not a mask.
void drive(GPIO_TypeDef* port, int pin, bool level);
void release(GPIO_TypeDef* port, int pin);
Pin pin(GPIO_TypeDef* port, int pin);
bool level(GPIO_TypeDef* port, int pin);

struct ExtiLine {
  int port;  // routed port, 0 = A ... 8 = I
  bool rising;
  bool falling;
  bool unmasked;  // interrupt mask register bit
  bool pending;
};
ExtiLine exti(int line);

int exti_irq(int line);  // the interrupt a line raises

}  // namespace twin::gpio
