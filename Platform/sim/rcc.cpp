// Reset and clock control of the twin. Waits for oscillator start-up and
// PLL lock are measured with HAL_GetTick, so virtual time really passes.
#include "twin/rcc.h"

#include <array>

#include "stm32f4xx_hal.h"
#include "twin_internal.h"

namespace twin::rcc {
namespace {

constexpr std::uint32_t kMaxSysclkScale1 = 168'000'000U;
constexpr std::uint32_t kMaxSysclkScale2 = 144'000'000U;
constexpr std::uint32_t kMaxPclk1 = 42'000'000U;
constexpr std::uint32_t kMaxPclk2 = 84'000'000U;

struct Model {
  State s;
  bool crystal = true;
  std::array<std::uint32_t, 4> gates{};  // AHB1, AHB2, APB1, APB2 enable registers
};
Model m;

void reset_model() {
  m = Model{};
  // The shared frequencies live outside Model and are reset with it, or they would outlast the
  // state they were derived from.
  clocks() = Clocks{};
}

[[maybe_unused]] const bool registered = (on_reset(reset_model), true);

// The AHB prescaler has no division by 32, hence the gap between 16 and 64.
bool valid_ahb_div(std::uint32_t d) {
  switch (d) {
    case 1: case 2: case 4: case 8: case 16: case 64: case 128: case 256: case 512:
      return true;
    default:
      return false;
  }
}

bool valid_apb_div(std::uint32_t d) { return d == 1 || d == 2 || d == 4 || d == 8 || d == 16; }

std::uint32_t pll_input_hz(std::uint32_t source) { return source == RCC_PLLSOURCE_HSE ? HSE_VALUE : HSI_VALUE; }

bool source_ready(std::uint32_t source) {
  switch (source) {
    case RCC_SYSCLKSOURCE_HSI: return m.s.hsi_on;
    case RCC_SYSCLKSOURCE_HSE: return hse_ready();
    case RCC_SYSCLKSOURCE_PLLCLK: return pll_ready();
    default: return false;
  }
}

// Gives the nominal rate whether or not the source is running; HAL_RCC_ClockConfig checks
// source_ready before it takes a newly requested source.
std::uint32_t source_hz(std::uint32_t source) {
  switch (source) {
    case RCC_SYSCLKSOURCE_HSE: return HSE_VALUE;
    case RCC_SYSCLKSOURCE_PLLCLK: return pll_vco_hz() / m.s.pll_p;
    default: return HSI_VALUE;
  }
}

// Polls `ready` until it holds or more than timeout_ms ticks have passed.
template <typename Ready>
bool wait_for(Ready ready, std::uint32_t timeout_ms, const char* what) {
  const std::uint32_t start = HAL_GetTick();
  const Time started = now();
  while (!ready()) {
    // The unsigned difference stays right when the tick counter wraps.
    if (HAL_GetTick() - start > timeout_ms) {
      return false;
    }
    // A second limit in virtual time, for the case that the tick stands still and the check above
    // cannot end the loop. A timeout of 100 ms gives (100 + 2) * 10 = 1020 ms before the fault.
    if (now() - started > Time{timeout_ms + 2U} * 10U * kMs) {
      fault(what);
    }
    // Readiness depends on now(), so time has to be moved on between two polls.
    advance_by(kPollStep);
  }
  return true;
}

bool pll_used_by_system() { return m.s.sysclk_source == RCC_SYSCLKSOURCE_PLLCLK; }
// Counts indirect use as well: with the PLL as system clock, HSE is in use if it feeds the PLL.
bool hse_used_by_system() {
  return m.s.sysclk_source == RCC_SYSCLKSOURCE_HSE || (pll_used_by_system() && m.s.pll_source == RCC_PLLSOURCE_HSE);
}

HAL_StatusTypeDef configure_hse(std::uint32_t state) {
  switch (state) {
    case RCC_HSE_OFF:
      if (hse_used_by_system()) {
        return HAL_ERROR;
      }
      m.s.hse_on = false;
      m.s.hse_bypass = false;
      return HAL_OK;
    case RCC_HSE_ON:
    case RCC_HSE_BYPASS:
      if (hse_used_by_system()) {
        // It clocks the core: only a request for what it already is passes.
        return (state == RCC_HSE_BYPASS) == m.s.hse_bypass ? HAL_OK : HAL_ERROR;
      }
      // The start time is taken only when HSE goes from off to on, so repeating the request does
      // not restart the start-up. After a timeout HSE stays on and a later call waits on from the
      // same start.
      if (!m.s.hse_on) {
        m.s.hse_on = true;
        m.s.hse_on_at = now();
      }
      m.s.hse_bypass = state == RCC_HSE_BYPASS;
      return wait_for(hse_ready, HSE_STARTUP_TIMEOUT, "HSE start-up wait: the millisecond tick does not run") ? HAL_OK : HAL_TIMEOUT;
    default:
      return HAL_ERROR;
  }
}

bool pll_settings_valid(const RCC_PLLInitTypeDef& p) {
  if (p.PLLSource != RCC_PLLSOURCE_HSE && p.PLLSource != RCC_PLLSOURCE_HSI) return false;
  if (p.PLLM < 2 || p.PLLM > 63) return false;
  if (p.PLLN < 50 || p.PLLN > 432) return false;
  if (p.PLLP != 2 && p.PLLP != 4 && p.PLLP != 6 && p.PLLP != 8) return false;
  if (p.PLLQ < 2 || p.PLLQ > 15) return false;
  // Example: a 16 MHz source with PLLM 16 gives 1 MHz here, PLLN 336 a VCO of 336 MHz, and PLLP 2
  // a system clock of 168 MHz, exactly the limit below.
  const std::uint32_t in = pll_input_hz(p.PLLSource) / p.PLLM;
  if (in < 1'000'000U || in > 2'000'000U) return false;
  const std::uint64_t vco = std::uint64_t{in} * p.PLLN;
  if (vco < 100'000'000U || vco > 432'000'000U) return false;
  // Judged by the scale 1 limit whatever scale is set; HAL_RCC_ClockConfig applies the limit of
  // the actual scale when the PLL is selected.
  return vco / p.PLLP <= kMaxSysclkScale1;
}

HAL_StatusTypeDef configure_pll(const RCC_PLLInitTypeDef& p) {
  if (p.PLLState == RCC_PLL_NONE) {
    return HAL_OK;
  }
  if (pll_used_by_system()) {
    // The running system clock cannot be reconfigured; asking for the
    // settings it already has is fine.
    const bool same = p.PLLState == RCC_PLL_ON && p.PLLSource == m.s.pll_source && p.PLLM == m.s.pll_m &&
                      p.PLLN == m.s.pll_n && p.PLLP == m.s.pll_p && p.PLLQ == m.s.pll_q;
    return same ? HAL_OK : HAL_ERROR;
  }
  if (p.PLLState == RCC_PLL_OFF) {
    m.s.pll_on = false;
    // The SD model takes its kernel clock from this value and treats 0 as no clock.
    clocks().pll48 = 0;
    return HAL_OK;
  }
  if (p.PLLState != RCC_PLL_ON || !pll_settings_valid(p)) {
    return HAL_ERROR;
  }
  m.s.pll_on = false;
  m.s.pll_source = p.PLLSource;
  m.s.pll_m = p.PLLM;
  m.s.pll_n = p.PLLN;
  m.s.pll_p = p.PLLP;
  m.s.pll_q = p.PLLQ;
  m.s.pll_on = true;
  // Each accepted request restarts the lock time, even one that repeats the current settings.
  m.s.pll_on_at = now();
  if (!wait_for(pll_ready, kPllTimeout_ms, "PLL lock wait: the millisecond tick does not run")) {
    return HAL_TIMEOUT;
  }
  // Taken after the lock, because pll48_hz gives 0 until then. A 336 MHz VCO with PLLQ 7 yields 48
  // MHz.
  clocks().pll48 = pll48_hz();
  return HAL_OK;
}

}  // namespace

void set_crystal_fitted(bool fitted) { m.crystal = fitted; }
bool crystal_fitted() { return m.crystal; }
const State& state() { return m.s; }

// Worked out from the switch-on time at each query, so no event is needed. Without a crystal it
// stays false, in bypass mode too.
bool hse_ready() { return m.crystal && m.s.hse_on && now() - m.s.hse_on_at >= kHseStartup; }

// The input is checked at each query as well: a PLL fed by HSE stops being ready as soon as the
// crystal is removed.
bool pll_ready() {
  if (!m.s.pll_on) return false;
  const bool input = m.s.pll_source == RCC_PLLSOURCE_HSE ? hse_ready() : m.s.hsi_on;
  return input && now() - m.s.pll_on_at >= kPllLock;
}

// Dividing first keeps the product within 32 bits: 16 MHz times 336 would overflow, 1 MHz times
// 336 does not.
std::uint32_t pll_vco_hz() { return pll_input_hz(m.s.pll_source) / m.s.pll_m * m.s.pll_n; }
std::uint32_t pll48_hz() { return pll_ready() ? pll_vco_hz() / m.s.pll_q : 0; }

// A gate number is register index times 32 plus bit: gate 70 is bit 6 of gates[2], the APB1
// register. Numbers from 128 up read as disabled here, while enabling or disabling them is
// reported as unsupported.
bool gate_enabled(std::uint32_t gate) { return gate < 128 && ((m.gates[gate / 32] >> (gate % 32)) & 1U) != 0; }

}  // namespace twin::rcc

