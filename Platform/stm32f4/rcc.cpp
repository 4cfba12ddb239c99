// Clock tree: oscillators, PLL, bus dividers, flash wait states, clock
// gates and regulator scale. Every wait for a ready bit is bounded in tick
// time (and in polls, should the tick not run), so a part that never
// answers gives HAL_TIMEOUT instead of a hang.
#include "chip_regs.h"
#include "stm32f4xx_hal.h"

using namespace chip;

namespace {

constexpr uint32_t HSI_TIMEOUT_MS = 2;
constexpr uint32_t LSI_TIMEOUT_MS = 2;
constexpr uint32_t PLL_TIMEOUT_MS = 2;
constexpr uint32_t CLOCKSWITCH_TIMEOUT_MS = 5000;
// Enough polls to outlast the tick time-outs above at 168 MHz.
constexpr uint32_t MAX_POLLS = 50000000UL;

// Polls RCC->CR until the masked ready bit matches set, and returns false once the time or poll
// limit runs out. Pass a single bit: with several, one set bit already counts as set.
bool wait_cr(uint32_t mask, bool set, uint32_t ms) {
  return wait_until([&] { return ((RCC->CR & mask) != 0) == set; }, ms, MAX_POLLS);
}

// A gate number is the register index times 32 plus the bit position, so gate 67 gives 67 / 32 =
// 2, APB1ENR, and callers take bit 67 % 32 = 3. Numbers from 128 up give null, which each caller
// must check.
volatile uint32_t* gate_register(uint32_t gate) {
  switch (gate / 32) {
    case 0: return &RCC->AHB1ENR;
    case 1: return &RCC->AHB2ENR;
    case 2: return &RCC->APB1ENR;
    case 3: return &RCC->APB2ENR;
    default: return nullptr;
  }
}

// Reads the status field, which shows the source the hardware really uses, not the one last
// requested in SW.
uint32_t sws() { return (RCC->CFGR & rcc::CFGR_SWS_MASK) >> rcc::CFGR_SWS_POS; }

bool pll_feeds_sysclk() { return sws() == rcc::SWS_PLL; }

HAL_StatusTypeDef config_hse(uint32_t state) {
  // The crystal cannot be stopped while it drives the system clock.
  if ((sws() == rcc::SWS_HSE || (pll_feeds_sysclk() && (RCC->PLLCFGR & rcc::PLLCFGR_SRC_HSE))) &&
      state == RCC_HSE_OFF) {
    return HAL_ERROR;
  }
  // Clearing both bits first keeps a bypass setting from an earlier call out of a plain crystal
  // start.
  RCC->CR = RCC->CR & ~(rcc::CR_HSEON | rcc::CR_HSEBYP);
  if (state == RCC_HSE_OFF) {
    return wait_cr(rcc::CR_HSERDY, false, HSE_STARTUP_TIMEOUT) ? HAL_OK : HAL_TIMEOUT;
  }
  // HSEBYP goes in before HSEON because the hardware accepts a bypass change only while the
  // oscillator is disabled.
  if (state == RCC_HSE_BYPASS) RCC->CR = RCC->CR | rcc::CR_HSEBYP;
  RCC->CR = RCC->CR | rcc::CR_HSEON;
  return wait_cr(rcc::CR_HSERDY, true, HSE_STARTUP_TIMEOUT) ? HAL_OK : HAL_TIMEOUT;
}

HAL_StatusTypeDef config_hsi(uint32_t state, uint32_t calibration) {
  if (state == RCC_HSI_OFF) {
    // Stopping is refused while HSI runs the system clock directly or as the PLL input, since the
    // core would lose its clock.
    if (sws() == rcc::SWS_HSI || (pll_feeds_sysclk() && !(RCC->PLLCFGR & rcc::PLLCFGR_SRC_HSE))) return HAL_ERROR;
    RCC->CR = RCC->CR & ~rcc::CR_HSION;
    return wait_cr(rcc::CR_HSIRDY, false, HSI_TIMEOUT_MS) ? HAL_OK : HAL_TIMEOUT;
  }
  RCC->CR = RCC->CR | rcc::CR_HSION;
  if (!wait_cr(rcc::CR_HSIRDY, true, HSI_TIMEOUT_MS)) return HAL_TIMEOUT;
  // The trim is written only once HSI is ready; the mask cuts off calibration bits that would
  // spill into neighbouring fields of CR.
  RCC->CR = (RCC->CR & ~rcc::CR_HSITRIM_MASK) | ((calibration << rcc::CR_HSITRIM_POS) & rcc::CR_HSITRIM_MASK);
  return HAL_OK;
}

HAL_StatusTypeDef config_lsi(uint32_t state) {
  if (state == RCC_LSI_ON) {
    RCC->CSR = RCC->CSR | rcc::CSR_LSION;
  } else {
    RCC->CSR = RCC->CSR & ~rcc::CSR_LSION;
  }
  const bool on = state == RCC_LSI_ON;
  return wait_until([&] { return ((RCC->CSR & rcc::CSR_LSIRDY) != 0) == on; }, LSI_TIMEOUT_MS, MAX_POLLS)
             ? HAL_OK
             : HAL_TIMEOUT;
}

HAL_StatusTypeDef config_lse(uint32_t state) {
  // The backup domain is write-protected until DBP is set.
  Platform_RCC_ClockEnable(RCC_GATE_PWR);
  // PWR ignores writes while its bus clock is off, so the gate above must open first. DBP stays
  // set on return, leaving the backup domain writable.
  PWR->CR = PWR->CR | pwr::CR_DBP;
  if (state == RCC_LSE_ON) {
    RCC->BDCR = RCC->BDCR | rcc::BDCR_LSEON;
  } else {
    RCC->BDCR = RCC->BDCR & ~(rcc::BDCR_LSEON | rcc::BDCR_LSEBYP);
  }
  const bool on = state == RCC_LSE_ON;
  return wait_until([&] { return ((RCC->BDCR & rcc::BDCR_LSERDY) != 0) == on; }, LSE_STARTUP_TIMEOUT, MAX_POLLS)
             ? HAL_OK
             : HAL_TIMEOUT;
}

// RCC_PLL_NONE leaves the PLL alone. Otherwise the PLL is stopped first, since the hardware takes
// new factors only while it is off; a rejected set of factors therefore returns HAL_ERROR with the
// PLL already stopped.
HAL_StatusTypeDef config_pll(const RCC_PLLInitTypeDef& pll) {
  if (pll.PLLState == RCC_PLL_NONE) return HAL_OK;
  if (pll_feeds_sysclk()) return HAL_ERROR;  // cannot retune the running system clock
  RCC->CR = RCC->CR & ~rcc::CR_PLLON;
  if (!wait_cr(rcc::CR_PLLRDY, false, PLL_TIMEOUT_MS)) return HAL_TIMEOUT;
  if (pll.PLLState != RCC_PLL_ON) return HAL_OK;
  const uint32_t cfgr = rcc::pllcfgr(pll.PLLSource == RCC_PLLSOURCE_HSE, pll.PLLM, pll.PLLN, pll.PLLP, pll.PLLQ);
  if (cfgr == 0) return HAL_ERROR;
  RCC->PLLCFGR = cfgr;
  RCC->CR = RCC->CR | rcc::CR_PLLON;
  return wait_cr(rcc::CR_PLLRDY, true, PLL_TIMEOUT_MS) ? HAL_OK : HAL_TIMEOUT;
}

}  // namespace

