// Timer model: base set-up, update interrupt, PWM channel output.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "stm32f4xx_hal.h"
#include "twin/core.h"
#include "twin/gpio.h"
#include "twin/tim.h"

namespace {

// The callbacks below recognise a timer by the address of its handle, so tests of TIM10 interrupts
// must use this object and not a copy.
TIM_HandleTypeDef g_tim10;
TIM_HandleTypeDef g_tim2;
int g_base_msp = 0;
std::vector<twin::Time> g_updates;

}  // namespace

extern "C" {
void HAL_TIM_Base_MspInit(TIM_HandleTypeDef* htim) {
  if (htim == &g_tim10) ++g_base_msp;
}
// Records the simulated time of each TIM10 update, which lets tests check exact moments and not
// just a count.
void HAL_TIM_PeriodElapsedCallback(TIM_HandleTypeDef* htim) {
  if (htim == &g_tim10) g_updates.push_back(twin::now());
}
// The HAL handler clears the update flag and calls the period callback above.
void TIM1_UP_TIM10_IRQHandler(void) { HAL_TIM_IRQHandler(&g_tim10); }
}

namespace {

class Timer : public ::testing::Test {
 protected:
  void SetUp() override {
    twin::reset();
    // The board's 168 MHz tree: APB1 /4 (timers 84 MHz), APB2 /2 (168 MHz).
    twin::Clocks& c = twin::clocks();
    c.sysclk = c.hclk = 168'000'000;
    c.pclk1 = 42'000'000;
    c.apb1_div = 4;
    c.pclk2 = 84'000'000;
    c.apb2_div = 2;
    SystemCoreClock = 168'000'000;
    // A zeroed handle is in the HAL's reset state, so the next init calls the MSP hook again.
    g_tim10 = {};
    g_tim2 = {};
    g_base_msp = 0;
    g_updates.clear();
    HAL_NVIC_SetPriority(TIM1_UP_TIM10_IRQn, 5, 0);
    HAL_NVIC_EnableIRQ(TIM1_UP_TIM10_IRQn);
  }
  // A failed ASSERT here returns from this helper only; the calling test goes on.
  static void init_tim10(uint32_t prescaler, uint32_t period) {
    g_tim10.Instance = TIM10;
    g_tim10.Init.Prescaler = prescaler;
    g_tim10.Init.Period = period;
    g_tim10.Init.CounterMode = TIM_COUNTERMODE_UP;
    ASSERT_EQ(HAL_TIM_Base_Init(&g_tim10), HAL_OK);
  }
  // The prescaler stays 0 from the cleared handle, so a period has 65536 counts and the active
  // share is pulse / 65536.
  static void init_pwm(uint32_t pulse, uint32_t polarity) {
    g_tim2.Instance = TIM2;
    g_tim2.Init.Period = 0xFFFF;
    ASSERT_EQ(HAL_TIM_PWM_Init(&g_tim2), HAL_OK);
    TIM_OC_InitTypeDef oc = {};
    oc.OCMode = TIM_OCMODE_PWM1;
    oc.Pulse = pulse;
    oc.OCPolarity = polarity;
    ASSERT_EQ(HAL_TIM_PWM_ConfigChannel(&g_tim2, &oc, TIM_CHANNEL_1), HAL_OK);
  }
};

TEST_F(Timer, BaseInitLeavesTheUpdateFlagSetAndTheCounterStopped) {
  init_tim10(1679, 1999);
  // The second call finds the handle already initialised and must skip the MSP hook.
  init_tim10(1679, 1999);
  EXPECT_EQ(g_base_msp, 1);  // only on the first initialisation
  const twin::tim::State s = twin::tim::state(10);
  EXPECT_TRUE(s.uif);
  EXPECT_FALSE(s.cen);
  EXPECT_EQ(s.dier, 0U);
  EXPECT_EQ(s.psc, 1679U);
  EXPECT_EQ(s.arr, 1999U);
  // Long enough for five 20 ms periods, yet nothing may arrive: the counter is stopped and the
  // interrupt is off.
  twin::advance_by(100 * twin::kMs);
  EXPECT_TRUE(g_updates.empty());
}

struct RateCase {
  uint32_t prescaler;
  uint32_t period;
  twin::Time interval;
};

// Takes the parameter interface alone, because TestWithParam would bring in a second Test base
// beside the one from Timer.
class TimerRate : public Timer, public ::testing::WithParamInterface<RateCase> {};

// Enabling the interrupt with the flag pending samples at once; starting
// the counter then gives one update per period.
TEST_P(TimerRate, FirstUpdateAtOnceThenOnePerPeriod) {
  init_tim10(GetParam().prescaler, GetParam().period);
  twin::advance_to(3 * twin::kMs);
  Platform_TIM_EnableIT(&g_tim10, TIM_IT_UPDATE);
  // This update comes from the flag that the init left set; the counter has not started yet.
  ASSERT_EQ(g_updates.size(), 1U);
  EXPECT_EQ(g_updates[0], 3 * twin::kMs);
  EXPECT_EQ(HAL_TIM_Base_Start_IT(&g_tim10), HAL_OK);
  EXPECT_EQ(HAL_TIM_Base_Start_IT(&g_tim10), HAL_OK);  // a running timer is unchanged
  twin::advance_by(5 * GetParam().interval);
  // One immediate update plus five periods, the last falling exactly on the end time.
  ASSERT_EQ(g_updates.size(), 6U);
  for (size_t i = 1; i < g_updates.size(); ++i)
    EXPECT_EQ(g_updates[i], 3 * twin::kMs + i * GetParam().interval);
  EXPECT_EQ(twin::tim::update_period(10), GetParam().interval);
}

// The interval is (prescaler + 1) * (period + 1) / 168 MHz: 16800 * 1000 gives 100 ms and 1680 *
// 2000 gives 20 ms.
INSTANTIATE_TEST_SUITE_P(Programs, TimerRate,
                         ::testing::Values(RateCase{16799, 999, 100 * twin::kMs},
                                           RateCase{1679, 1999, 20 * twin::kMs}),
                         [](const auto& info) { return std::to_string(info.param.interval / twin::kMs) + "ms"; });

TEST_F(Timer, CounterRunsAtThePrescaledClock) {
  init_tim10(1679, 1999);  // 100 kHz count
  HAL_TIM_Base_Start_IT(&g_tim10);
  twin::advance_by(25 * twin::kMs + 10 * twin::kUs);
  // 25.01 ms is 2501 counts of 10 us; one full period of 2000 is taken off, leaving 501.
  EXPECT_EQ(twin::tim::state(10).counter, 501U);
}

struct PwmCase {
  uint32_t pulse;
  uint32_t polarity;
  double fraction;
};

class PwmOutput : public Timer, public ::testing::WithParamInterface<PwmCase> {};

TEST_P(PwmOutput, HighFractionOfARunningChannel) {
  init_pwm(GetParam().pulse, GetParam().polarity);
  EXPECT_EQ(twin::tim::ch1_high_fraction(2), 0.0);  // not started
  ASSERT_EQ(HAL_TIM_PWM_Start(&g_tim2, TIM_CHANNEL_1), HAL_OK);
  EXPECT_DOUBLE_EQ(twin::tim::ch1_high_fraction(2), GetParam().fraction);
}

// With period 0xFFFF even the largest 16-bit compare stays one count short of fully high. Active
// low inverts the share: 1 - 16384 / 65536 = 0.75.
INSTANTIATE_TEST_SUITE_P(Compares, PwmOutput,
                         ::testing::Values(PwmCase{0, TIM_OCPOLARITY_HIGH, 0.0},
                                           PwmCase{32768, TIM_OCPOLARITY_HIGH, 0.5},
                                           PwmCase{65535, TIM_OCPOLARITY_HIGH, 65535.0 / 65536.0},
                                           PwmCase{16384, TIM_OCPOLARITY_LOW, 0.75}),
                         [](const auto& info) {
                           return "compare_" + std::to_string(info.param.pulse) +
                                  (info.param.polarity == TIM_OCPOLARITY_LOW ? "_active_low" : "");
                         });

TEST_F(Timer, PinsCarryTheChannelOnlyInTheirAlternateFunction) {
  init_pwm(16384, TIM_OCPOLARITY_HIGH);
  HAL_TIM_PWM_Start(&g_tim2, TIM_CHANNEL_1);
  // The exact value is 780,190.47 ns; the model drops the fraction.
  EXPECT_EQ(twin::tim::update_period(2), 780'190U);  // 65536 counts at 84 MHz
  GPIO_InitTypeDef init = {};
  init.Pin = GPIO_PIN_0 | GPIO_PIN_5;
  init.Mode = GPIO_MODE_AF_PP;
  init.Alternate = GPIO_AF1_TIM2;
  HAL_GPIO_Init(GPIOA, &init);
  // Both pins are routed to TIM2 channel 1, so both show 16384 / 65536.
  EXPECT_DOUBLE_EQ(twin::tim::pin_high_fraction(GPIOA, 0), 0.25);
  EXPECT_DOUBLE_EQ(twin::tim::pin_high_fraction(GPIOA, 5), 0.25);
  init.Pin = GPIO_PIN_5;
  init.Alternate = GPIO_AF2_TIM3;  // TIM3 is not running
  HAL_GPIO_Init(GPIOA, &init);
  EXPECT_EQ(twin::tim::pin_high_fraction(GPIOA, 5), 0.0);
  init.Mode = GPIO_MODE_OUTPUT_PP;
  HAL_GPIO_Init(GPIOA, &init);
  // As a plain output the pin follows its written level, so the fraction is 1.0 although TIM2
  // still runs.
  HAL_GPIO_WritePin(GPIOA, GPIO_PIN_5, GPIO_PIN_SET);
  EXPECT_EQ(twin::tim::pin_high_fraction(GPIOA, 5), 1.0);
}

TEST_F(Timer, ChannelSetUpTurnsTheOutputOffUntilTheNextStart) {
  init_pwm(16384, TIM_OCPOLARITY_HIGH);
  ASSERT_EQ(HAL_TIM_PWM_Start(&g_tim2, TIM_CHANNEL_1), HAL_OK);
  TIM_OC_InitTypeDef oc = {};
  oc.OCMode = TIM_OCMODE_PWM1;
  oc.Pulse = 32768;
  // Configuring a channel clears its output enable, so the new compare value shows only after
  // another start.
  ASSERT_EQ(HAL_TIM_PWM_ConfigChannel(&g_tim2, &oc, TIM_CHANNEL_1), HAL_OK);
  EXPECT_EQ(twin::tim::ch1_high_fraction(2), 0.0);
  ASSERT_EQ(HAL_TIM_PWM_Start(&g_tim2, TIM_CHANNEL_1), HAL_OK);
  EXPECT_DOUBLE_EQ(twin::tim::ch1_high_fraction(2), 0.5);
}

TEST_F(Timer, InjectedConfigFailureStillProgramsTheChannel) {
  init_pwm(0, TIM_OCPOLARITY_HIGH);
  // The failure is used up by one call. That call still writes the compare register, and the same
  // call repeated then succeeds.
  twin::tim::fail_next_config(2);
  TIM_OC_InitTypeDef oc = {};
  oc.OCMode = TIM_OCMODE_PWM1;
  oc.Pulse = 1234;
  EXPECT_EQ(HAL_TIM_PWM_ConfigChannel(&g_tim2, &oc, TIM_CHANNEL_1), HAL_ERROR);
  EXPECT_EQ(twin::tim::state(2).ccr1, 1234U);
  EXPECT_EQ(HAL_TIM_PWM_ConfigChannel(&g_tim2, &oc, TIM_CHANNEL_1), HAL_OK);
}

// Only timers whose update interrupt is enabled get events; the others
// (the PWM outputs) count their updates when looked at. Both must agree:
// TIM3 has the interrupt enabled (its line stays off in the NVIC), TIM2 not.
struct LookCase {
  const char* name;
  std::vector<twin::Time> looks;  // state read at these times
  // Absolute simulated time in nanoseconds, like the looks.
  twin::Time clock_change;        // HCLK halved here (kNever: no change)
};

class UpdatesWithoutEvents : public Timer, public ::testing::WithParamInterface<LookCase> {};

TEST_P(UpdatesWithoutEvents, CountAsTheUpdatesOfATimerWithEvents) {
  // Drops the 168 MHz tree that SetUp put in place.
  twin::reset();  // the internal 16 MHz clock: timers count at 16 MHz
  TIM_HandleTypeDef tim[2] = {};
  tim[0].Instance = TIM2;
  tim[1].Instance = TIM3;
  for (TIM_HandleTypeDef& h : tim) {
    h.Init.Prescaler = 2;
    h.Init.Period = 999;  // 187.5 us per update
    ASSERT_EQ(HAL_TIM_PWM_Init(&h), HAL_OK);
  }
  Platform_TIM_EnableIT(&tim[1], TIM_IT_UPDATE);
  // Starting at 7 us keeps the updates off round multiples of the period.
  twin::advance_to(7 * twin::kUs);
  for (TIM_HandleTypeDef& h : tim) ASSERT_EQ(HAL_TIM_PWM_Start(&h, TIM_CHANNEL_1), HAL_OK);
  bool changed = false;
  for (const twin::Time at : GetParam().looks) {
    // The change is made at its own time, before the first look at or after it. With looks at 1 ms
    // and 1.1 ms and a change at 1.05 ms, the second look must add up counts made at two rates.
    if (!changed && at >= GetParam().clock_change) {
      twin::advance_to(GetParam().clock_change);
      RCC_ClkInitTypeDef clk = {};
      clk.ClockType = RCC_CLOCKTYPE_HCLK | RCC_CLOCKTYPE_PCLK1 | RCC_CLOCKTYPE_PCLK2;
      // With both APB dividers at 1 the timers follow HCLK from 16 to 8 MHz, so a period grows
      // from 187.5 to 375 us.
      clk.AHBCLKDivider = RCC_SYSCLK_DIV2;
      clk.APB1CLKDivider = RCC_HCLK_DIV1;
      clk.APB2CLKDivider = RCC_HCLK_DIV1;
      ASSERT_EQ(HAL_RCC_ClockConfig(&clk, FLASH_LATENCY_0), HAL_OK);
      changed = true;
    }
    twin::advance_to(at);
    // Reading the state is what brings TIM2 up to date, so the spacing of the looks is itself
    // under test.
    const twin::tim::State lazy = twin::tim::state(2);
    const twin::tim::State eager = twin::tim::state(3);
    EXPECT_EQ(lazy.updates, eager.updates) << "at " << at;
    EXPECT_EQ(lazy.counter, eager.counter) << "at " << at;
    EXPECT_EQ(lazy.uif, eager.uif) << "at " << at;
  }
  // Rules out two counters that agree because neither moved. Even the shortest case ends at 382
  // us, where the second update falls.
  EXPECT_GT(twin::tim::state(2).updates, 1u);
}

// The second update is due at 7 + 2 * 187.5 = 382 us, so looks 1 ns to either side catch a count
// that is off by one.
INSTANTIATE_TEST_SUITE_P(
    Looks, UpdatesWithoutEvents,
    ::testing::Values(
        // Just before, at and just after an update (the first at 7 us + 187.5 us).
        LookCase{"around_updates", {194'499, 194'500, 194'501, 381'999, 382'000, 382'001}, twin::kNever},
        LookCase{"first_look_a_count_before_the_second_update", {381'999, 382'000}, twin::kNever},
        LookCase{"seldom", {3 * twin::kMs, 2 * twin::kS + 1}, twin::kNever},
        LookCase{"across_a_clock_change", {1 * twin::kMs, 1'100'000, 1'300'000, 5 * twin::kMs}, 1'050'000},
        LookCase{"first_look_after_a_clock_change", {5 * twin::kMs, 9 * twin::kMs}, 1'050'000}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
