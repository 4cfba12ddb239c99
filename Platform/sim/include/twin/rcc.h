// The twin's reset and clock controller: oscillators, main PLL, bus
// dividers, flash wait states, regulator scale and peripheral clock gates.
// The figures the other models run at are published in twin::clocks().
#pragma once
#include <cstdint>

#include "twin/core.h"

namespace twin::rcc {

// Crystal start-up and PLL lock as the twin times them.
inline constexpr Time kHseStartup = 2 * kMs;
inline constexpr Time kPllLock = 100 * kUs;
// How long the PLL may take to lock before the set-up gives up (ms).
inline constexpr std::uint32_t kPllTimeout_ms = 2;
// One poll of a ready flag.
inline constexpr Time kPollStep = 1 * kUs;

// Board fault: no crystal on PH0/PH1. The external oscillator never
// becomes ready, so the board stays on the internal 16 MHz oscillator.
void set_crystal_fitted(bool fitted);
bool crystal_fitted();

struct State {
  bool hsi_on = true;
  bool hse_on = false;
  bool hse_bypass = false;
  bool pll_on = false;
  std::uint32_t pll_source = 0;  // RCC_PLLSOURCE_*
  std::uint32_t pll_m = 16, pll_n = 192, pll_p = 2, pll_q = 4;  // register reset values
  std::uint32_t sysclk_source = 0;  // RCC_SYSCLKSOURCE_*
  std::uint32_t ahb_div = 1, apb1_div = 1, apb2_div = 1;
  std::uint32_t flash_latency = 0;  // wait states
  std::uint32_t voltage_scale = 1;  // PWR_REGULATOR_VOLTAGE_SCALE1 after reset
  Time hse_on_at = 0;
  Time pll_on_at = 0;
};
const State& state();

bool hse_ready();
bool pll_ready();
// Figures as the controller is set now.
std::uint32_t pll_vco_hz();
std::uint32_t pll48_hz();  // 0 while the PLL is off

// Peripheral clock gates (RCC_GATE_* ids).
bool gate_enabled(std::uint32_t gate);

// Highest HCLK the given wait states allow at 2.7-3.6 V.
constexpr std::uint32_t max_hclk_for_latency(std::uint32_t wait_states) { return (wait_states + 1U) * 30'000'000U; }

}  // namespace twin::rcc