using namespace twin;
using twin::rcc::m;

extern "C" {

void Platform_RCC_ClockEnable(uint32_t gate) {
  if (gate >= 128) unsupported("clock gate out of range");
  m.gates[gate / 32] |= 1U << (gate % 32);
}

void Platform_RCC_ClockDisable(uint32_t gate) {
  if (gate >= 128) unsupported("clock gate out of range");
  m.gates[gate / 32] &= ~(1U << (gate % 32));
}

uint32_t Platform_RCC_IsClockEnabled(uint32_t gate) { return rcc::gate_enabled(gate) ? 1U : 0U; }

void Platform_PWR_SetVoltageScale(uint32_t scale) {
  // The power controller ignores writes while its clock is off.
  if (!rcc::gate_enabled(RCC_GATE_PWR)) return;
  if (scale != PWR_REGULATOR_VOLTAGE_SCALE1 && scale != PWR_REGULATOR_VOLTAGE_SCALE2) {
    unsupported("regulator scale other than 1 or 2");
  }
  m.s.voltage_scale = scale;
}

// The oscillators are handled before the PLL, which can lock only on a ready input. Steps already
// done stay in effect when a later one fails.
HAL_StatusTypeDef HAL_RCC_OscConfig(RCC_OscInitTypeDef* osc) {
  if (osc == nullptr) return HAL_ERROR;
  if ((osc->OscillatorType & (RCC_OSCILLATORTYPE_LSE | RCC_OSCILLATORTYPE_LSI)) != 0) {
    unsupported("low-speed oscillators");
  }
  if ((osc->OscillatorType & RCC_OSCILLATORTYPE_HSE) != 0) {
    const HAL_StatusTypeDef st = rcc::configure_hse(osc->HSEState);
    if (st != HAL_OK) return st;
  }
  if ((osc->OscillatorType & RCC_OSCILLATORTYPE_HSI) != 0) {
    // HSI may not be stopped while it clocks the system, directly or through the PLL. Any state
    // other than off switches it on, with no start-up wait.
    if (osc->HSIState == RCC_HSI_OFF) {
      if (m.s.sysclk_source == RCC_SYSCLKSOURCE_HSI ||
          (rcc::pll_used_by_system() && m.s.pll_source == RCC_PLLSOURCE_HSI)) {
        return HAL_ERROR;
      }
      m.s.hsi_on = false;
    } else {
      m.s.hsi_on = true;
    }
  }
  return rcc::configure_pll(osc->PLL);
}

HAL_StatusTypeDef HAL_RCC_ClockConfig(RCC_ClkInitTypeDef* clk, uint32_t FLatency) {
  if (clk == nullptr || FLatency > FLASH_LATENCY_7) return HAL_ERROR;
  // Changes are collected in a copy, so a rejected request leaves the running clock tree as it
  // was. Fields not selected in ClockType keep their present values and still take part in the
  // limit checks.
  rcc::State next = m.s;
  if ((clk->ClockType & RCC_CLOCKTYPE_SYSCLK) != 0) {
    if (!rcc::source_ready(clk->SYSCLKSource)) return HAL_ERROR;
    next.sysclk_source = clk->SYSCLKSource;
  }
  if ((clk->ClockType & RCC_CLOCKTYPE_HCLK) != 0) {
    if (!rcc::valid_ahb_div(clk->AHBCLKDivider)) return HAL_ERROR;
    next.ahb_div = clk->AHBCLKDivider;
  }
  if ((clk->ClockType & RCC_CLOCKTYPE_PCLK1) != 0) {
    if (!rcc::valid_apb_div(clk->APB1CLKDivider)) return HAL_ERROR;
    next.apb1_div = clk->APB1CLKDivider;
  }
  if ((clk->ClockType & RCC_CLOCKTYPE_PCLK2) != 0) {
    if (!rcc::valid_apb_div(clk->APB2CLKDivider)) return HAL_ERROR;
    next.apb2_div = clk->APB2CLKDivider;
  }
  const std::uint32_t sysclk = rcc::source_hz(next.sysclk_source);
  const std::uint32_t hclk = sysclk / next.ahb_div;
  const std::uint32_t max_sys = m.s.voltage_scale == PWR_REGULATOR_VOLTAGE_SCALE1 ? rcc::kMaxSysclkScale1
                                                                                   : rcc::kMaxSysclkScale2;
  // At 168 MHz with AHB divider 1, APB1 needs at least 4 (42 MHz) and APB2 at least 2 (84 MHz);
  // both then sit exactly on their limits.
  if (sysclk > max_sys || hclk / next.apb1_div > rcc::kMaxPclk1 || hclk / next.apb2_div > rcc::kMaxPclk2) {
    return HAL_ERROR;
  }
  // Too few wait states for the new HCLK would make the core read garbage.
  if (hclk > rcc::max_hclk_for_latency(FLatency)) return HAL_ERROR;

  next.flash_latency = FLatency;
  m.s = next;
  // Must run before clocks() is changed: the timers count the updates due so far at the old rate,
  // and running ones are marked to take up the new rate at their next update.
  detail::tim_clocks_changing();
  Clocks& c = clocks();
  c.sysclk = sysclk;
  c.hclk = hclk;
  c.apb1_div = next.apb1_div;
  c.apb2_div = next.apb2_div;
  c.pclk1 = hclk / next.apb1_div;
  c.pclk2 = hclk / next.apb2_div;
  // Holds HCLK, not SYSCLK; the two differ when the AHB divider is above 1. The HCLK and PCLK
  // getters below build on it.
  SystemCoreClock = hclk;
  // The tick is derived from the clock, so its time base is set up again, keeping its priority.
  HAL_InitTick(uwTickPrio);
  return HAL_OK;
}

uint32_t HAL_RCC_GetSysClockFreq(void) { return rcc::source_hz(m.s.sysclk_source); }
uint32_t HAL_RCC_GetHCLKFreq(void) { return SystemCoreClock; }
uint32_t HAL_RCC_GetPCLK1Freq(void) { return HAL_RCC_GetHCLKFreq() / m.s.apb1_div; }
uint32_t HAL_RCC_GetPCLK2Freq(void) { return HAL_RCC_GetHCLKFreq() / m.s.apb2_div; }

}  // extern "C"
