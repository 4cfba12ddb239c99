// Chip backend internals: register bit positions and the register values
// that follow from clock figures, computed at compile time where the
// figures are known and checked against the board's numbers.
#pragma once
#include <stdint.h>

#include "stm32f4xx_hal.h"

namespace chip {

constexpr uint32_t bit(uint32_t n) { return 1UL << n; }

// Reads a register once so that a preceding write has reached the
// peripheral before the next access.
inline void read_back(const volatile uint32_t& reg) {
  const uint32_t value = reg;
  (void)value;
}

// ---- RCC ----
namespace rcc {
constexpr uint32_t CR_HSION = bit(0), CR_HSIRDY = bit(1), CR_HSEON = bit(16), CR_HSERDY = bit(17),
                   CR_HSEBYP = bit(18), CR_PLLON = bit(24), CR_PLLRDY = bit(25);
constexpr uint32_t CR_HSITRIM_POS = 3, CR_HSITRIM_MASK = 0x1FUL << CR_HSITRIM_POS;
constexpr uint32_t CFGR_SW_MASK = 0x3, CFGR_SWS_POS = 2, CFGR_SWS_MASK = 0x3UL << CFGR_SWS_POS;
constexpr uint32_t CFGR_HPRE_POS = 4, CFGR_HPRE_MASK = 0xFUL << CFGR_HPRE_POS;
constexpr uint32_t CFGR_PPRE1_POS = 10, CFGR_PPRE1_MASK = 0x7UL << CFGR_PPRE1_POS;
constexpr uint32_t CFGR_PPRE2_POS = 13, CFGR_PPRE2_MASK = 0x7UL << CFGR_PPRE2_POS;
constexpr uint32_t PLLCFGR_SRC_HSE = bit(22);
constexpr uint32_t CSR_LSION = bit(0), CSR_LSIRDY = bit(1);
constexpr uint32_t BDCR_LSEON = bit(0), BDCR_LSERDY = bit(1), BDCR_LSEBYP = bit(2);
constexpr uint32_t SWS_HSI = 0, SWS_HSE = 1, SWS_PLL = 2;

// PLLCFGR value for PLLM/N/P/Q with the manual's ranges; 0 when a field
// is out of range (PLLM 0 never leaves the encoder valid).
constexpr uint32_t pllcfgr(uint32_t src_hse, uint32_t m, uint32_t n, uint32_t p, uint32_t q) {
  if (m < 2 || m > 63 || n < 50 || n > 432 || q < 2 || q > 15) return 0;
  if (p != 2 && p != 4 && p != 6 && p != 8) return 0;
  return m | (n << 6) | (((p / 2) - 1) << 16) | (src_hse ? PLLCFGR_SRC_HSE : 0) | (q << 24);
}
constexpr uint32_t pll_m(uint32_t cfgr) { return cfgr & 0x3F; }
constexpr uint32_t pll_n(uint32_t cfgr) { return (cfgr >> 6) & 0x1FF; }
constexpr uint32_t pll_p(uint32_t cfgr) { return (((cfgr >> 16) & 0x3) + 1) * 2; }
constexpr uint32_t pll_q(uint32_t cfgr) { return (cfgr >> 24) & 0xF; }
// floor(q * n / d) in 32-bit arithmetic, exact (modulo 2^32 like the 64-bit
// product cast down): a 64-bit division would link the run-time library's
// long division (about 750 bytes) into every image for this one line.
constexpr uint32_t mul_div(uint32_t q, uint32_t n, uint32_t d) { return (q / d) * n + (q % d) * n / d; }
// System clock of a PLL configuration (input / M * N / P); 0 if M is 0.
constexpr uint32_t pll_sysclk(uint32_t input_hz, uint32_t cfgr) {
  return pll_m(cfgr) == 0 ? 0 : mul_div(input_hz / pll_m(cfgr), pll_n(cfgr), pll_p(cfgr));
}
constexpr uint32_t pll_48m(uint32_t input_hz, uint32_t cfgr) {
  return pll_m(cfgr) == 0 || pll_q(cfgr) == 0 ? 0 : mul_div(input_hz / pll_m(cfgr), pll_n(cfgr), pll_q(cfgr));
}
// Same as the 64-bit form at the field limits (N 511, P 2..8, Q 1..15).
constexpr bool mul_div_exact(uint32_t q, uint32_t n, uint32_t d) {
  return mul_div(q, n, d) == static_cast<uint32_t>(uint64_t{q} * n / d);
}
static_assert(mul_div_exact(0xFFFFFFFFUL, 511, 2) && mul_div_exact(0xFFFFFFFFUL, 511, 15) &&
              mul_div_exact(26000000UL, 432, 8) && mul_div_exact(16000001UL, 511, 6) &&
              mul_div_exact(4000007UL, 167, 7) && mul_div_exact(1, 511, 1) && mul_div_exact(8388607UL, 511, 2));

// HPRE field for an AHB divider; 0xFF if the divider does not exist.
// (A search, not a switch: inlined three times into the clock switch, the
// switches were threaded into every divider combination, some 500 bytes.)
constexpr uint32_t hpre(uint32_t div) {
  constexpr uint16_t divs[8] = {2, 4, 8, 16, 64, 128, 256, 512};  // fields 0x8..0xF
  if (div == 1) return 0x0;
  for (uint32_t i = 0; i < 8; ++i) {
    if (divs[i] == div) return 0x8 + i;
  }
  return 0xFF;
}
// Right shift that the HPRE field applies to SYSCLK.
constexpr uint32_t hpre_shift(uint32_t field) {
  constexpr uint8_t shifts[16] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 6, 7, 8, 9};
  return shifts[field & 0xF];
}
// PPREx field for an APB divider; 0xFF if it does not exist.
constexpr uint32_t ppre(uint32_t div) {
  if (div == 1) return 0x0;
  for (uint32_t i = 0; i < 4; ++i) {
    if ((2U << i) == div) return 0x4 + i;  // 2, 4, 8, 16: fields 0x4..0x7
  }
  return 0xFF;
}
static_assert(hpre(1) == 0x0 && hpre(2) == 0x8 && hpre(16) == 0xB && hpre(64) == 0xC && hpre(512) == 0xF);
static_assert(hpre(0) == 0xFF && hpre(32) == 0xFF && hpre(3) == 0xFF && hpre(1024) == 0xFF);
static_assert(ppre(1) == 0x0 && ppre(2) == 0x4 && ppre(16) == 0x7);
static_assert(ppre(0) == 0xFF && ppre(32) == 0xFF && ppre(3) == 0xFF);
constexpr uint32_t ppre_shift(uint32_t field) { return (field & 0x4) ? (field & 0x3) + 1 : 0; }
// Timers on an APB bus run at twice its clock whenever the bus is divided.
constexpr uint32_t timer_clock(uint32_t pclk, uint32_t ppre_field) {
  return ppre_shift(ppre_field) == 0 ? pclk : pclk * 2;
}

// The board's clock tree: 8 MHz crystal, M=4 N=168 P=2 Q=7.
constexpr uint32_t BOARD_PLLCFGR = pllcfgr(1, 4, 168, 2, 7);
static_assert(BOARD_PLLCFGR == 0x07402A04UL);
static_assert(pll_sysclk(HSE_VALUE, BOARD_PLLCFGR) == 168000000UL);
static_assert(pll_48m(HSE_VALUE, BOARD_PLLCFGR) == 48000000UL);
static_assert((168000000UL >> hpre_shift(hpre(1))) >> ppre_shift(ppre(4)) == 42000000UL);
static_assert((168000000UL >> ppre_shift(ppre(2))) == 84000000UL);
static_assert(timer_clock(42000000UL, ppre(4)) == 84000000UL && timer_clock(84000000UL, ppre(2)) == 168000000UL);
static_assert(pllcfgr(1, 1, 168, 2, 7) == 0 && pllcfgr(1, 4, 168, 3, 7) == 0 && pllcfgr(1, 4, 168, 2, 1) == 0);
}  // namespace rcc

