// Fitting the twin's motor: boards made on the twin with changed figures are
// measured through motor_openloop as an instructor would (the reference set
// with the buttons, the firmware's own speed samples written down), fitted,
// and the fitted twin's predictions for the labs held against the board's.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "motor.h"
#include "plant_fit.h"
#include "plant_predict.h"
#include "probe.h"
#include "session.h"
#include "twin/core.h"
#include "twin/plant.h"
#include "twin/tim.h"

namespace {

using namespace twin_tool::fit;
using board::MotorParams;

TEST(PlantFit, CsvReadingRefusesWhatItCannotUse) {
  std::string error;
  const Curve ok = parse_curve_csv("# board 3\nreference_rpm, output_rpm\n10,12\n20,25\n\n40,44\n60,63\n", error);
  EXPECT_TRUE(error.empty()) << error;
  EXPECT_EQ(ok.drive, Drive::Reference);
  EXPECT_EQ(ok.points.size(), 4u);
  const Record r = parse_record_csv("time_s,output_rpm\n12.3,0\n12.4,1.5\n12.5,4\n", Drive::Reference, 0, 20, error);
  EXPECT_TRUE(error.empty()) << error;
  EXPECT_EQ(r.time_s.size(), 3u);
  struct Case {
    bool curve;
    const char* text;
    const char* says;
  };
  for (const Case c : {Case{true, "duty,speed\n1,2\n", "header should name"},
                       Case{true, "duty_pct,output_rpm\n1,2,3\n", "cells"},
                       Case{true, "duty_pct,output_rpm\n5,x\n", "not a number"},
                       Case{true, "duty_pct,output_rpm\n5,1\n10,2\n", "at least 4"}, Case{true, "", "no header"},
                       Case{false, "time_s,output_rpm\n0,0\n0.2,10\n0.1,12\n", "rise"},
                       Case{false, "time_s,output_rpm\n0,0\n0.1,10\n0.1,12\n", "rise"},
                       Case{false, "time_s,output_rpm\n0,0\n30,10\n61,12\n", "60 s"},
                       Case{false, "time_s,output_rpm\n0,0\n0.1,10\n", "at least 3"}}) {
    if (c.curve) {
      parse_curve_csv(c.text, error);
    } else {
      parse_record_csv(c.text, Drive::Duty, 0, 30, error);
    }
    EXPECT_NE(error.find(c.says), std::string::npos) << c.text << " said: " << error;
  }
}

TEST(PlantFit, HoldTakesAFigureWithItsUnitOrRefusesIt) {
  struct Case {
    const char* text;
    double resistance;  // NaN where refused
    const char* says;
  };
  for (const Case c : {Case{"resistance=5.2ohm", 5.2, ""}, Case{" resistance = 5.2 ohm ", 5.2, ""},
                       Case{"resistance", 5.0, ""}, Case{"resistance=5.2V", NAN, "ohm"},
                       Case{"resistance=-1ohm", NAN, "more than 0"}, Case{"resistance=ohm", NAN, "does not start with a number"},
                       Case{"spin=3", NAN, "no figure"}}) {
    MotorParams p;
    std::string name;
    const std::string problem = parse_hold(c.text, p, name);
    if (std::isnan(c.resistance)) {
      EXPECT_NE(problem.find(c.says), std::string::npos) << c.text << " said: " << problem;
    } else {
      EXPECT_EQ(problem, "") << c.text;
      EXPECT_EQ(name, "resistance");
      EXPECT_DOUBLE_EQ(p.resistance, c.resistance) << c.text;
    }
  }
  MotorParams p;
  std::string name;
  EXPECT_EQ(parse_hold("gear_ratio=100", p, name), "");
  EXPECT_EQ(p.gear_ratio, 100.0);
}

// The tool's claim that speeds cannot tell the resistance: R and L scaled
// up, friction and inertia scaled down, and the speeds stay the same.
TEST(PlantFit, ScalingTheResistanceAwayLeavesEverySpeedTheSame) {
  MotorParams a;
  MotorParams b = a;
  const double k = 1.7;
  b.resistance *= k;
  b.inductance *= k;
  b.coulomb_friction /= k;
  b.viscous_friction /= k;
  b.rotor_inertia /= k;
  b.output_inertia /= k;
  Record step;
  step.to = 20;
  for (int i = 0; i < 20; ++i) step.time_s.push_back(0.1 * i);
  Record coast = step;
  coast.from = 100;
  coast.to = 0;
  std::vector<double> speeds[2];
  for (int i = 0; i < 2; ++i) {
    twin::plant::set_params(i == 0 ? a : b);
    for (double ref : {5.0, 20.0, 60.0, 140.0}) speeds[i].push_back(model_static_speed(Drive::Reference, ref));
    for (const Record* r : {&step, &coast}) {
      for (double v : model_record(*r, 0.537)) speeds[i].push_back(v);
    }
  }
  twin::plant::set_params(MotorParams{});
  ASSERT_EQ(speeds[0].size(), speeds[1].size());
  for (std::size_t i = 0; i < speeds[0].size(); ++i) EXPECT_NEAR(speeds[0][i], speeds[1][i], 1e-6) << i;
}

// Plays an instructor at motor_openloop's buttons: walks the reference to
// each target with the +-20 and +-1 buttons (one pass reads a press) or
// the reset button for 0, holds it, and writes down the firmware's output
// speed at each of its samples.
class Instructor final : public twin::Source {
 public:
  struct Phase {
    int target;
    double hold_s;  // after the reference has reached the target
  };
  struct Sample {
    double t_s;
    double rpm;
    std::size_t phase;
  };
  explicit Instructor(std::vector<Phase> plan) : plan_(std::move(plan)), reached_(plan_.size(), -1.0) {}

