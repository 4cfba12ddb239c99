// The firmware runner: time-up, faults, and what a run leaves behind.
#include <gtest/gtest.h>

#include <string>

#include "stm32f4xx_hal.h"
#include "twin/core.h"

namespace {

int g_passes = 0;



// Each pass counts itself before waiting, so the counter shows passes started, not passes
// finished.
void blink_main() {
  HAL_Init();
  for (;;) {
    ++g_passes;
    // HAL_Delay waits one tick more than its argument, so 9 gives ten 1 ms ticks.
    HAL_Delay(9);  // one pass every 10 ms
  }
}

// Enables and pends an interrupt for which this test program defines no handler. Both calls are
// needed: a pending interrupt that is not enabled would not be taken.
void unhandled_main() {
  HAL_Init();
  HAL_Delay(2);
  HAL_NVIC_EnableIRQ(USART6_IRQn);
  HAL_NVIC_SetPendingIRQ(USART6_IRQn);
  for (;;) HAL_Delay(1);
}

void returning_main() { HAL_Init(); }

void yield_in_handler_main() {
  HAL_Init();
  HAL_NVIC_SetPriority(FLASH_IRQn, 3, 0);
  HAL_NVIC_EnableIRQ(FLASH_IRQn);
  HAL_NVIC_SetPendingIRQ(FLASH_IRQn);
  for (;;) HAL_Delay(1);
}

}  // namespace

// A handler that wrongly waits.
extern "C" void FLASH_IRQHandler(void) { HAL_Delay(1); }

namespace {

TEST(Runner, StopsAtTheEndTimeAndCanBeResumedByTime) {
  twin::reset();
  g_passes = 0;
  // The pass begun at 90 ms is still inside its delay when the run is cut off at 95 ms.
  const twin::RunResult r = twin::run(&blink_main, 95 * twin::kMs);
  EXPECT_EQ(r.reason, twin::Stop::TimeUp);
  EXPECT_EQ(r.at, 95 * twin::kMs);
  EXPECT_EQ(twin::now(), 95 * twin::kMs);
  EXPECT_EQ(g_passes, 10);  // passes start at 0, 10, ..., 90 ms
  EXPECT_FALSE(twin::in_run());
  EXPECT_EQ(twin::nvic::active_irq(), INT32_MIN);
  // Models go on outside the run: the tick keeps counting.
  twin::advance_by(5 * twin::kMs);
  // 95 ticks from the run and 5 from advancing the time afterwards.
  EXPECT_EQ(uwTick, 100U);
}

struct FaultCase {
  const char* name;
  void (*entry)();
  // Searched for as a substring, so it need not be the whole fault text.
  const char* message;
};

class RunnerFault : public ::testing::TestWithParam<FaultCase> {};

TEST_P(RunnerFault, IsReportedAndEndsTheRun) {
  twin::reset();
  const twin::RunResult r = twin::run(GetParam().entry, twin::kS);
  EXPECT_EQ(r.reason, twin::Stop::Fault);
  EXPECT_NE(r.fault.find(GetParam().message), std::string::npos) << r.fault;
  EXPECT_LT(r.at, twin::kS);
  // The yield case faults inside a handler, so this also shows that the active priority falls back
  // to thread level.
  EXPECT_EQ(twin::nvic::active_priority(), twin::nvic::kThreadPriority);
}

INSTANTIATE_TEST_SUITE_P(Kinds, RunnerFault,
                         ::testing::Values(FaultCase{"unhandled", &unhandled_main, "unhandled interrupt 71"},
                                           FaultCase{"main_returns", &returning_main, "main returned"},
                                           FaultCase{"yield_in_handler", &yield_in_handler_main,
                                                     "interrupt handler"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Runner, UnsupportedRequestFailsTheRunLoudly) {
  twin::reset();
  // The entry returns after its single call. If the call were accepted, the fault would read "main
  // returned", which is why the text is compared exactly.
  const twin::RunResult r = twin::run(
      [] {
        GPIO_InitTypeDef init = {};
        init.Pin = GPIO_PIN_0;
        init.Mode = GPIO_MODE_EVT_RISING;
        HAL_GPIO_Init(GPIOC, &init);
      },
      twin::kS);
  EXPECT_EQ(r.reason, twin::Stop::Fault);
  EXPECT_EQ(r.fault, "unsupported: GPIO event mode");
  EXPECT_EQ(r.at, 0U);
}

}  // namespace