extern "C" {

void Platform_RCC_ClockEnable(uint32_t gate) {
  volatile uint32_t* reg = gate_register(gate);
  if (reg == nullptr) return;
  *reg = *reg | bit(gate % 32);
  // The read makes the write reach the register before the caller touches the newly clocked
  // peripheral.
  read_back(*reg);
}

void Platform_RCC_ClockDisable(uint32_t gate) {
  volatile uint32_t* reg = gate_register(gate);
  if (reg == nullptr) return;
  *reg = *reg & ~bit(gate % 32);
  read_back(*reg);
}

uint32_t Platform_RCC_IsClockEnabled(uint32_t gate) {
  volatile uint32_t* reg = gate_register(gate);
  return reg != nullptr && (*reg & bit(gate % 32)) != 0 ? 1U : 0U;
}

// Needs the PWR clock gate already open; unlike config_lse, this does not open it.
void Platform_PWR_SetVoltageScale(uint32_t scale) {
  // The F405 has one VOS bit: set = scale 1 (168 MHz), clear = scale 2.
  if (scale == PWR_REGULATOR_VOLTAGE_SCALE1) {
    PWR->CR = PWR->CR | pwr::CR_VOS;
  } else {
    PWR->CR = PWR->CR & ~pwr::CR_VOS;
  }
  read_back(PWR->CR);
}

// Oscillators come before the PLL because it needs a running input. The first failure ends the
// call and leaves earlier steps in force. config_pll runs whatever OscillatorType selects, so
// PLLState must be RCC_PLL_NONE to keep the PLL untouched.
HAL_StatusTypeDef HAL_RCC_OscConfig(RCC_OscInitTypeDef* osc) {
  if (osc == nullptr) return HAL_ERROR;
  HAL_StatusTypeDef status;
  if (osc->OscillatorType & RCC_OSCILLATORTYPE_HSE) {
    if ((status = config_hse(osc->HSEState)) != HAL_OK) return status;
  }
  if (osc->OscillatorType & RCC_OSCILLATORTYPE_HSI) {
    if ((status = config_hsi(osc->HSIState, osc->HSICalibrationValue)) != HAL_OK) return status;
  }
  if (osc->OscillatorType & RCC_OSCILLATORTYPE_LSI) {
    if ((status = config_lsi(osc->LSIState)) != HAL_OK) return status;
  }
  if (osc->OscillatorType & RCC_OSCILLATORTYPE_LSE) {
    if ((status = config_lse(osc->LSEState)) != HAL_OK) return status;
  }
  return config_pll(osc->PLL);
}

HAL_StatusTypeDef HAL_RCC_ClockConfig(RCC_ClkInitTypeDef* clk, uint32_t FLatency) {
  if (clk == nullptr || FLatency > FLASH_LATENCY_7) return HAL_ERROR;

  // Everything is checked before the first register changes: a source that
  // is not ready (crystal or PLL failed) leaves the tree as it was, instead
  // of half-way with the APB buses at their slowest divider.
  const uint32_t hpre = (clk->ClockType & RCC_CLOCKTYPE_HCLK) ? rcc::hpre(clk->AHBCLKDivider) : 0;
  const uint32_t ppre1 = (clk->ClockType & RCC_CLOCKTYPE_PCLK1) ? rcc::ppre(clk->APB1CLKDivider) : 0;
  const uint32_t ppre2 = (clk->ClockType & RCC_CLOCKTYPE_PCLK2) ? rcc::ppre(clk->APB2CLKDivider) : 0;
  // 0xFF marks a divider without a register code. Unselected buses hold 0, which passes here and
  // is not written below.
  if (hpre == 0xFF || ppre1 == 0xFF || ppre2 == 0xFF) return HAL_ERROR;
  if (clk->ClockType & RCC_CLOCKTYPE_SYSCLK) {
    uint32_t ready;
    switch (clk->SYSCLKSource) {
      case RCC_SYSCLKSOURCE_HSI: ready = RCC->CR & rcc::CR_HSIRDY; break;
      case RCC_SYSCLKSOURCE_HSE: ready = RCC->CR & rcc::CR_HSERDY; break;
      case RCC_SYSCLKSOURCE_PLLCLK: ready = RCC->CR & rcc::CR_PLLRDY; break;
      default: return HAL_ERROR;
    }
    if (!ready) return HAL_ERROR;
  }

  // More wait states before a faster clock; the read-back proves the flash took them.
  auto set_latency = [](uint32_t latency) {
    FLASH->ACR = (FLASH->ACR & ~flash::ACR_LATENCY_MASK) | latency;
    return (FLASH->ACR & flash::ACR_LATENCY_MASK) == latency;
  };
  // Only an increase is made here; a decrease waits until the clock switch is done. Going from 0
  // to 5 wait states writes now and skips the later test, while 5 to 0 does the reverse.
  if (FLatency > (FLASH->ACR & flash::ACR_LATENCY_MASK) && !set_latency(FLatency)) return HAL_ERROR;

  if (clk->ClockType & RCC_CLOCKTYPE_HCLK) {
    // APB dividers to their maximum first, so no bus is overclocked in between.
    if (clk->ClockType & RCC_CLOCKTYPE_PCLK1) RCC->CFGR = RCC->CFGR | rcc::CFGR_PPRE1_MASK;
    if (clk->ClockType & RCC_CLOCKTYPE_PCLK2) RCC->CFGR = RCC->CFGR | rcc::CFGR_PPRE2_MASK;
    RCC->CFGR = (RCC->CFGR & ~rcc::CFGR_HPRE_MASK) | (hpre << rcc::CFGR_HPRE_POS);
  }

  if (clk->ClockType & RCC_CLOCKTYPE_SYSCLK) {
    // The source constant goes into SW unshifted and is compared with SWS as it stands, so it must
    // be the raw field code.
    RCC->CFGR = (RCC->CFGR & ~rcc::CFGR_SW_MASK) | clk->SYSCLKSource;
    if (!wait_until([&] { return sws() == clk->SYSCLKSource; }, CLOCKSWITCH_TIMEOUT_MS, MAX_POLLS)) {
      return HAL_TIMEOUT;
    }
  }

  if (FLatency < (FLASH->ACR & flash::ACR_LATENCY_MASK) && !set_latency(FLatency)) return HAL_ERROR;

  if (clk->ClockType & RCC_CLOCKTYPE_PCLK1) {
    RCC->CFGR = (RCC->CFGR & ~rcc::CFGR_PPRE1_MASK) | (ppre1 << rcc::CFGR_PPRE1_POS);
  }
  if (clk->ClockType & RCC_CLOCKTYPE_PCLK2) {
    RCC->CFGR = (RCC->CFGR & ~rcc::CFGR_PPRE2_MASK) | (ppre2 << rcc::CFGR_PPRE2_POS);
  }

  // The frequency is recomputed from the registers before the tick is set up again, so the tick
  // can follow the new clock.
  SystemCoreClock = HAL_RCC_GetHCLKFreq();
  (void)HAL_InitTick(uwTickPrio);
  return HAL_OK;
}

uint32_t HAL_RCC_GetSysClockFreq(void) {
  switch (sws()) {
    case rcc::SWS_HSE: return HSE_VALUE;
    case rcc::SWS_PLL: {
      const uint32_t cfgr = RCC->PLLCFGR;
      const uint32_t input = (cfgr & rcc::PLLCFGR_SRC_HSE) ? HSE_VALUE : HSI_VALUE;
      const uint32_t f = rcc::pll_sysclk(input, cfgr);
      // A zero result falls back to HSI_VALUE, so callers that divide by the frequency do not get
      // 0.
      return f != 0 ? f : HSI_VALUE;
    }
    default: return HSI_VALUE;
  }
}

uint32_t HAL_RCC_GetHCLKFreq(void) {
  const uint32_t hpre = (RCC->CFGR & rcc::CFGR_HPRE_MASK) >> rcc::CFGR_HPRE_POS;
  return HAL_RCC_GetSysClockFreq() >> rcc::hpre_shift(hpre);
}

// The bus dividers are powers of two, so a shift does the division: 168 MHz HCLK with an APB1
// divider of 4 shifts by 2 and gives 42 MHz.
uint32_t HAL_RCC_GetPCLK1Freq(void) {
  return HAL_RCC_GetHCLKFreq() >> rcc::ppre_shift((RCC->CFGR & rcc::CFGR_PPRE1_MASK) >> rcc::CFGR_PPRE1_POS);
}

uint32_t HAL_RCC_GetPCLK2Freq(void) {
  return HAL_RCC_GetHCLKFreq() >> rcc::ppre_shift((RCC->CFGR & rcc::CFGR_PPRE2_MASK) >> rcc::CFGR_PPRE2_POS);
}

}  // extern "C"
