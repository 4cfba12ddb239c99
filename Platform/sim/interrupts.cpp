// The enabled interrupts with their priorities and handler names.
#include "twin/interrupts.h"

#include <cstdio>

#include "twin/core.h"

namespace twin {
namespace {
// Lists the enabled interrupt sources by querying the interrupt controller line by line, then
// renders that list as a text table; it keeps no state of its own.
constexpr int kSysTick = -1;
constexpr int kLines = 82;

EnabledInterrupt describe(int irq) {
  const char* name = nvic::has_own_handler(irq) ? vector_name(irq) : "Default_Handler";
  return {irq, nvic::priority(irq), name};
}
}  // namespace

std::vector<EnabledInterrupt> enabled_interrupts() {
  std::vector<EnabledInterrupt> out;
  if (nvic::enabled(kSysTick)) out.push_back(describe(kSysTick));
  for (int irq = 0; irq < kLines; ++irq) {
    // The name test must come first: nvic::enabled() stops with unsupported() on a reserved line,
    // such as 61 or 78, whose name is empty.
    if (vector_name(irq)[0] != '\0' && nvic::enabled(irq)) out.push_back(describe(irq));
  }
  return out;
}

std::string format_interrupts(const std::vector<EnabledInterrupt>& list) {
  std::string text = "IRQ  priority  handler\n";
  char line[96];
  for (const EnabledInterrupt& e : list) {
    std::snprintf(line, sizeof line, "%3d  %8u  %s\n", e.irq, static_cast<unsigned>(e.priority), e.handler.c_str());
    text += line;
  }
  return text;
}

}  // namespace twin