// ---- Flash interface ----
namespace flash {
constexpr uint32_t ACR_LATENCY_MASK = 0x7, ACR_PRFTEN = bit(8), ACR_ICEN = bit(9), ACR_DCEN = bit(10);
}

// ---- PWR ----
namespace pwr {
constexpr uint32_t CR_VOS = bit(14), CR_DBP = bit(8);
}

// ---- Cortex-M4 core ----
namespace core {
constexpr uint32_t AIRCR_VECTKEY = 0x05FAUL << 16, AIRCR_VECTKEY_MASK = 0xFFFFUL << 16;
constexpr uint32_t AIRCR_PRIGROUP_POS = 8, AIRCR_PRIGROUP_MASK = 0x7UL << AIRCR_PRIGROUP_POS;
constexpr uint32_t SYSTICK_CTRL_ENABLE = bit(0), SYSTICK_CTRL_TICKINT = bit(1), SYSTICK_CTRL_CLKSOURCE = bit(2);
constexpr uint32_t SYSTICK_LOAD_MAX = 0xFFFFFFUL;
constexpr uint32_t CPACR_CP10_CP11_FULL = 0xFUL << 20;
constexpr uint32_t PRIO_BITS = __NVIC_PRIO_BITS;

// Priority byte for the pre-emption and sub-priority under a PRIGROUP value;
// the implemented bits sit in the upper nibble.
constexpr uint8_t encode_priority(uint32_t prigroup, uint32_t preempt, uint32_t sub) {
  const uint32_t group = prigroup & 0x7;
  const uint32_t preempt_bits = (7 - group) > PRIO_BITS ? PRIO_BITS : 7 - group;
  const uint32_t sub_bits = (group + PRIO_BITS) < 7 ? 0 : group + PRIO_BITS - 7;
  const uint32_t value = ((preempt & ((1UL << preempt_bits) - 1)) << sub_bits) | (sub & ((1UL << sub_bits) - 1));
  return static_cast<uint8_t>(value << (8 - PRIO_BITS));
}
static_assert(encode_priority(NVIC_PRIORITYGROUP_4, 5, 0) == 0x50);
static_assert(encode_priority(NVIC_PRIORITYGROUP_4, 15, 3) == 0xF0);
static_assert(encode_priority(NVIC_PRIORITYGROUP_0, 0, 9) == 0x90);
static_assert(encode_priority(NVIC_PRIORITYGROUP_2, 3, 1) == 0xD0);

// SysTick reload for a tick of 1 ms times the tick-frequency figure.
constexpr uint32_t systick_reload(uint32_t core_hz, uint32_t tick_freq) { return core_hz / (1000U / tick_freq); }
static_assert(systick_reload(16000000UL, 1) == 16000U);
static_assert(systick_reload(168000000UL, 1) == 168000U);
}  // namespace core