  twin::Time next_due() const override { return done() ? twin::kNever : due_; }
  void fire(twin::Time t) override {
    const double now = static_cast<double>(t) / 1e9;
    const twin::tim::State timer = twin::tim::state(10);
    if (timer.updates != updates_) {
      // The sample ran at the timer's last update, up to a poll ago.
      updates_ = timer.updates;
      const double since = static_cast<double>(timer.counter) * (timer.psc + 1.0) / twin::tim::clock_hz(10);
      samples.push_back({now - since, outputSpeed_rpm, phase_});
    }
    const int ref = twin_tool::program_probe().reference();
    const Phase& p = plan_[phase_];
    if (reached_[phase_] < 0 && ref == p.target) reached_[phase_] = now;
    if (reached_[phase_] >= 0 && now >= reached_[phase_] + p.hold_s) ++phase_;
    int button = 0;
    if (!done() && ref != plan_[phase_].target) {
      const int want = plan_[phase_].target;
      button = want == 0 ? 3 : want - ref >= 20 ? 4 : want > ref ? 1 : ref - want >= 20 ? 2 : 5;
    }
    for (int b = 1; b <= 5; ++b) twin_tool::set_button(b, b == button);
    due_ = t + twin::kMs;
  }
  bool done() const { return phase_ >= plan_.size(); }
  double reached(std::size_t phase) const { return reached_[phase]; }

  std::vector<Sample> samples;

