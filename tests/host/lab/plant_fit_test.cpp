// Fitting the twin's motor: a static curve and a step response measured on
// the twin with changed figures are fitted back to those figures.
#include <gtest/gtest.h>

#include <string>

#include "plant_fit.h"
#include "static_curve.h"
#include "twin/plant.h"

namespace {

using namespace twin_tool::fit;
using board::MotorParams;

TEST(PlantFit, CsvReadingRefusesWhatItCannotUse) {
  std::string error;
  const Curve ok = parse_curve_csv("# board 3\nreference_rpm, output_rpm\n10,12\n20,25\n\n40,44\n60,63\n", error);
  EXPECT_TRUE(error.empty()) << error;
  EXPECT_EQ(ok.drive, Drive::Reference);
  EXPECT_EQ(ok.points.size(), 4u);
  struct Case {
    const char* text;
    const char* says;
  };
  for (const Case c : {Case{"duty,speed\n1,2\n", "header should name"}, Case{"duty_pct,output_rpm\n1,2,3\n", "cells"},
                       Case{"duty_pct,output_rpm\n5,x\n", "not a number"},
                       Case{"duty_pct,output_rpm\n5,1\n10,2\n", "at least 4"}, Case{"", "no header"}}) {
    parse_curve_csv(c.text, error);
    EXPECT_NE(error.find(c.says), std::string::npos) << c.text << " said: " << error;
  }
  parse_step_csv("time_s,output_rpm\n0,0\n0.2,10\n0.1,12\n", Drive::Duty, 30, error);
  EXPECT_NE(error.find("rise"), std::string::npos) << error;
}

// The board an instructor might have: more dry and less viscous friction,
// a higher resistance, a heavier flywheel.
TEST(PlantFit, CurveAndStepMeasuredOnTheTwinAreFittedBackToItsFigures) {
  MotorParams board_figures;
  board_figures.coulomb_friction = 4.5e-5;
  board_figures.viscous_friction = 6.0e-8;
  board_figures.resistance = 6.5;
  board_figures.output_inertia = 1.5e-3;

  // Measured as on a board: the duty held and the speed read once settled
  // (the twin's own run, not the fit's model), and a step from rest.
  twin::plant::set_params(board_figures);
  Curve curve;
  for (double d : {5.0, 7.5, 10.0, 12.5, 15.0, 20.0, 25.0, 30.0, 40.0, 50.0, 70.0, 100.0}) {
    curve.points.push_back({d, twin_tool::static_speed(d)});
  }
  StepRecord step;
  step.command = 30;
  for (int i = 1; i <= 15; ++i) step.time_s.push_back(0.1 * i);
  step.output_rpm = model_step(step);

  const Result r = fit_plant(curve, &step, MotorParams{});
  twin::plant::set_params(MotorParams{});
  const MotorParams& f = r.params;
  EXPECT_TRUE(r.resistance_fitted) << r.resistance_note;
  EXPECT_TRUE(r.inertia_fitted);
  // Within 10 % of each figure; the rest as they started.
  EXPECT_NEAR(f.coulomb_friction, board_figures.coulomb_friction, 0.1 * board_figures.coulomb_friction);
  EXPECT_NEAR(f.viscous_friction, board_figures.viscous_friction, 0.1 * board_figures.viscous_friction);
  EXPECT_NEAR(f.resistance, board_figures.resistance, 0.1 * board_figures.resistance);
  EXPECT_NEAR(f.output_inertia, board_figures.output_inertia, 0.1 * board_figures.output_inertia);
  EXPECT_EQ(f.inductance, MotorParams{}.inductance);
  EXPECT_LT(r.curve_rms_rpm, 0.2);
  EXPECT_LT(r.step_rms_rpm, 1.0);
}

}  // namespace