// ---- Timers ----
namespace tim {
constexpr uint32_t CR1_CEN = bit(0), CR1_DIR = bit(4), CR1_CMS_MASK = 0x3UL << 5, CR1_ARPE = bit(7);
constexpr uint32_t CR1_CKD_POS = 8, CR1_CKD_MASK = 0x3UL << CR1_CKD_POS;
constexpr uint32_t CR2_MMS_POS = 4, CR2_MMS_MASK = 0x7UL << CR2_MMS_POS;
constexpr uint32_t SMCR_MSM = bit(7), SMCR_SMS_MASK = 0x7;
constexpr uint32_t DIER_UIE = bit(0), SR_UIF = bit(0), EGR_UG = bit(0);
constexpr uint32_t BDTR_MOE = bit(15);
// Output-compare field of channel ch (1..4) inside its CCMR register.
constexpr uint32_t ccmr_shift(uint32_t ch) { return ((ch - 1) & 1) * 8; }
constexpr uint32_t CCMR_CCS_MASK = 0x3, CCMR_OCFE = bit(2), CCMR_OCPE = bit(3), CCMR_OCM_POS = 4,
                   CCMR_OCM_MASK = 0x7UL << CCMR_OCM_POS;
constexpr uint32_t ccer_shift(uint32_t ch) { return (ch - 1) * 4; }
constexpr uint32_t CCER_CCE = bit(0), CCER_CCP = bit(1), CCER_CCNP = bit(3);

// Update rate of a time base on a given timer clock.
constexpr uint32_t update_hz(uint32_t timer_clk, uint32_t prescaler, uint32_t period) {
  return static_cast<uint32_t>(uint64_t{timer_clk} / (uint64_t{prescaler} + 1) / (uint64_t{period} + 1));
}
// TIM10 samples the speed on the 168 MHz APB2 timer clock.
static_assert(update_hz(168000000UL, 16799, 999) == 10);
static_assert(update_hz(168000000UL, 1679, 1999) == 50);
}  // namespace tim

// ---- GPIO, SYSCFG, EXTI ----
namespace gpio {
inline uint32_t port_index(const GPIO_TypeDef* port) {
  return static_cast<uint32_t>((reinterpret_cast<uintptr_t>(port) - GPIOA_BASE) / GPIO_PORT_STRIDE);
}
}  // namespace gpio

