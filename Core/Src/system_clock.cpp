// The 168 MHz clock tree: 8 MHz crystal -> PLL (M 4, N 168, P 2, Q 7),
// HCLK 168 MHz, PCLK1 42 MHz, PCLK2 84 MHz, 48 MHz for USB and SDIO.
#include "main.h"

namespace {
constexpr uint32_t kPllM = 4U;
constexpr uint32_t kPllN = 168U;
constexpr uint32_t kPllP = RCC_PLLP_DIV2;
constexpr uint32_t kPllQ = 7U;

constexpr uint32_t kVcoIn = HSE_VALUE / kPllM;
constexpr uint32_t kVco = kVcoIn * kPllN;
static_assert(kVcoIn >= 1000000U && kVcoIn <= 2000000U, "PLL input must be 1-2 MHz");
static_assert(kVco >= 100000000U && kVco <= 432000000U, "VCO must be 100-432 MHz");
static_assert(kVco / kPllP == 168000000U, "SYSCLK is 168 MHz");
static_assert(kVco / kPllQ == 48000000U, "USB and SDIO need exactly 48 MHz");
static_assert(kVco / kPllP / 4U <= 42000000U && kVco / kPllP / 2U <= 84000000U, "APB limits");
}  // namespace

extern "C" void SystemClock_Config(void) {
  RCC_OscInitTypeDef osc = {};
  RCC_ClkInitTypeDef clk = {};

  __HAL_RCC_PWR_CLK_ENABLE();
  __HAL_PWR_VOLTAGESCALING_CONFIG(PWR_REGULATOR_VOLTAGE_SCALE1);

  osc.OscillatorType = RCC_OSCILLATORTYPE_HSE;
  osc.HSEState = RCC_HSE_ON;
  osc.PLL.PLLState = RCC_PLL_ON;
  osc.PLL.PLLSource = RCC_PLLSOURCE_HSE;
  osc.PLL.PLLM = kPllM;
  osc.PLL.PLLN = kPllN;
  osc.PLL.PLLP = kPllP;
  osc.PLL.PLLQ = kPllQ;
  if (HAL_RCC_OscConfig(&osc) != HAL_OK) {
    Error_Handler();
  }

  // Called even when the oscillator failed: the bus set-up reports its own
  // failure and the board runs on from the internal oscillator.
  clk.ClockType = RCC_CLOCKTYPE_HCLK | RCC_CLOCKTYPE_SYSCLK | RCC_CLOCKTYPE_PCLK1 | RCC_CLOCKTYPE_PCLK2;
  clk.SYSCLKSource = RCC_SYSCLKSOURCE_PLLCLK;
  clk.AHBCLKDivider = RCC_SYSCLK_DIV1;
  clk.APB1CLKDivider = RCC_HCLK_DIV4;
  clk.APB2CLKDivider = RCC_HCLK_DIV2;
  if (HAL_RCC_ClockConfig(&clk, FLASH_LATENCY_5) != HAL_OK) {
    Error_Handler();
  }
}
