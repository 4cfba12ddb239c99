// Controller trials on the twin: each rule of the table on the 0 -> 50 rpm
// step and a load step, and the relay on the firmware's own measurement.
#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "controller_trial.h"
#include "zn_analysis.h"

namespace {

using namespace twin_tool;
using namespace twin_tool::trial;

// The ultimate gain (the program's unit, rpm command per rpm) and period of
// the gain-tuning program on the twin, as its experiment finds them; given
// here so that no experiment runs.
constexpr double kKu = 3.67, kTu = 0.16;

Scenario LoadedStep() {
  Scenario sc;
  sc.load_steps = {{5.0, 0.02}};
  return sc;
}

PidGains Rule(const char* name) {
  for (const zn::Rule& r : zn::table(kKu * duty_per_rpm(), kTu)) {
    if (r.name == name) return {r.kp, r.ti_s, r.td_s};
  }
  ADD_FAILURE() << name;
  return {};
}

// P keeps an offset that the load makes worse for good; PI and PID reach
// the level and come back to it after the load, PID with the smaller dip.
TEST(ControllerTrial, IntegralActionRemovesOffsetAndRidesOutTheLoad) {
  const Scenario sc = LoadedStep();
  const Trial p = run_trial("P", Rule("P"), sc);
  EXPECT_GT(p.step.steady_error_rpm, 3.0);
  ASSERT_TRUE(p.load.present);
  EXPECT_LT(p.load.after_rpm, p.load.before_rpm - 3.0);
  EXPECT_EQ(p.load.recovery_s, -1.0);

  double pi_dip = 0;
  for (const char* name : {"PI", "PID"}) {
    SCOPED_TRACE(name);
    const Trial t = run_trial(name, Rule(name), sc);
    EXPECT_LT(std::fabs(t.step.steady_error_rpm), 0.5);
    EXPECT_GT(t.load.dip_rpm, 2.0);  // the load does bite
    EXPECT_GT(t.load.recovery_s, 0.0);
    EXPECT_LT(t.load.recovery_s, 1.0);
    EXPECT_NEAR(t.load.after_rpm, sc.level_rpm, 0.5);
    if (pi_dip == 0) {
      pi_dip = t.load.dip_rpm;
    } else {
      EXPECT_LT(t.load.dip_rpm, pi_dip);
    }
  }
}

// The duty the trials command stays within ±100 %, and nothing moves
// before the reference steps.
TEST(ControllerTrial, DutyWithinLimitsAndRestBeforeTheStep) {
  const Trial t = run_trial("PID", Rule("PID"), LoadedStep());
  ASSERT_FALSE(t.points.empty());
  for (const Point& p : t.points) {
    EXPECT_LE(std::fabs(p.duty_pct), 100.0) << p.t_s;
    if (p.t_s < 1.0) {
      EXPECT_EQ(p.output_rpm, 0.0) << p.t_s;
    }
  }
}

// On the twin the relay finds the bias the motor needs near 50 rpm (about
// 11 % on the static curve) and an ultimate gain of the same order as the
// experiment's, from a swing of a few speed counts.
// The step and load figures come from the speed as the firmware measures
// it, at its even speed samples (as a board's trace has it), not from the
// model's smooth shaft speed: settled, it flickers between a few steps.
TEST(ControllerTrial, FiguresFromTheMeasuredSpeed) {
  const Trial t = run_trial("PI", Rule("PI"), LoadedStep());
  ASSERT_GT(t.speed.size(), 100u);
  const double dt = t.speed[1].t_s - t.speed[0].t_s;
  EXPECT_GT(dt, 0.0);
  std::set<double> measured, model;
  double sum = 0;
  int n = 0;
  for (std::size_t i = 1; i < t.speed.size(); ++i) {
    EXPECT_NEAR(t.speed[i].t_s - t.speed[i - 1].t_s, dt, 1e-4) << t.speed[i].t_s;
    if (t.speed[i].t_s >= 4.0 && t.speed[i].t_s < 5.0) {
      measured.insert(t.speed[i].output_rpm);
      model.insert(t.speed[i].model_rpm);
      sum += t.speed[i].output_rpm, ++n;
    }
  }
  ASSERT_GT(n, 0);
  EXPECT_LE(measured.size(), 4u);
  EXPECT_GT(model.size(), measured.size());
  EXPECT_NEAR(t.step.final_rpm, sum / n, 1e-9);
}

TEST(ControllerTrial, RelayOnTheFirmwaresMeasurement) {
  RelayRun relay;
  run_relay(relay, Scenario{});
  const RelayEstimate& e = relay.estimate;
  EXPECT_GT(e.cycles, 5);
  EXPECT_NEAR(e.bias_pct, 11.0, 2.0);
  EXPECT_GT(e.amplitude_rpm, 0.78);  // more than one count of the measurement
  EXPECT_LT(e.amplitude_rpm, 10.0);
  EXPECT_NEAR(e.ku / duty_per_rpm(), kKu, 0.25 * kKu);
  EXPECT_NEAR(e.period_s, kTu, 0.5 * kTu);
}

}  // namespace
