// The interrupt controller and the vector table of the STM32F405.
//
// Delivery is synchronous: an interrupt that becomes pending and beats the
// running priority is taken at once, inside the call that pended it.
// Priorities are pre-emption only (4 bits); the lower number wins, equal
// priorities wait, and among waiting ones the lower number, then the lower
// irq, goes first.
#include <climits>
#include <cstdint>
#include <cstdio>

#include "stm32f4xx.h"
#include "stm32f4xx_hal_cortex.h"
#include "twin/core.h"
#include "twin/interrupts.h"
#include "twin_internal.h"

// ---- Vector table ---------------------------------------------------------
// The table after its stack and reset words, in slot order: V for a vector,
// R for a reserved word. Every vector is a weak alias of Default_Handler, so
// the firmware's own handlers take over at link time and a source without
// one is reported.
#define TWIN_VECTORS(V, R)                                                                                      \
  V(NMI_Handler) V(HardFault_Handler) V(MemManage_Handler) V(BusFault_Handler) V(UsageFault_Handler) R R R R \
  V(SVC_Handler) V(DebugMon_Handler) R V(PendSV_Handler) V(SysTick_Handler)                                  \
  /* device lines 0 .. 60 */                                                                                 \
  V(WWDG_IRQHandler) V(PVD_IRQHandler) V(TAMP_STAMP_IRQHandler) V(RTC_WKUP_IRQHandler) V(FLASH_IRQHandler)   \
  V(RCC_IRQHandler) V(EXTI0_IRQHandler) V(EXTI1_IRQHandler) V(EXTI2_IRQHandler) V(EXTI3_IRQHandler)          \
  V(EXTI4_IRQHandler) V(DMA1_Stream0_IRQHandler) V(DMA1_Stream1_IRQHandler) V(DMA1_Stream2_IRQHandler)       \
  V(DMA1_Stream3_IRQHandler) V(DMA1_Stream4_IRQHandler) V(DMA1_Stream5_IRQHandler)                           \
  V(DMA1_Stream6_IRQHandler) V(ADC_IRQHandler) V(CAN1_TX_IRQHandler) V(CAN1_RX0_IRQHandler)                  \
  V(CAN1_RX1_IRQHandler) V(CAN1_SCE_IRQHandler) V(EXTI9_5_IRQHandler) V(TIM1_BRK_TIM9_IRQHandler)            \
  V(TIM1_UP_TIM10_IRQHandler) V(TIM1_TRG_COM_TIM11_IRQHandler) V(TIM1_CC_IRQHandler) V(TIM2_IRQHandler)      \
  V(TIM3_IRQHandler) V(TIM4_IRQHandler) V(I2C1_EV_IRQHandler) V(I2C1_ER_IRQHandler) V(I2C2_EV_IRQHandler)    \
  V(I2C2_ER_IRQHandler) V(SPI1_IRQHandler) V(SPI2_IRQHandler) V(USART1_IRQHandler) V(USART2_IRQHandler)      \
  V(USART3_IRQHandler) V(EXTI15_10_IRQHandler) V(RTC_Alarm_IRQHandler) V(OTG_FS_WKUP_IRQHandler)             \
  V(TIM8_BRK_TIM12_IRQHandler) V(TIM8_UP_TIM13_IRQHandler) V(TIM8_TRG_COM_TIM14_IRQHandler)                  \
  V(TIM8_CC_IRQHandler) V(DMA1_Stream7_IRQHandler) V(FSMC_IRQHandler) V(SDIO_IRQHandler) V(TIM5_IRQHandler)  \
  V(SPI3_IRQHandler) V(UART4_IRQHandler) V(UART5_IRQHandler) V(TIM6_DAC_IRQHandler) V(TIM7_IRQHandler)       \
  V(DMA2_Stream0_IRQHandler) V(DMA2_Stream1_IRQHandler) V(DMA2_Stream2_IRQHandler) V(DMA2_Stream3_IRQHandler) \
  V(DMA2_Stream4_IRQHandler) R R /* 61, 62 */                                                                \
  /* 63 .. 77 */                                                                                             \
  V(CAN2_TX_IRQHandler) V(CAN2_RX0_IRQHandler) V(CAN2_RX1_IRQHandler) V(CAN2_SCE_IRQHandler)                 \
  V(OTG_FS_IRQHandler) V(DMA2_Stream5_IRQHandler) V(DMA2_Stream6_IRQHandler) V(DMA2_Stream7_IRQHandler)      \
  V(USART6_IRQHandler) V(I2C3_EV_IRQHandler) V(I2C3_ER_IRQHandler) V(OTG_HS_EP1_OUT_IRQHandler)              \
  V(OTG_HS_EP1_IN_IRQHandler) V(OTG_HS_WKUP_IRQHandler) V(OTG_HS_IRQHandler) R R /* 78, 79 */                \
  V(RNG_IRQHandler) V(FPU_IRQHandler) /* 80, 81 */

