// The motor model on its own terms: bridge states, physics, encoder.
#include <gtest/gtest.h>

#include <cmath>

#include "motor_fixture.h"
#include "twin/core.h"
#include "twin/gpio.h"
#include "twin/plant.h"
#include "board/motor_params.h"

namespace {

void bridge(GPIO_PinState fin, GPIO_PinState rin) {
  HAL_GPIO_WritePin(GPIOA, GPIO_PIN_5, fin);
  HAL_GPIO_WritePin(GPIOA, GPIO_PIN_6, rin);
}

class Plant : public ::testing::Test {
 protected:
  void SetUp() override { start_board(); }  // bridge inputs: low outputs
};

TEST_F(Plant, FullSupplyReachesTheRatedNoLoadSpeed) {
  bridge(GPIO_PIN_SET, GPIO_PIN_RESET);
  twin::advance_by(2 * twin::kS);
  EXPECT_NEAR(twin::plant::motor_speed_rpm(), twin::plant::params().no_load_speed_rpm, 1.0);
  EXPECT_NEAR(twin::plant::output_speed_rpm(), 16000.0 / 120.0, 0.01);
  // Reaches 63 % in about one mechanical time constant.
  start_board();
  bridge(GPIO_PIN_SET, GPIO_PIN_RESET);
  twin::advance_by(static_cast<twin::Time>(twin::plant::params().mechanical_time_constant() * 1e9));
  EXPECT_NEAR(twin::plant::motor_speed_rpm() / 16000.0, 0.63, 0.03);
}

struct StopCase {
  const char* name;
  GPIO_PinState fin;
  GPIO_PinState rin;
};

class Stopping : public Plant, public ::testing::WithParamInterface<StopCase> {};

// From full speed, for one mechanical time constant: the brake shorts the
// motor (speed falls to about 1/e), coasting leaves it open (only friction).
TEST_P(Stopping, BrakeStopsFasterThanCoasting) {
  bridge(GPIO_PIN_SET, GPIO_PIN_RESET);
  twin::advance_by(2 * twin::kS);
  const double start = twin::plant::motor_speed_rpm();
  bridge(GetParam().fin, GetParam().rin);
  twin::advance_by(static_cast<twin::Time>(twin::plant::params().mechanical_time_constant() * 1e9));
  const double ratio = twin::plant::motor_speed_rpm() / start;
  if (GetParam().fin == GPIO_PIN_SET) {
    EXPECT_LT(ratio, 0.45);
    EXPECT_LT(twin::plant::current(), 0.0);  // braking current
  } else {
    EXPECT_GT(ratio, 0.85);
    EXPECT_EQ(twin::plant::current(), 0.0);
  }
  twin::advance_by(20 * twin::kS);
  EXPECT_EQ(twin::plant::motor_speed_rpm(), 0.0);  // friction holds it at rest
}

INSTANTIATE_TEST_SUITE_P(Bridge, Stopping,
                         ::testing::Values(StopCase{"brake", GPIO_PIN_SET, GPIO_PIN_SET},
                                           StopCase{"coast", GPIO_PIN_RESET, GPIO_PIN_RESET}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Plant, LoadTorqueSlowsAndCanStall) {
  bridge(GPIO_PIN_SET, GPIO_PIN_RESET);
  twin::plant::set_load_torque(0.1);
  twin::advance_by(twin::kS);
  const double loaded = twin::plant::motor_speed_rpm();
  EXPECT_GT(loaded, 1000.0);
  EXPECT_LT(loaded, 15000.0);
  // More than the stall torque at the output: the motor cannot start.
  const double stall = twin::plant::params().motor_constant() * twin::plant::params().supply_voltage /
                       twin::plant::params().resistance * twin::plant::params().gear_ratio;
  twin::plant::set_load_torque(stall * 1.1);
  bridge(GPIO_PIN_RESET, GPIO_PIN_RESET);
  twin::advance_by(2 * twin::kS);
  bridge(GPIO_PIN_SET, GPIO_PIN_RESET);
  twin::advance_by(twin::kS);
  EXPECT_EQ(twin::plant::motor_speed_rpm(), 0.0);
}

// The same drive share of the PWM period with the rest coasting (E: FIN
// pulsed, RIN low) or braking (G: FIN high, RIN pulsed). Braking keeps the
// current flowing, so the mean terminal voltage sets the speed. Coasting
// lets the current stop in each off-phase, so the motor only sees the
// supply against its back-EMF while driven and runs far above the share.
struct ShareCase {
  const char* name;
  uint8_t mode;
  double compare_share;  // RIN or FIN compare, of the full period
  double low, high;      // output speed, share of the no-load speed
};

class DriveShare : public Plant, public ::testing::WithParamInterface<ShareCase> {};

TEST_P(DriveShare, SpeedFollowsWhatTheOffPhaseDoes) {
  const ShareCase& c = GetParam();
  Motor_Init();
  Motor_SetOpMode(c.mode);
  Motor_setPWMDuty(static_cast<uint16_t>(c.compare_share * 65536.0));
  twin::advance_by(3 * twin::kS);
  const double share = twin::plant::output_speed_rpm() / (16000.0 / 120.0);
  EXPECT_GT(share, c.low);
  EXPECT_LT(share, c.high);
}

INSTANTIATE_TEST_SUITE_P(
    Bridge, DriveShare,
    ::testing::Values(ShareCase{"quarter_drive_then_coast", Motor_OpModeE, 0.25, 0.6, 0.8},
                      ShareCase{"quarter_drive_then_brake", Motor_OpModeG, 0.75, 0.15, 0.25},
                      ShareCase{"three_quarters_then_coast", Motor_OpModeE, 0.75, 0.9, 0.99},
                      ShareCase{"three_quarters_then_brake", Motor_OpModeG, 0.25, 0.65, 0.75}),
    [](const auto& info) { return std::string(info.param.name); });

// Forward: B leads A, the count rises with the angle; each edge is on the
// pins at its own time.
TEST_F(Plant, EncoderEdgesFollowTheAngle) {
  bridge(GPIO_PIN_SET, GPIO_PIN_RESET);
  bool a = false;
  bool b = false;
  int64_t seen = 0;
  twin::advance_until([&] {
    const bool na = twin::gpio::level(GPIOA, 7);
    const bool nb = twin::gpio::level(GPIOB, 2);
    if (na != a || nb != b) {
      EXPECT_NE(na != a, nb != b);  // one phase at a time
      // Counting up: (0,0) -> (0,1) -> (1,1) -> (1,0).
      EXPECT_EQ(nb != b, a == b) << "at edge " << seen;
      a = na;
      b = nb;
      ++seen;
    }
    return twin::now() >= 200 * twin::kMs;
  });
  EXPECT_EQ(seen, twin::plant::edges());
  EXPECT_EQ(static_cast<int64_t>(twin::plant::edge_events()), seen);
  const double edge = 2.0 * board::motor_params::kPi / 32.0;
  EXPECT_EQ(twin::plant::edges(), static_cast<int64_t>(std::floor(twin::plant::motor_angle() / edge + 0.5)));

  bridge(GPIO_PIN_RESET, GPIO_PIN_SET);
  twin::advance_by(2 * twin::kS);
  EXPECT_LT(twin::plant::edges(), 0);
  EXPECT_LT(twin::plant::output_speed_rpm(), -100.0);
}

}  // namespace
