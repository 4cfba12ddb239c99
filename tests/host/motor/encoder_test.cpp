// Encoder decoding and speed sampling.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "motor_fixture.h"
#include "twin/core.h"
#include "twin/gpio.h"
#include "twin/tim.h"

namespace {

// Tests how two-phase encoder edges become a position count, and how count differences become
// motor and output speeds. The decode tests call UpdateEncoderPosition directly on the firmware's
// global state and set that state themselves, while the Sampling tests bring the simulated board
// up first and reach the code through pins, timer callbacks and simulated time. Since the globals
// are shared, each test sets them or relies on start_board to clear them.
struct Phases {
  uint8_t a;
  uint8_t b;
};

struct DecodeCase {
  const char* name;
  Phases start;
  std::vector<Phases> steps;
  // Net change of the count over all steps; positive when B leads A.
  int32_t counted;
};

class Decode : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(Decode, CountsTheTransitions) {
  const DecodeCase& c = GetParam();
  // Phase A is bit 0 and phase B is bit 1, so the start phases must be 0 or 1; (0,1) gives state
  // 2.
  encoderState = static_cast<uint8_t>(c.start.a | (c.start.b << 1));
  encoderPositionAct = 100;
  for (const Phases& p : c.steps) UpdateEncoderPosition(p.a, p.b);
  EXPECT_EQ(encoderPositionAct, 100 + c.counted);
  // Needs at least one step, because back() on an empty vector is undefined.
  const Phases& last = c.steps.back();
  EXPECT_EQ(encoderState, (last.a ? 1 : 0) | (last.b ? 2 : 0));
}

// One changed phase moves the count by 1. When both change at once the direction is ambiguous, and
// the table pins a fixed choice: 2 up between (0,0) and (1,1), 2 down between (0,1) and (1,0).
INSTANTIATE_TEST_SUITE_P(
    Sequences, Decode,
    ::testing::Values(DecodeCase{"forward_cycle", {0, 0}, {{0, 1}, {1, 1}, {1, 0}, {0, 0}}, 4},
                      DecodeCase{"reverse_cycle", {0, 0}, {{1, 0}, {1, 1}, {0, 1}, {0, 0}}, -4},
                      DecodeCase{"back_and_forth", {1, 1}, {{1, 0}, {1, 1}, {1, 0}}, 1},
                      DecodeCase{"lost_edge_both_high_to_low", {1, 1}, {{0, 0}}, 2},
                      DecodeCase{"lost_edge_both_low_to_high", {0, 0}, {{1, 1}}, 2},
                      DecodeCase{"lost_edge_b_to_a", {0, 1}, {{1, 0}}, -2},
                      DecodeCase{"lost_edge_a_to_b", {1, 0}, {{0, 1}}, -2},
                      DecodeCase{"no_change", {1, 0}, {{1, 0}, {1, 0}}, 0},
                      DecodeCase{"any_nonzero_is_high", {0, 0}, {{0, 7}, {200, 1}}, 2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Decode, CountWrapsAtTheLimits) {
  encoderState = 0;
  encoderPositionAct = INT32_MAX;
  UpdateEncoderPosition(0, 1);
  EXPECT_EQ(encoderPositionAct, INT32_MIN);
  // B falling again undoes the step, so the count wraps back from INT32_MIN to INT32_MAX.
  UpdateEncoderPosition(0, 0);
  EXPECT_EQ(encoderPositionAct, INT32_MAX);
}

class Sampling : public ::testing::Test {
 protected:
  void SetUp() override { start_board(); }
};

// Edges through the pins, the EXTI lines and the interrupt handlers.
TEST_F(Sampling, EdgeInterruptsCountFromThePins) {
  Motor_Init();
  twin::advance_by(twin::kMs);  // the motor model has put its phases on the pins
  // Each entry changes one phase, so six entries give six counts, ending with both phases high,
  // which is state 3.
  const Phases forward[] = {{0, 1}, {1, 1}, {1, 0}, {0, 0}, {0, 1}, {1, 1}};
  for (const Phases& p : forward) {
    twin::gpio::drive(GPIOA, 7, p.a != 0);
    twin::gpio::drive(GPIOB, 2, p.b != 0);
  }
  EXPECT_EQ(encoderPositionAct, 6);
  // The light sensor shares the interrupt of phase A and is ignored.
  HAL_GPIO_EXTI_Callback(GPIO_PIN_8);
  twin::gpio::drive(GPIOB, 8, true);
  twin::gpio::drive(GPIOB, 8, false);
  EXPECT_EQ(encoderPositionAct, 6);
  EXPECT_EQ(encoderState, 3);
}

// Expected speeds assume a 168 MHz timer clock, 32 counts per motor turn and a 120:1 gear. For
// openloop_plus_10 the period is 16800 x 1000 / 168 MHz = 0.1 s; 10 counts are 100 per second,
// 3.125 turns per second or 187.5 rpm, and 1.5625 rpm at the output.
struct SpeedCase {
  const char* name;
  uint32_t prescaler;
  uint32_t period;
  int32_t prev;
  int32_t now;
  float motor_rpm;
  float output_rpm;
};

// WithParamInterface adds the parameter without a second ::testing::Test base, which Sampling
// already brings.
class SampleSpeed : public Sampling, public ::testing::WithParamInterface<SpeedCase> {};

TEST_P(SampleSpeed, TurnsTheCountDifferenceIntoSpeeds) {
  Motor_Init();  // takes the pending first sample
  const SpeedCase& c = GetParam();
  // Set after Motor_Init, as its first sample would otherwise use up the values prepared here.
  htim10.Init.Prescaler = c.prescaler;
  htim10.Init.Period = c.period;
  encoderPositionPrev = c.prev;
  encoderPositionAct = c.now;
  HAL_TIM_PeriodElapsedCallback(&htim10);
  EXPECT_FLOAT_EQ(encoderSpeed_rpm, c.motor_rpm);
  EXPECT_FLOAT_EQ(outputSpeed_rpm, c.output_rpm);
  EXPECT_EQ(encoderPositionPrev, c.now);
  EXPECT_TRUE(twin::tim::state(10).cen);  // the sample (re)starts the timer
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SampleSpeed,
    ::testing::Values(SpeedCase{"openloop_plus_10", 16799, 999, 5, 15, 187.5f, 1.5625f},
                      SpeedCase{"pcontrol_minus_3", 1679, 1999, 0, -3, -281.25f, -2.34375f},
                      SpeedCase{"wrap_is_one_count", 1679, 1999, INT32_MAX, INT32_MIN, 93.75f, 0.78125f},
                      SpeedCase{"wrap_backwards", 1679, 1999, INT32_MIN, INT32_MAX, -93.75f, -0.78125f},
                      SpeedCase{"still", 16799, 999, 42, 42, 0.0f, 0.0f}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Sampling, OtherTimersDoNotSample) {
  // Previous and actual count differ, so a sample taken by mistake would show in the values below.
  encoderPositionPrev = 1;
  encoderPositionAct = 50;
  encoderSpeed_rpm = 7.0f;
  outputSpeed_rpm = 8.0f;
  HAL_TIM_PeriodElapsedCallback(&htim2);
  HAL_TIM_PeriodElapsedCallback(&htim3);
  EXPECT_EQ(encoderPositionPrev, 1);
  EXPECT_EQ(encoderSpeed_rpm, 7.0f);
  EXPECT_EQ(outputSpeed_rpm, 8.0f);
  EXPECT_FALSE(twin::tim::state(2).cen);
  EXPECT_FALSE(twin::tim::state(3).cen);
  EXPECT_FALSE(twin::tim::state(10).cen);
}

// Motor_Init takes the first sample before it returns (the update flag of
// the set-up is pending); it starts the timer for one sample every 20 ms.
TEST_F(Sampling, FirstSampleAtInitThenEveryPeriod) {
  encoderPositionAct = 77;  // counted before Motor_Init clears it
  outputSpeed_rpm = 123.0f;
  encoderSpeed_rpm = 456.0f;
  twin::advance_to(5 * twin::kMs);
  // Updates are compared with this baseline, so those from the set-up do not matter.
  const uint64_t updates = twin::tim::state(10).updates;
  Motor_Init();
  EXPECT_EQ(outputSpeed_rpm, 0.0f);
  EXPECT_EQ(encoderSpeed_rpm, 0.0f);
  EXPECT_EQ(encoderPositionAct, 0);
  EXPECT_TRUE(twin::tim::state(10).cen);
  EXPECT_FALSE(twin::tim::state(10).uif);
  // 100 ms hold five periods of 20 ms.
  twin::advance_by(100 * twin::kMs);
  EXPECT_EQ(twin::tim::state(10).updates, updates + 5);
  EXPECT_EQ(twin::tim::update_period(10), 20 * twin::kMs);
}

}  // namespace
