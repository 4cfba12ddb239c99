/*
 * Finds the gain at which the speed loop keeps oscillating by running the whole program once per
 * trial gain, then derives the rule table from it. Each trial's samples go to judge, whose verdict
 * tells search which gain to try next. The stages build on one another, so an early return leaves
 * the later fields of the result at their defaults, with problem saying why.
 */
#include "zn_experiment.h"

#include <algorithm>

#include "controller.h"
#include "motor.h"
#include "probe.h"
#include "session.h"
#include "speed_sampler.h"
#include "twin/core.h"
#include "twin/plant.h"
#include "twin/tim.h"

namespace twin_tool::zn {

namespace {

// Works on a copy, so the caller's trace keeps the measured speed while step_response gets the
// model's in the same field.
std::vector<Sample> with_model_speed(std::vector<Sample> trace) {
  for (Sample& s : trace) s.output_rpm = s.model_rpm;
  return trace;
}

}  // namespace

std::vector<Sample> run_at_gain(double gain, double seconds, const Conditions& conditions) {
  std::vector<Sample> samples;
  // 50 samples a second with a little room: 20.5 s reserves 1025 + 2.
  samples.reserve(static_cast<std::size_t>(seconds * 50) + 2);
  SpeedSampler sampler(samples, [] { return static_cast<double>(program_probe().reference()); });
  RunSetup setup;
  setup.time_s = seconds;
  setup.keep_rows = false;
  setup.no_display = conditions.no_display;
  setup.load_nm = conditions.load_nm;
  setup.load_steps = conditions.load_steps;
  const float k = static_cast<float>(gain);
  setup.on_row = [k](const PassRow&) { kProp = k; };
  setup.before_run = [&sampler] { twin::add_source(&sampler); };
  run_program(program_probe(), setup);
  // The sampler and the vector it fills are locals: left registered, the core would hold a
  // dangling pointer.
  twin::remove_source(&sampler);
  return samples;
}

Experiment run_experiment(const ExperimentSetup& setup) {
  Experiment e;
  const auto trial = [&](double gain) {
    const Verdict v = judge(gain, run_at_gain(gain, setup.trial_s, setup.conditions), kLevel_rpm, setup.criterion);
    if (setup.on_trial) setup.on_trial(v);
    return v;
  };
  e.search = search(trial, setup.lo, setup.hi, setup.tolerance, setup.limits);
  if (!e.search.problem.empty()) {
    e.problem = e.search.problem;
    e.no_bracket = e.search.no_bracket;
    return e;
  }
  e.ku = e.search.hi;
  e.tu_s = e.search.at_hi.period_s;
  // Written as a negation so that a NaN period is refused as well as zero.
  if (!(e.tu_s > 0)) {
    e.problem = "no period could be read at the ultimate gain";
    return e;
  }
  e.rules = table(e.ku, e.tu_s);
  e.at_ku = run_at_gain(e.ku, setup.trial_s, setup.conditions);
  // Relies on table putting the P rule first; experiment_json reads its kp from the same place.
  e.p_rule = run_at_gain(e.rules.front().kp, setup.step_s, setup.conditions);
  const auto levels = complete_levels(e.p_rule, kLevel_rpm);
  if (levels.empty()) {
    e.problem = "the P rule's run holds no complete 50 rpm level";
    return e;
  }
  e.step = step_response(e.p_rule, levels.front(), kLevel_rpm);
  e.step_model = step_response(with_model_speed(e.p_rule), levels.front(), kLevel_rpm);
  return e;
}

}  // namespace twin_tool::zn
