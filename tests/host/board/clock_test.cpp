// The 168 MHz clock tree and what happens when it cannot be reached.
#include "board_fixture.h"
#include "gpio.h"
#include "twin/rcc.h"

namespace {

// The expected rates hang together: HCLK 168 MHz divided by 4 gives PCLK1 at 42 MHz, divided by 2
// gives PCLK2 at 84 MHz.
TEST_F(Board, ClockTreeReaches168MHzWithItsBusClocks) {
  start_platform();
  EXPECT_EQ(errorHandlerCalls, 0u);
  EXPECT_EQ(SystemCoreClock, 168000000u);
  EXPECT_EQ(HAL_RCC_GetSysClockFreq(), 168000000u);
  EXPECT_EQ(HAL_RCC_GetPCLK1Freq(), 42000000u);
  EXPECT_EQ(HAL_RCC_GetPCLK2Freq(), 84000000u);
  const twin::Clocks& c = twin::clocks();
  EXPECT_EQ(c.hclk, 168000000u);
  // A timer runs at twice its bus clock when the APB divider is not 1, so 42 MHz becomes 84 and 84
  // becomes 168.
  EXPECT_EQ(c.apb1_timer(), 84000000u);
  EXPECT_EQ(c.apb2_timer(), 168000000u);
  EXPECT_EQ(c.apb2_timer(), SystemCoreClock);  // the speed computation relies on it
  EXPECT_EQ(c.pll48, 48000000u);
  EXPECT_EQ(twin::rcc::state().flash_latency, 5u);
  EXPECT_EQ(twin::rcc::state().voltage_scale, 1u);
}

// A SysTick reload still sized for 16 MHz would run 168/16 times too fast and count about 525
// ticks in these 50 ms. One tick of slack either way allows for a window that opens in the middle
// of a tick.
TEST_F(Board, TickKeepsItsMillisecondAfterTheClockSwitch) {
  start_platform();
  const uint32_t t0 = HAL_GetTick();
  twin::advance_by(50 * twin::kMs);
  const uint32_t elapsed = HAL_GetTick() - t0;
  EXPECT_GE(elapsed, 49u);
  EXPECT_LE(elapsed, 51u);
}

TEST_F(Board, WithoutCrystalBothCallsFailOnceAndStartUpGoesOnAt16MHz) {
  twin::rcc::set_crystal_fitted(false);
  HAL_Init();
  SystemClock_Config();
  EXPECT_EQ(errorHandlerCalls, 2u);  // oscillator time-out, then PLL not ready
  EXPECT_GE(HAL_GetTick(), HSE_STARTUP_TIMEOUT);  // really waited for the crystal
  EXPECT_EQ(SystemCoreClock, 16000000u);
  EXPECT_EQ(HAL_RCC_GetPCLK1Freq(), 16000000u);
  // A default-constructed Clocks carries the reset rates, so the comparison shows that the failed
  // switch left the bus clocks alone.
  const twin::Clocks reset_figures;
  EXPECT_EQ(twin::clocks().hclk, reset_figures.hclk);
  EXPECT_EQ(twin::clocks().pclk1, reset_figures.pclk1);
  EXPECT_EQ(twin::clocks().pll48, 0u);

  // Start-up carries on with the pins, and the tick still counts 1 ms.
  MX_GPIO_Init();
  EXPECT_EQ(errorHandlerCalls, 2u);
  const uint32_t t0 = HAL_GetTick();
  twin::advance_by(20 * twin::kMs);
  EXPECT_NEAR(static_cast<double>(HAL_GetTick() - t0), 20.0, 1.0);
}

// PLL settings outside the chip's ranges are refused before anything changes.
TEST_F(Board, OscillatorConfigRefusesPllOutOfRange) {
  // PLL factors as given to HAL_RCC_OscConfig. The input is 8 MHz, as 4/168/2 makes 168 MHz from
  // it: VCO input is 8/m, VCO is 8/m*n and SYSCLK is VCO/p. So m = 10 gives 0.8 MHz, n = 48 gives
  // a VCO of 96 MHz and n = 217 one of 434 MHz.
  struct Case {
    const char* what;
    uint32_t m, n, p, q;
  };
  const Case cases[] = {
      {"VCO input above 2 MHz", 2, 168, 2, 7},
      {"VCO input below 1 MHz", 10, 168, 2, 7},
      {"VCO below 100 MHz", 4, 48, 2, 2},
      {"VCO above 432 MHz", 4, 217, 2, 9},
      {"SYSCLK above 168 MHz", 4, 180, 2, 8},
      {"divider P not even", 4, 168, 3, 7},
      {"divider Q below 2", 4, 168, 2, 1},
  };
  HAL_Init();
  // The cases share one start state without a reset in between, which holds only as long as a
  // refused call leaves the PLL off.
  for (const Case& c : cases) {
    RCC_OscInitTypeDef osc = {};
    osc.OscillatorType = RCC_OSCILLATORTYPE_HSE;
    osc.HSEState = RCC_HSE_ON;
    osc.PLL = {RCC_PLL_ON, RCC_PLLSOURCE_HSE, c.m, c.n, c.p, c.q};
    EXPECT_EQ(HAL_RCC_OscConfig(&osc), HAL_ERROR) << c.what;
    EXPECT_FALSE(twin::rcc::state().pll_on) << c.what;
  }
}

// Bus settings the flash, the regulator or the APB buses cannot take.
TEST_F(Board, ClockConfigRefusesSettingsTheChipCannotRun) {
  // Each row departs in one setting from the combination that works: APB1 by 4, APB2 by 2, five
  // wait states, scale 1.
  struct Case {
    const char* what;
    uint32_t apb1, apb2, latency, scale;
  };
  const Case cases[] = {
      {"four wait states at 168 MHz", RCC_HCLK_DIV4, RCC_HCLK_DIV2, FLASH_LATENCY_4, PWR_REGULATOR_VOLTAGE_SCALE1},
      {"PCLK1 above 42 MHz", RCC_HCLK_DIV2, RCC_HCLK_DIV2, FLASH_LATENCY_5, PWR_REGULATOR_VOLTAGE_SCALE1},
      {"PCLK2 above 84 MHz", RCC_HCLK_DIV4, RCC_HCLK_DIV1, FLASH_LATENCY_5, PWR_REGULATOR_VOLTAGE_SCALE1},
      {"168 MHz on regulator scale 2", RCC_HCLK_DIV4, RCC_HCLK_DIV2, FLASH_LATENCY_5, PWR_REGULATOR_VOLTAGE_SCALE2},
  };
  for (const Case& c : cases) {
    // The PLL is started in each pass, so the next case needs a fresh twin.
    twin::reset();
    HAL_Init();
    // The gate has to be open before the scale is written, or the write is ignored and the scale 2
    // case would test scale 1.
    __HAL_RCC_PWR_CLK_ENABLE();
    __HAL_PWR_VOLTAGESCALING_CONFIG(c.scale);
    RCC_OscInitTypeDef osc = {};
    osc.OscillatorType = RCC_OSCILLATORTYPE_HSE;
    osc.HSEState = RCC_HSE_ON;
    osc.PLL = {RCC_PLL_ON, RCC_PLLSOURCE_HSE, 4, 168, 2, 7};
    // The PLL must be running here; otherwise the clock switch below could be refused for want of
    // a source and not for the setting under test.
    ASSERT_EQ(HAL_RCC_OscConfig(&osc), HAL_OK) << c.what;
    RCC_ClkInitTypeDef clk = {};
    clk.ClockType = RCC_CLOCKTYPE_HCLK | RCC_CLOCKTYPE_SYSCLK | RCC_CLOCKTYPE_PCLK1 | RCC_CLOCKTYPE_PCLK2;
    clk.SYSCLKSource = RCC_SYSCLKSOURCE_PLLCLK;
    clk.AHBCLKDivider = RCC_SYSCLK_DIV1;
    clk.APB1CLKDivider = c.apb1;
    clk.APB2CLKDivider = c.apb2;
    EXPECT_EQ(HAL_RCC_ClockConfig(&clk, c.latency), HAL_ERROR) << c.what;
    // Both the firmware's variable and the twin's own clock must still show the 16 MHz the chip
    // started on.
    EXPECT_EQ(SystemCoreClock, 16000000u) << c.what;
    EXPECT_EQ(twin::clocks().hclk, 16000000u) << c.what;
  }
}

TEST_F(Board, RegulatorScaleNeedsThePowerControllerClock) {
  __HAL_PWR_VOLTAGESCALING_CONFIG(PWR_REGULATOR_VOLTAGE_SCALE2);
  EXPECT_EQ(twin::rcc::state().voltage_scale, 1u);  // write ignored
  __HAL_RCC_PWR_CLK_ENABLE();
  __HAL_PWR_VOLTAGESCALING_CONFIG(PWR_REGULATOR_VOLTAGE_SCALE2);
  EXPECT_EQ(twin::rcc::state().voltage_scale, 2u);
}

}  // namespace