 private:
  std::vector<Phase> plan_;
  std::vector<double> reached_;
  std::size_t phase_ = 0;
  std::uint64_t updates_ = 0;
  twin::Time due_ = 0;
};

struct Measured {
  Curve curve;
  Record step, coast;
};

const std::vector<int> kCurveReferences = {3, 5, 8, 10, 12, 15, 20, 25, 30, 40, 50, 60, 80, 100, 120, 134};

// A board's curve, a 0 -> 20 rpm step and a coast-down from 100 rpm, as
// motor_openloop measures them.
Measured measure_board(const MotorParams& board) {
  twin::plant::set_params(board);
  std::vector<Instructor::Phase> plan = {{0, 1.0}, {20, 3.0}};
  for (int ref : kCurveReferences) plan.push_back({ref, 6.5});
  plan.push_back({100, 4.0});
  plan.push_back({0, 3.0});
  Instructor instructor(plan);
  twin_tool::RunSetup setup;
  setup.time_s = 200;
  setup.keep_rows = false;
  setup.before_run = [&instructor] { twin::add_source(&instructor); };
  twin_tool::run_program(twin_tool::program_probe(), setup);
  twin::remove_source(&instructor);
  EXPECT_TRUE(instructor.done());

  Measured m;
  m.curve.drive = Drive::Reference;
  const auto window = [&](Record& r, std::size_t phase) {
    const double at = instructor.reached(phase);
    for (const auto& s : instructor.samples) {
      if (s.t_s >= at - 1.0 && s.t_s <= at + 3.0) {
        r.time_s.push_back(s.t_s);
        r.output_rpm.push_back(s.rpm);
      }
    }
  };
  m.step.to = 20;
  window(m.step, 1);
  for (std::size_t i = 0; i < kCurveReferences.size(); ++i) {
    // The mean of the last 2 s of samples at each reference.
    const std::size_t phase = i + 2;
    const double end = instructor.reached(phase) + plan[phase].hold_s;
    double sum = 0;
    int n = 0;
    for (const auto& s : instructor.samples) {
      if (s.phase == phase && s.t_s > end - 2.0) {
        sum += s.rpm;
        ++n;
      }
    }
    m.curve.points.push_back({static_cast<double>(kCurveReferences[i]), sum / n});
  }
  m.coast.from = 100;
  window(m.coast, plan.size() - 1);
  return m;
}

// RMS between two plants' static curves over motor_openloop's references.
double curve_rms(const MotorParams& a, const MotorParams& b) {
  double sum = 0;
  int n = 0;
  for (int ref = 0; ref <= 134; ref += 2) {
    twin::plant::set_params(a);
    const double ya = model_static_speed(Drive::Reference, ref);
    twin::plant::set_params(b);
    const double yb = model_static_speed(Drive::Reference, ref);
    sum += (ya - yb) * (ya - yb);
    ++n;
  }
  return std::sqrt(sum / n);
}

MotorParams make_board(double no_load, double inductance, double resistance, double coulomb, double viscous,
                       double flywheel) {
  MotorParams p;
  p.no_load_speed_rpm = no_load;
  p.inductance = inductance;
  p.resistance = resistance;
  p.coulomb_friction = coulomb;
  p.viscous_friction = viscous;
  p.output_inertia = flywheel;
  return p;
}

// With the resistance measured (held at the board's own), the other figures
// come back as the board's.
TEST(PlantFit, WithTheResistanceHeldTheFiguresComeBack) {
  const MotorParams board = make_board(14000, 0.7e-3, 6.5, 4.2e-5, 6.5e-8, 1.4e-3);
  const Measured m = measure_board(board);
  Input input{m.curve, m.step, m.coast, {"resistance"}};
  MotorParams start;
  start.resistance = board.resistance;
  const Result r = fit_plant(input, start);
  twin::plant::set_params(MotorParams{});
  ASSERT_EQ(r.problem, "");
  EXPECT_EQ(r.params.resistance, board.resistance);
  EXPECT_EQ(r.fitted.size(), 5u);
  for (const char* name : kFittable) {
    const double want = figure(board, name);
    EXPECT_NEAR(figure(r.params, name), want, 0.1 * want) << name;
  }
  EXPECT_LT(r.curve_rms_rpm, 0.3);
  EXPECT_LT(r.step_rms_rpm, 0.5);
  EXPECT_LT(r.coast_rms_rpm, 0.5);
}

// Boards the fit does not know the resistance of: the fitted twin (an
// equivalent set for the default resistance) predicts what the labs show.
// Each board's own Ku holds within a per cent when its friction moves 2 %;
// on boards where it does not (Ku far above the default, where the loop's
// swings come and go) no fit can predict it to 4 %.
TEST(PlantFit, FittedTwinPredictsTheBoardsLabFigures) {
  const twin_tool::LabTools tools{ZIEGLER_NICHOLS, MOTOR_PCONTROL};
  struct Board {
    const char* name;
    MotorParams figures;
  };
  const Board boards[] = {
      {"slow, high R, light", make_board(14000, 0.7e-3, 6.5, 4.2e-5, 6.5e-8, 0.7e-3)},
      {"fast, low R, more friction", make_board(18400, 0.4e-3, 4.0, 3.9e-5, 1.2e-7, 1.25e-3)},
      {"high L, light", make_board(17600, 0.75e-3, 4.5, 3.6e-5, 1.17e-7, 0.6e-3)},
  };
  for (const Board& b : boards) {
    SCOPED_TRACE(b.name);
    const Measured m = measure_board(b.figures);
    const Result r = fit_plant({m.curve, m.step, m.coast, {}}, MotorParams{});
    ASSERT_EQ(r.problem, "");
    const twin_tool::LabPrediction truth = twin_tool::predict_lab(b.figures, tools);
    const twin_tool::LabPrediction fitted = twin_tool::predict_lab(r.params, tools);
    ASSERT_EQ(truth.problem, "");
    ASSERT_EQ(fitted.problem, "");
    const double rms = curve_rms(b.figures, r.params);
    twin::plant::set_params(MotorParams{});
    std::printf(
        "%s: fitted no-load %.0f rpm, L %.3g H, Tc %.3g N m, b %.3g N m s/rad, flywheel %.3g kg m^2 (R held %.3g)\n"
        "  Ku %.3f / %.3f, Tu %.4f / %.4f s, step %.2f / %.2f rpm (board / fitted), curve %.3f rpm RMS\n",
        b.name, r.params.no_load_speed_rpm, r.params.inductance, r.params.coulomb_friction, r.params.viscous_friction,
        r.params.output_inertia, r.params.resistance, truth.ku, fitted.ku, truth.tu_s, fitted.tu_s, truth.step_rpm,
        fitted.step_rpm, rms);
    EXPECT_NEAR(fitted.ku, truth.ku, 0.04 * truth.ku);
    EXPECT_NEAR(fitted.tu_s, truth.tu_s, 0.08 * truth.tu_s);
    EXPECT_NEAR(fitted.step_rpm, truth.step_rpm, 1.0);
    EXPECT_LT(rms, 1.0);
  }
}

}  // namespace