// ---- I2C ----
namespace i2c {
constexpr uint32_t CR1_PE = bit(0), CR1_ENGC = bit(6), CR1_NOSTRETCH = bit(7), CR1_START = bit(8),
                   CR1_STOP = bit(9), CR1_ACK = bit(10), CR1_POS = bit(11), CR1_SWRST = bit(15);
constexpr uint32_t SR1_SB = bit(0), SR1_ADDR = bit(1), SR1_BTF = bit(2), SR1_TXE = bit(7), SR1_BERR = bit(8),
                   SR1_ARLO = bit(9), SR1_AF = bit(10);
constexpr uint32_t SR2_BUSY = bit(1);
constexpr uint32_t CCR_FS = bit(15), CCR_DUTY = bit(14), CCR_MASK = 0xFFF;
constexpr uint32_t OAR1_ADDMODE = bit(15), OAR1_BIT14 = bit(14), OAR2_ENDUAL = bit(0);
constexpr uint32_t STANDARD_MODE_MAX_HZ = 100000UL;

constexpr uint32_t freq_field(uint32_t pclk) { return pclk / 1000000UL; }
// Rise time: 1000 ns in standard mode, 300 ns in fast mode, in PCLK1 periods + 1.
constexpr uint32_t trise(uint32_t pclk, uint32_t speed) {
  return speed <= STANDARD_MODE_MAX_HZ ? freq_field(pclk) + 1 : freq_field(pclk) * 300 / 1000 + 1;
}
constexpr uint32_t ccr(uint32_t pclk, uint32_t speed, uint32_t duty) {
  if (speed <= STANDARD_MODE_MAX_HZ) {
    const uint32_t v = pclk / (speed * 2);
    return v < 4 ? 4 : v;
  }
  uint32_t v = duty == I2C_DUTYCYCLE_2 ? pclk / (speed * 3) : pclk / (speed * 25);
  if (v == 0) v = 1;
  return v | CCR_FS | (duty == I2C_DUTYCYCLE_2 ? 0 : CCR_DUTY);
}
// The display bus: 100 kHz from the 42 MHz APB1 clock.
static_assert(freq_field(42000000UL) == 42 && ccr(42000000UL, 100000, I2C_DUTYCYCLE_2) == 210 &&
              trise(42000000UL, 100000) == 43);
static_assert(ccr(16000000UL, 100000, I2C_DUTYCYCLE_2) == 80 && trise(42000000UL, 400000) == 13);
}  // namespace i2c

// ---- USART ----
namespace usart {
constexpr uint32_t CR1_RE = bit(2), CR1_TE = bit(3), CR1_PS = bit(9), CR1_PCE = bit(10), CR1_M = bit(12),
                   CR1_UE = bit(13), CR1_OVER8 = bit(15);
constexpr uint32_t CR2_STOP_POS = 12, CR2_STOP_MASK = 0x3UL << CR2_STOP_POS;
constexpr uint32_t CR3_RTSE = bit(8), CR3_CTSE = bit(9);
// BRR: mantissa in bits 15:4, fraction in bits 3:0 (bits 2:0 with 8x oversampling),
// both rounded to the nearest step.
constexpr uint32_t brr(uint32_t pclk, uint32_t baud, uint32_t oversampling) {
  if (baud == 0) return 0;
  if (oversampling == 8) {
    const uint32_t eighths = (2 * pclk / baud + 1) / 2;  // 8 * USARTDIV
    return ((eighths >> 3) << 4) | (eighths & 0x7);
  }
  return (pclk + baud / 2) / baud;  // 16 * USARTDIV
}
static_assert(brr(42000000UL, 115200, 16) == 0x16D);  // 22 + 13/16
static_assert(brr(42000000UL, 115200, 8) == 0x2D5);   // 45 + 5/8
static_assert(brr(16000000UL, 115200, 16) == 0x8B);
}  // namespace usart

// ---- Bounded waits ----
// A wait ends when the flag test passes, when `ms` ticks have passed or
// after `polls` iterations, whichever comes first; the poll count still ends
// the wait when the tick does not run (called with the tick masked).
template <typename Ready>
bool wait_until(Ready ready, uint32_t ms, uint32_t polls) {
  const uint32_t start = HAL_GetTick();
  for (uint32_t n = 0;; ++n) {
    if (ready()) return true;
    if (HAL_GetTick() - start > ms || n >= polls) return ready();
  }
}

}  // namespace chip
