// Time base of the platform: HAL_Init, the SysTick model, the millisecond
// tick and the delay.
#include <cstdint>

#include "clock_math.h"
#include "stm32f4xx_hal.h"
#include "twin/core.h"
#include "twin_internal.h"

extern "C" {
uint32_t SystemCoreClock = 16000000U;
volatile uint32_t uwTick = 0;
uint32_t uwTickPrio = 16U;  // 16: no tick priority set yet
HAL_TickFreqTypeDef uwTickFreq = HAL_TICK_FREQ_DEFAULT;
}

namespace {

using twin::Time;

// SysTick counts hclk cycles down from its reload and raises its exception
// at every wrap. Due times are computed from a base so that rounding never
// accumulates; a change of hclk takes effect from the next wrap.
class SysTick final : public twin::Source {
 public:
  void reset() {
    on_ = false;
    reload_ = 0;
  }
  void start(std::uint32_t reload) {
    on_ = true;
    reload_ = reload;
    rebase(twin::now());
    twin::due_changed(this);
  }
  bool running() const { return on_; }
  Time next_due() const override { return on_ ? due_ : twin::kNever; }
  void fire(Time t) override {
    if (twin::clocks().hclk != hclk_) rebase(t);
    ++wraps_;
    schedule();
    twin::nvic::set_pending(SysTick_IRQn);
  }

 private:
  void rebase(Time t) {
    base_ = t;
    wraps_ = 0;
    hclk_ = twin::clocks().hclk;
    if (hclk_ == 0) twin::fault("SysTick without a core clock");
    schedule();
  }
  void schedule() {
    std::uint64_t cycles;
    if (twin::detail::cycles_of(wraps_ + 1, reload_, cycles)) {
      due_ = base_ + twin::detail::ns_after_cycles(cycles, hclk_);
      return;
    }
    const unsigned __int128 wide = static_cast<unsigned __int128>(wraps_ + 1) * reload_;
    due_ = base_ + static_cast<Time>((wide * twin::kS + hclk_ - 1) / hclk_);
  }

  bool on_ = false;
  std::uint32_t reload_ = 0;
  std::uint32_t hclk_ = 0;
  Time base_ = 0;
  std::uint64_t wraps_ = 0;
  Time due_ = twin::kNever;
};

SysTick g_systick;

// A run usually ends inside a delay, so its wait lives in a plain struct.
struct DelayWait {
  std::uint32_t start;
  std::uint32_t wait;
};
bool delay_over(const void* arg) {
  const auto* d = static_cast<const DelayWait*>(arg);
  return static_cast<std::uint32_t>(uwTick - d->start) >= d->wait;
}

struct Register {
  Register() { twin::add_source(&g_systick, twin::Due::Announced); }
} g_register;

}  // namespace

namespace twin::detail {
void hal_core_reset() {
  g_systick.reset();
  SystemCoreClock = 16000000U;
  uwTick = 0;
  uwTickPrio = 16U;
  uwTickFreq = HAL_TICK_FREQ_DEFAULT;
}
}  // namespace twin::detail

extern "C" {

__attribute__((weak)) void HAL_MspInit(void) {}

HAL_StatusTypeDef HAL_Init(void) {
  // Flash caches and prefetch have no effect on virtual time.
  HAL_NVIC_SetPriorityGrouping(NVIC_PRIORITYGROUP_4);
  (void)HAL_InitTick(TICK_INT_PRIORITY);
  HAL_MspInit();
  return HAL_OK;
}

uint32_t HAL_SYSTICK_Config(uint32_t TicksNumb) {
  if (TicksNumb == 0 || TicksNumb - 1U > 0x00FFFFFFU) return 1U;  // 24-bit reload
  twin::nvic::set_priority(SysTick_IRQn, 15);
  g_systick.start(TicksNumb);
  twin::nvic::enable(SysTick_IRQn);
  return 0U;
}

HAL_StatusTypeDef HAL_InitTick(uint32_t TickPriority) {
  if (uwTickFreq == 0) return HAL_ERROR;
  if (HAL_SYSTICK_Config(SystemCoreClock / (1000U / static_cast<uint32_t>(uwTickFreq))) != 0U) return HAL_ERROR;
  if (TickPriority >= 16U) return HAL_ERROR;
  HAL_NVIC_SetPriority(SysTick_IRQn, TickPriority, 0U);
  uwTickPrio = TickPriority;
  return HAL_OK;
}

void HAL_IncTick(void) { uwTick = uwTick + static_cast<uint32_t>(uwTickFreq); }

uint32_t HAL_GetTick(void) {
  // A foreground poll costs a little time, so that polling loops progress.
  if (twin::nvic::active_irq() == INT32_MIN) twin::advance_by(twin::kTickPollCost);
  return uwTick;
}

void HAL_Delay(uint32_t Delay) {
  DelayWait d{uwTick, Delay};
  if (d.wait < HAL_MAX_DELAY) d.wait += static_cast<uint32_t>(uwTickFreq);  // never shorter than Delay
  if (!g_systick.running() || !twin::nvic::enabled(SysTick_IRQn)) twin::fault("HAL_Delay with the tick stopped");
  twin::detail::advance_until_plain(&delay_over, &d, twin::kNever);
}
}
