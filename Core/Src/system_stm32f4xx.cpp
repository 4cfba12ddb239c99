// Runs from Reset_Handler before .data users and before main: FPU on,
// vector table placed. The clock stays on the 16 MHz internal oscillator
// until SystemClock_Config changes it.
#include "stm32f4xx.h"

namespace {
constexpr uint32_t CPACR_CP10_CP11_FULL = 0xFUL << 20;  // bits 20-23
constexpr uint32_t VECT_TAB_OFFSET = 0x0;
}  // namespace

extern "C" {

uint32_t SystemCoreClock = 16000000U;

void SystemInit(void) {
  // Full access to the floating-point coprocessors before any FP instruction.
  SCB->CPACR = SCB->CPACR | CPACR_CP10_CP11_FULL;
  __asm volatile("dsb 0xF\n isb 0xF" ::: "memory");
  SCB->VTOR = FLASH_BASE | VECT_TAB_OFFSET;
}

}  // extern "C"
