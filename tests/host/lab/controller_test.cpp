// The PID law of the controller trials (limit, anti-windup, derivative on
// the measurement) and the relay's estimate of the ultimate gain and
// period on a plant whose answer is known.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "pid.h"

namespace {

using twin_tool::Pid;
using twin_tool::PidGains;
using twin_tool::Relay;
using twin_tool::RelaySetup;

constexpr double kDt = 0.02;

TEST(PidLaw, ProportionalPartIsLimitedToTheDutyRange) {
  const struct {
    double error, duty;
  } cases[] = {{10, 20}, {-10, -20}, {0, 0}, {50, 100}, {80, 100}, {-80, -100}};
  for (const auto& c : cases) {
    Pid pid({2.0, 0, 0});
    EXPECT_DOUBLE_EQ(pid.step(c.error, 0.0, kDt), c.duty) << c.error;
  }
}

TEST(PidLaw, IntegratesTheErrorFromTheSecondStepOn) {
  Pid pid({2.0, 0.5, 0});
  EXPECT_DOUBLE_EQ(pid.step(10, 0, kDt), 20.0);  // first step: nothing to integrate over
  EXPECT_DOUBLE_EQ(pid.step(10, 0, kDt), 20.0 + 2.0 / 0.5 * 10 * kDt);
  EXPECT_DOUBLE_EQ(pid.step(10, 0, kDt), 20.0 + 2 * 2.0 / 0.5 * 10 * kDt);
}

// Held in saturation for seconds, the integral keeps what it had when the
// limit was reached, so the output leaves the limit as soon as the error
// turns; a plain integrator would have run far past the limit.
TEST(PidLaw, NoWindupWhileTheOutputIsAtItsLimit) {
  Pid pid({1.0, 0.1, 0});
  double at_limit = -1;
  for (int i = 0; i < 100; ++i) {
    const double u = pid.step(50, 0, kDt);  // error 50: the limit within a few steps
    if (u == 100.0 && at_limit < 0) at_limit = pid.integral();
  }
  ASSERT_GE(at_limit, 0.0);
  EXPECT_EQ(pid.integral(), at_limit);
  EXPECT_LE(pid.integral(), 100.0);
  // The error turns: the output comes off the limit at once.
  EXPECT_LT(pid.step(50, 52, kDt), 100.0);

  // While limited, an error that pulls back is still integrated.
  Pid back({1.0, 0.1, 0});
  for (int i = 0; i < 20; ++i) back.step(200, 0, kDt);  // P alone is past the limit
  const double before = back.integral();
  EXPECT_EQ(back.step(200, 250, kDt), -50.0 + before - 1.0 / 0.1 * 50 * kDt);
  EXPECT_LT(back.integral(), before);
}

// The derivative acts on the measurement: a step of the reference gives no
// kick, a change of the measurement does, against its direction.
TEST(PidLaw, DerivativeActsOnTheMeasurementNotTheReference) {
  Pid pid({2.0, 0, 0.05});
  pid.step(0, 10, kDt);
  EXPECT_DOUBLE_EQ(pid.step(50, 10, kDt), 2.0 * 40);  // reference 0 -> 50: no kick
  EXPECT_DOUBLE_EQ(pid.derivative(), 0.0);
  // Measurement up by 2 rpm in one step: -Kp Td dy/dt.
  EXPECT_DOUBLE_EQ(pid.step(50, 12, kDt), 2.0 * 38 - 2.0 * 0.05 * 2 / kDt);
  EXPECT_DOUBLE_EQ(pid.derivative(), -2.0 * 0.05 * 2 / kDt);
}

// Three equal lags K/(1 + sT)^3: the phase reaches -180° at ωT = √3, where
// the gain is K/8, so Ku = 8/K and Tu = 2πT/√3. The plant sits at an
// operating point the relay's bias has to find (its start bias is off).
TEST(RelayAutotune, FindsUltimateGainAndPeriodOfAKnownPlant) {
  constexpr double K = 5.0, T = 0.1, dt = 0.002, reference = 50;
  const double ku = 8.0 / K, tu = 2.0 * std::numbers::pi * T / std::sqrt(3.0);
  RelaySetup setup;
  setup.amplitude_pct = 2.0;
  setup.hysteresis_rpm = 0.0;
  setup.bias_pct = 8.5;  // the plant needs 10 % at 50 rpm
  Relay relay(setup);
  double x[3] = {0, 0, 0};
  constexpr int kSub = 20;
  for (int k = 0; k < 5000; ++k) {
    const double u = relay.step(reference, x[2], k * dt);
    for (int s = 0; s < kSub; ++s) {
      const double h = dt / kSub;
      x[2] += h * (x[1] - x[2]) / T;
      x[1] += h * (x[0] - x[1]) / T;
      x[0] += h * (K * u - x[0]) / T;
    }
  }
  const auto e = twin_tool::estimate(relay, setup.amplitude_pct, 5.0);
  EXPECT_GT(e.cycles, 10);
  EXPECT_NEAR(e.bias_pct, reference / K, 0.2);
  // The describing function takes the output for a sine; through three lags
  // it nearly is one, and the estimate comes out about 5 % low. The relay,
  // switching on 2 ms samples, lengthens the period by some 3 %.
  EXPECT_NEAR(e.ku, ku, 0.08 * ku);
  EXPECT_NEAR(e.period_s, tu, 0.05 * tu);
}

TEST(RelayAutotune, NoCyclesNoEstimate) {
  Relay relay(RelaySetup{});
  for (int k = 0; k < 100; ++k) relay.step(50, 0, k * kDt);  // never reaches the reference
  EXPECT_EQ(twin_tool::estimate(relay, 5.0, 0.0).cycles, 0);
  EXPECT_EQ(twin_tool::estimate(relay, 5.0, 0.0).ku, 0.0);
}

}  // namespace
