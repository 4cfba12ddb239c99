// The ultimate-gain experiment run on motor_gaintuning: the unchanged
// program with its gain held, a search for the ultimate gain, then the
// P rule's gain on the same square wave. Needs that program linked.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "options.h"
#include "zn_analysis.h"

namespace twin_tool::zn {

// The program's square wave steps between 0 and this level.
inline constexpr double kLevel_rpm = 50.0;

// How each gain's run is set up on the board.
struct Conditions {
  bool no_display = false;  // nothing acknowledges on I2C1: no blocking refresh
  double load_nm = 0.0;               // on the output shaft from each run's start
  std::vector<LoadStep> load_steps;   // and its changes, in each run's own time
};

struct ExperimentSetup {
  double lo = 2.5, hi = 5.0;  // first bracket of the gain, widened as needed
  Limits limits;
  double tolerance = 0.01;
  double trial_s = 20.5;  // each gain's run: five complete 50 rpm levels
  double step_s = 9.0;    // the P rule's run: two complete levels
  Criterion criterion;
  Conditions conditions;
  std::function<void(const Verdict&)> on_trial;  // after each gain's run
};

struct Experiment {
  Search search;
  double ku = 0, tu_s = 0;
  std::vector<Rule> rules;
  std::vector<Sample> at_ku;   // the run at the ultimate gain
  std::vector<Sample> p_rule;  // the run at the P rule's gain
  StepResponse step;           // of the first complete level of that run
  StepResponse step_model;     // the same from the model's shaft speed
  std::string problem;         // set if no ultimate gain was found
  bool no_bracket = false;     // the problem is that none was found within the limits
};

// Runs the program for `seconds` with its gain held at `gain` (set again
// after every main-loop pass, so the buttons' steps never show). One
// sample per speed sample of the firmware, stamped with its time: the
// reference and the speed the firmware measured (outputSpeed_rpm), as a
// trace taken on the board shows them, and the model's shaft speed then.
std::vector<Sample> run_at_gain(double gain, double seconds, const Conditions& conditions = {});

Experiment run_experiment(const ExperimentSetup& setup);

}  // namespace twin_tool::zn