extern "C" {
void Default_Handler(void) {
  char msg[48];
  std::snprintf(msg, sizeof msg, "unhandled interrupt %d", twin::nvic::active_irq());
  twin::fault(msg);
}

#define TWIN_WEAK_VECTOR(name) void name(void) __attribute__((weak, alias("Default_Handler")));
TWIN_VECTORS(TWIN_WEAK_VECTOR, )
#undef TWIN_WEAK_VECTOR

// Word 0 would be the initial stack pointer and word 1 the reset vector;
// the twin has neither (run() is its reset). Reserved words hold 0.
#define TWIN_SLOT(name) name,
#define TWIN_RESERVED_SLOT nullptr,
void (*const g_pfnVectors[])(void) = {nullptr, nullptr, TWIN_VECTORS(TWIN_SLOT, TWIN_RESERVED_SLOT)};
#undef TWIN_SLOT
#undef TWIN_RESERVED_SLOT
}
static_assert(sizeof(g_pfnVectors) / sizeof(g_pfnVectors[0]) == 98);

namespace {
#define TWIN_NAME(name) #name,
#define TWIN_RESERVED_NAME "",
constexpr const char* kVectorNames[] = {"", "Reset_Handler", TWIN_VECTORS(TWIN_NAME, TWIN_RESERVED_NAME)};
#undef TWIN_NAME
#undef TWIN_RESERVED_NAME
static_assert(sizeof(kVectorNames) / sizeof(kVectorNames[0]) == 98);
}  // namespace

namespace twin::nvic {
namespace {

constexpr int kVectors = 98;
constexpr int kFirst = -15;  // lowest exception number with a vector (NMI is -14)

constexpr int index_of(int irq) { return irq + 16; }
bool valid(int irq) {
  return irq >= kFirst + 1 && irq < static_cast<int>(PLATFORM_IRQ_LINES) && g_pfnVectors[index_of(irq)] != nullptr;
}

struct State {
  int priority[kVectors];
  bool enabled[kVectors];
  std::uint64_t pending[2];  // by vector index
  std::uint32_t grouping;
  // Handlers being run, innermost last.
  int active_irq[kVectors];
  int active_prio[kVectors];
  int depth;
};
State g;

bool is_fault_exception(int irq) {
  return irq == HardFault_IRQn || irq == MemoryManagement_IRQn || irq == BusFault_IRQn || irq == UsageFault_IRQn;
}

void reset_state() {
  g = State{};
  g.priority[index_of(NonMaskableInt_IRQn)] = -2;
  g.priority[index_of(HardFault_IRQn)] = -1;
  // Exceptions without an enable bit of their own.
  for (int irq : {static_cast<int>(NonMaskableInt_IRQn), static_cast<int>(HardFault_IRQn),
                  static_cast<int>(SVCall_IRQn), static_cast<int>(DebugMonitor_IRQn), static_cast<int>(PendSV_IRQn)})
    g.enabled[index_of(irq)] = true;
}

struct Init {
  Init() { reset_state(); }
} g_init;

void check(int irq, const char* what) {
  if (!valid(irq)) {
    char msg[64];
    std::snprintf(msg, sizeof msg, "%s on irq %d, which this chip lacks", what, irq);
    unsupported(msg);
  }
}

// Takes every pending, enabled interrupt that beats the running priority,
// best first, each to completion (with whatever pre-empts it).
void dispatch() {
  for (;;) {
    const int running = active_priority();
    int best = -1;
    int best_prio = INT_MAX;
    for (int w = 0; w < 2; ++w) {
      std::uint64_t bits = g.pending[w];
      while (bits != 0) {
        const int i = w * 64 + __builtin_ctzll(bits);
        bits &= bits - 1;
        if (g.enabled[i] && g.priority[i] < best_prio) {
          best_prio = g.priority[i];
          best = i;
        }
      }
    }
    if (best < 0 || best_prio >= running) return;
    g.pending[best / 64] &= ~(std::uint64_t{1} << (best % 64));
    if (g.depth >= kVectors) fault("interrupt nesting too deep");
    g.active_irq[g.depth] = best - 16;
    g.active_prio[g.depth] = best_prio;
    ++g.depth;
    g_pfnVectors[best]();
    --g.depth;
  }
}

}  // namespace

void set_priority(int irq, std::uint8_t preempt) {
  check(irq, "set_priority");
  if (irq == NonMaskableInt_IRQn || irq == HardFault_IRQn) unsupported("setting a fixed exception priority");
  if (preempt > 15) unsupported("pre-emption priority above 15");
  g.priority[index_of(irq)] = preempt;
  dispatch();
}

std::uint8_t priority(int irq) {
  check(irq, "priority");
  const int p = g.priority[index_of(irq)];
  return p < 0 ? 0 : static_cast<std::uint8_t>(p);
}

void enable(int irq) {
  check(irq, "enable");
  g.enabled[index_of(irq)] = true;
  dispatch();
}

void disable(int irq) {
  check(irq, "disable");
  if (irq < 0 && irq != SysTick_IRQn && !is_fault_exception(irq)) unsupported("disabling a core exception");
  g.enabled[index_of(irq)] = false;
}

bool enabled(int irq) {
  check(irq, "enabled");
  return g.enabled[index_of(irq)];
}

void set_pending(int irq) {
  check(irq, "set_pending");
  // The chip's fault handlers end in endless loops; the twin stops there.
  if (is_fault_exception(irq)) fault("hard fault");
  const int i = index_of(irq);
  g.pending[i / 64] |= std::uint64_t{1} << (i % 64);
  dispatch();
}

void clear_pending(int irq) {
  check(irq, "clear_pending");
  const int i = index_of(irq);
  g.pending[i / 64] &= ~(std::uint64_t{1} << (i % 64));
}

bool pending(int irq) {
  check(irq, "pending");
  const int i = index_of(irq);
  return (g.pending[i / 64] >> (i % 64)) & 1U;
}

int active_priority() { return g.depth == 0 ? kThreadPriority : g.active_prio[g.depth - 1]; }

int active_irq() { return g.depth == 0 ? INT32_MIN : g.active_irq[g.depth - 1]; }

void set_priority_grouping(std::uint32_t group) { g.grouping = group & 7U; }

std::uint32_t priority_grouping() { return g.grouping; }

Handler handler(int irq) {
  check(irq, "handler");
  return g_pfnVectors[index_of(irq)];
}

bool has_own_handler(int irq) { return handler(irq) != &Default_Handler; }

}  // namespace twin::nvic

