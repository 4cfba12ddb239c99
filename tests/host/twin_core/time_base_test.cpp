// Millisecond tick and delay.
#include <gtest/gtest.h>

#include <string>

#include "stm32f4xx_hal.h"
#include "twin/core.h"

// The one SysTick handler of this test program.
extern "C" void SysTick_Handler(void) { HAL_IncTick(); }

namespace {

// HAL_InitTick works out the SysTick reload from SystemCoreClock, while the model has its own
// clock record. Both are set together so that a tick stays 1 ms long.
void set_core_clock(std::uint32_t hz) {
  twin::clocks().sysclk = twin::clocks().hclk = hz;
  SystemCoreClock = hz;
}

struct TickCase {
  std::uint32_t core_hz;
  twin::Time run;
  std::uint32_t ticks;
};

class TickRate : public ::testing::TestWithParam<TickCase> {};

TEST_P(TickRate, OneTickPerMillisecondAtTheCoreClock) {
  twin::reset();
  // The clock must be set before HAL_Init, which starts the tick for the core clock it finds.
  set_core_clock(GetParam().core_hz);
  ASSERT_EQ(HAL_Init(), HAL_OK);
  EXPECT_EQ(twin::nvic::priority(SysTick_IRQn), TICK_INT_PRIORITY);
  EXPECT_EQ(uwTickPrio, TICK_INT_PRIORITY);
  twin::advance_to(GetParam().run);
  EXPECT_EQ(uwTick, GetParam().ticks);
}

// A tick due exactly at the end time counts: 1 s gives 1000 ticks, and one nanosecond less gives
// 999.
INSTANTIATE_TEST_SUITE_P(Clocks, TickRate,
                         ::testing::Values(TickCase{16'000'000, 10 * twin::kMs, 10},
                                           TickCase{168'000'000, twin::kS, 1000},
                                           TickCase{168'000'000, twin::kS - 1, 999}),
                         [](const auto& info) {
                           return std::to_string(info.param.core_hz / 1'000'000) + "MHz_" +
                                  std::to_string(info.param.ticks) + "_ticks";
                         });

TEST(TimeBase, ResetStateOfTheTimeVariables) {
  // Spoils the clock and the tick first, so that the checks below see reset restore them.
  set_core_clock(168'000'000);
  uwTick = 77;
  twin::reset();
  EXPECT_EQ(SystemCoreClock, 16'000'000U);
  EXPECT_EQ(uwTickFreq, HAL_TICK_FREQ_1KHZ);
  EXPECT_EQ(uwTickPrio, 16U);
  EXPECT_EQ(uwTick, 0U);
  EXPECT_EQ(twin::now(), 0U);
}

TEST(TimeBase, TickFollowsAClockChangeOnceReinitialised) {
  twin::reset();
  ASSERT_EQ(HAL_Init(), HAL_OK);
  twin::advance_to(5 * twin::kMs);
  set_core_clock(168'000'000);
  // A reload for 1 ms at 16 MHz is 16,000 counts, which would last only about 95 us at 168 MHz.
  // Set up anew at 5 ms, the tick adds 100 more, hence 105.
  ASSERT_EQ(HAL_InitTick(uwTickPrio), HAL_OK);
  twin::advance_by(100 * twin::kMs);
  EXPECT_EQ(uwTick, 105U);
}

struct DelayCase {
  std::uint32_t delay;
  twin::Time start;  // where in the tick period the delay begins
};

class Delay : public ::testing::TestWithParam<DelayCase> {};

// The wait is never shorter than asked: n + 1 tick increments.
TEST_P(Delay, ReturnsAfterNPlusOneTicks) {
  twin::reset();
  set_core_clock(168'000'000);
  ASSERT_EQ(HAL_Init(), HAL_OK);
  twin::advance_to(GetParam().start);
  const std::uint32_t before = uwTick;
  const twin::Time t0 = twin::now();
  HAL_Delay(GetParam().delay);
  EXPECT_EQ(uwTick - before, GetParam().delay + 1);
  // The partial first period decides where the wait falls between the bounds. Delay 100 from 0.5
  // ms ends on the tick at 101 ms, after 100.5 ms; delay 20 from 1 ns before 3 ms ends at 23 ms,
  // after 20 ms and 1 ns.
  EXPECT_GE(twin::now() - t0, GetParam().delay * twin::kMs);
  EXPECT_LE(twin::now() - t0, (GetParam().delay + 1) * twin::kMs);
}

INSTANTIATE_TEST_SUITE_P(Lengths, Delay,
                         ::testing::Values(DelayCase{0, 0}, DelayCase{1, 0}, DelayCase{100, 0},
                                           DelayCase{100, 500 * twin::kUs}, DelayCase{20, 3 * twin::kMs - 1}),
                         [](const auto& info) {
                           return "delay_" + std::to_string(info.param.delay) + "_from_" +
                                  std::to_string(info.param.start) + "ns";
                         });

TEST(TimeBase, ElapsedTimeAndDelayAcrossTheWrap) {
  twin::reset();
  set_core_clock(168'000'000);
  ASSERT_EQ(HAL_Init(), HAL_OK);
  // 256 increments bring the count to 0 and 16 more to 16; the unsigned difference from the stamp
  // is still 272.
  uwTick = 0xFFFFFFFFU - 255U;  // 256 ms before the wrap
  const std::uint32_t stamp = HAL_GetTick();
  twin::advance_by(272 * twin::kMs);
  EXPECT_EQ(uwTick, 16U);
  EXPECT_EQ(HAL_GetTick() - stamp, 272U);

  // The delay takes 31 increments: ten to reach 0, then 21 more.
  uwTick = 0xFFFFFFFFU - 9U;
  const twin::Time t0 = twin::now();
  HAL_Delay(30);
  EXPECT_EQ(uwTick, 21U);
  EXPECT_LE(twin::now() - t0, 31 * twin::kMs);
}

TEST(TimeBase, ForegroundTickPollsMoveTime) {
  twin::reset();
  ASSERT_EQ(HAL_Init(), HAL_OK);
  const std::uint32_t start = HAL_GetTick();
  // The empty loop ends because reading the tick from the foreground itself costs simulated time.
  while (HAL_GetTick() == start) {
  }
  EXPECT_EQ(uwTick, 1U);
  EXPECT_LT(twin::now(), twin::kMs + twin::kTickPollCost + 1);
}

TEST(TimeBaseDeath, DelayWithoutTickIsReported) {
  // Without HAL_Init no tick runs, so the delay could never finish. The death test runs the block
  // in a child process, which leaves this one unharmed.
  EXPECT_DEATH(
      {
        twin::reset();
        HAL_Delay(5);
      },
      "tick stopped");
}

}  // namespace
