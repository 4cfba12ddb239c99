// The measurement against the motor model's truth, with the motor driven
// by the module's own commands.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "motor_fixture.h"
#include "twin/core.h"
#include "twin/plant.h"

namespace {

// One count per 20 ms sample.
constexpr double kResolutionRpm = 0.78125;

struct LoopCase {
  const char* name;
  float percent;
};

class ClosedLoop : public ::testing::TestWithParam<LoopCase> {};

TEST_P(ClosedLoop, MeasuredSpeedAndCountFollowTheModel) {
  start_board();
  Motor_Init();
  // The zero command moves the drive out of the mode E that Motor_Init only records. Without it
  // the positive cases would find mode E already set, FIN would stay a plain low output and the
  // motor would not turn.
  Motor_SetPWMDutyPercent(0.0f);
  Motor_SetPWMDutyPercent(GetParam().percent);
  twin::advance_by(twin::kS);

  const double truth = twin::plant::output_speed_rpm();
  // Makes sure the motor really turns, since a model at rest and a measured speed of 0 would also
  // agree.
  EXPECT_GT(std::fabs(truth), 30.0);
  EXPECT_EQ(std::signbit(truth), GetParam().percent < 0);
  // One count in a 20 ms sample is 1/3840 of an output turn, so the measurement may be off by that
  // step.
  EXPECT_NEAR(outputSpeed_rpm, truth, kResolutionRpm);
  EXPECT_FLOAT_EQ(encoderSpeed_rpm, outputSpeed_rpm * 120.0f);
  EXPECT_EQ(encoderPositionAct, twin::plant::edges());
}

INSTANTIATE_TEST_SUITE_P(Commands, ClosedLoop,
                         ::testing::Values(LoopCase{"forward_half", 50.0f}, LoopCase{"reverse_half", -50.0f},
                                           LoopCase{"forward_full", 100.0f}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ClosedLoop, ReversingTurnsTheCountAround) {
  start_board();
  Motor_Init();
  Motor_SetPWMDutyPercent(0.0f);
  Motor_SetPWMDutyPercent(50.0f);
  twin::advance_by(twin::kS);
  // Taken before the reversal. The 2 s that follow must cover the braking and then more than 1000
  // edges backwards.
  const int32_t top = encoderPositionAct;
  EXPECT_GT(top, 1000);
  Motor_SetPWMDutyPercent(-50.0f);
  twin::advance_by(2 * twin::kS);
  EXPECT_LT(encoderPositionAct, top - 1000);
  EXPECT_LT(outputSpeed_rpm, -30.0f);
  EXPECT_NEAR(outputSpeed_rpm, twin::plant::output_speed_rpm(), kResolutionRpm);
  EXPECT_EQ(encoderPositionAct, twin::plant::edges());
}

}  // namespace