namespace twin {
const char* vector_name(int irq) {
  if (irq < -15 || irq >= static_cast<int>(PLATFORM_IRQ_LINES)) return "";
  return kVectorNames[irq + 16];
}
}  // namespace twin

namespace twin::detail {
void nvic_reset() { nvic::reset_state(); }
void nvic_leave_handlers() { nvic::g.depth = 0; }
}  // namespace twin::detail

// ---- Platform NVIC calls -------------------------------------------------
extern "C" {

void HAL_NVIC_SetPriorityGrouping(uint32_t PriorityGroup) { twin::nvic::set_priority_grouping(PriorityGroup); }

void HAL_NVIC_SetPriority(IRQn_Type IRQn, uint32_t PreemptPriority, uint32_t SubPriority) {
  // PRIGROUP 0..3 leave all four implemented bits to pre-emption.
  if (twin::nvic::priority_grouping() > NVIC_PRIORITYGROUP_4 || SubPriority != 0)
    twin::unsupported("sub-priorities (only grouping 4 is modelled)");
  if (PreemptPriority > 15) twin::unsupported("pre-emption priority above 15");
  twin::nvic::set_priority(IRQn, static_cast<std::uint8_t>(PreemptPriority));
}

void HAL_NVIC_EnableIRQ(IRQn_Type IRQn) {
  if (IRQn < 0) twin::unsupported("HAL_NVIC_EnableIRQ on a core exception");
  twin::nvic::enable(IRQn);
}

void HAL_NVIC_DisableIRQ(IRQn_Type IRQn) {
  if (IRQn < 0) twin::unsupported("HAL_NVIC_DisableIRQ on a core exception");
  twin::nvic::disable(IRQn);
}

void HAL_NVIC_SetPendingIRQ(IRQn_Type IRQn) {
  if (IRQn < 0) twin::unsupported("HAL_NVIC_SetPendingIRQ on a core exception");
  twin::nvic::set_pending(IRQn);
}

uint32_t HAL_NVIC_GetPendingIRQ(IRQn_Type IRQn) {
  if (IRQn < 0) twin::unsupported("HAL_NVIC_GetPendingIRQ on a core exception");
  return twin::nvic::pending(IRQn) ? 1U : 0U;
}

void HAL_NVIC_ClearPendingIRQ(IRQn_Type IRQn) {
  if (IRQn < 0) twin::unsupported("HAL_NVIC_ClearPendingIRQ on a core exception");
  twin::nvic::clear_pending(IRQn);
}
}
