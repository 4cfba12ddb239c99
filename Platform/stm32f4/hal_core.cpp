// Time base, NVIC and the platform's start: flash accelerator, priority
// grouping, SysTick.
#include "chip_regs.h"
#include "stm32f4xx_hal.h"

using namespace chip;

extern "C" {

// Starts the platform and keeps its millisecond time. HAL_Init sets the priority grouping before
// the tick, because HAL_NVIC_SetPriority reads the grouping back from AIRCR to encode its byte.
// Time advances through HAL_IncTick, and HAL_GetTick and HAL_Delay depend on it.
volatile uint32_t uwTick;
// 16 = no tick priority set yet (one above the lowest of 4 bits).
uint32_t uwTickPrio = 1UL << __NVIC_PRIO_BITS;
// Milliseconds per tick. A value of 10 makes the reload 168000000 / (1000 / 10) = 1680000 cycles.
HAL_TickFreqTypeDef uwTickFreq = HAL_TICK_FREQ_DEFAULT;

HAL_StatusTypeDef HAL_Init(void) {
  uint32_t acr = FLASH->ACR;
  if (INSTRUCTION_CACHE_ENABLE) acr |= flash::ACR_ICEN;
  if (DATA_CACHE_ENABLE) acr |= flash::ACR_DCEN;
  if (PREFETCH_ENABLE) acr |= flash::ACR_PRFTEN;
  FLASH->ACR = acr;
  HAL_NVIC_SetPriorityGrouping(NVIC_PRIORITYGROUP_4);
  (void)HAL_InitTick(TICK_INT_PRIORITY);
  HAL_MspInit();
  return HAL_OK;
}

__attribute__((weak)) void HAL_MspInit(void) {}

// Derives the reload from SystemCoreClock, so it must run again when that clock changes. A zero
// frequency is refused first, as the reload would divide by it.
HAL_StatusTypeDef HAL_InitTick(uint32_t TickPriority) {
  if (uwTickFreq == 0) return HAL_ERROR;
  if (HAL_SYSTICK_Config(core::systick_reload(SystemCoreClock, uwTickFreq)) != 0) return HAL_ERROR;
  if (TickPriority >= (1UL << __NVIC_PRIO_BITS)) return HAL_ERROR;
  HAL_NVIC_SetPriority(SysTick_IRQn, TickPriority, 0);
  uwTickPrio = TickPriority;
  return HAL_OK;
}

void HAL_IncTick(void) { uwTick = uwTick + static_cast<uint32_t>(uwTickFreq); }

uint32_t HAL_GetTick(void) { return uwTick; }

void HAL_Delay(uint32_t Delay) {
  const uint32_t start = HAL_GetTick();
  uint32_t wait = Delay;
  // The current tick is already partly over, so one more is added: a delay of 5 at 1 ms ticks
  // waits for a difference of 6. HAL_MAX_DELAY is left alone to avoid wrapping.
  if (wait < HAL_MAX_DELAY) wait += static_cast<uint32_t>(uwTickFreq);
  // The unsigned difference stays right when uwTick wraps. The loop cannot end while the tick is
  // stopped or masked.
  while (HAL_GetTick() - start < wait) {
  }
}

// Returns 0 on success and 1 if the count does not fit 24 bits. The counter runs from LOAD through
// 0, hence 167999 for 168000 cycles.
uint32_t HAL_SYSTICK_Config(uint32_t TicksNumb) {
  if (TicksNumb == 0 || TicksNumb - 1 > core::SYSTICK_LOAD_MAX) return 1;
  SysTick->LOAD = TicksNumb - 1;
  HAL_NVIC_SetPriority(SysTick_IRQn, (1UL << __NVIC_PRIO_BITS) - 1, 0);
  SysTick->VAL = 0;
  SysTick->CTRL = core::SYSTICK_CTRL_CLKSOURCE | core::SYSTICK_CTRL_TICKINT | core::SYSTICK_CTRL_ENABLE;
  return 0;
}

void HAL_NVIC_SetPriorityGrouping(uint32_t PriorityGroup) {
  // The key field does not read back as the key, so it is cleared and written anew; the core
  // ignores AIRCR writes without it.
  const uint32_t aircr = SCB->AIRCR & ~(core::AIRCR_VECTKEY_MASK | core::AIRCR_PRIGROUP_MASK);
  SCB->AIRCR = aircr | core::AIRCR_VECTKEY | ((PriorityGroup & 0x7) << core::AIRCR_PRIGROUP_POS);
}

// With NVIC_PRIORITYGROUP_4, pre-emption priority 5 becomes byte 0x50. SysTick, number -1, lands
// in SHP[11].
void HAL_NVIC_SetPriority(IRQn_Type IRQn, uint32_t PreemptPriority, uint32_t SubPriority) {
  const uint32_t group = (SCB->AIRCR & core::AIRCR_PRIGROUP_MASK) >> core::AIRCR_PRIGROUP_POS;
  const uint8_t prio = core::encode_priority(group, PreemptPriority, SubPriority);
  const int32_t n = static_cast<int32_t>(IRQn);
  if (n >= 0) {
    if (n < static_cast<int32_t>(PLATFORM_IRQ_LINES)) NVIC->IP[n] = prio;
  } else if (n >= static_cast<int32_t>(MemoryManagement_IRQn)) {
    // System exceptions 4..15 sit in SHP[0..11]; exception number = 16 + IRQn.
    // Reset, NMI and HardFault have fixed priorities.
    SCB->SHP[static_cast<uint32_t>(n + 16 - 4)] = prio;
  }
}

// Zeros written to ISER have no effect, so no read is needed. IRQ 37 is bit 5 of ISER[1]; negative
// numbers are ignored.
void HAL_NVIC_EnableIRQ(IRQn_Type IRQn) {
  const int32_t n = static_cast<int32_t>(IRQn);
  if (n >= 0) NVIC->ISER[n >> 5] = 1UL << (n & 31);
}

void HAL_NVIC_DisableIRQ(IRQn_Type IRQn) {
  const int32_t n = static_cast<int32_t>(IRQn);
  if (n >= 0) {
    NVIC->ICER[n >> 5] = 1UL << (n & 31);
    // The barriers make the disable take effect before the function returns.
    __asm volatile("dsb 0xF\n isb 0xF" ::: "memory");
  }
}

void HAL_NVIC_SetPendingIRQ(IRQn_Type IRQn) {
  const int32_t n = static_cast<int32_t>(IRQn);
  if (n >= 0) NVIC->ISPR[n >> 5] = 1UL << (n & 31);
}

uint32_t HAL_NVIC_GetPendingIRQ(IRQn_Type IRQn) {
  const int32_t n = static_cast<int32_t>(IRQn);
  if (n < 0) return 0;
  return (NVIC->ISPR[n >> 5] >> (n & 31)) & 1U;
}

void HAL_NVIC_ClearPendingIRQ(IRQn_Type IRQn) {
  const int32_t n = static_cast<int32_t>(IRQn);
  if (n >= 0) NVIC->ICPR[n >> 5] = 1UL << (n & 31);
}

}  // extern "C"
