// The interrupt map as the twin's interrupt controller holds it: which
// sources are enabled, at which priority, and which handler serves them.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace twin {

struct EnabledInterrupt {
  int irq;                // IRQn_Type value (SysTick is -1)
  std::uint8_t priority;  // pre-emption priority
  std::string handler;    // the vector's handler, or "Default_Handler"
};

// Vector name of an exception or interrupt line ("EXTI2_IRQHandler"), or ""
// where the F405 has no vector.
const char* vector_name(int irq);

// Every enabled source, SysTick first when its interrupt runs, then the
// device lines in number order.
std::vector<EnabledInterrupt> enabled_interrupts();

// The same as a table of text lines: "IRQ  priority  handler".
std::string format_interrupts(const std::vector<EnabledInterrupt>& list);

}  // namespace twin
