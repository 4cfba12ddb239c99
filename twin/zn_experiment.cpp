#include "zn_experiment.h"

#include "controller.h"
#include "probe.h"
#include "session.h"
#include "twin/core.h"
#include "twin/plant.h"

namespace twin_tool::zn {

namespace {

// Reads the reference and the shaft speed at a fixed rate during a run.
class Sampler final : public twin::Source {
 public:
  explicit Sampler(std::vector<Sample>& out) : out_(out) {}
  twin::Time next_due() const override { return due_; }
  void fire(twin::Time t) override {
    out_.push_back({static_cast<double>(t) / 1e9, static_cast<double>(program_probe().reference()),
                    twin::plant::output_speed_rpm()});
    due_ = t + kEvery;
  }

 private:
  static constexpr twin::Time kEvery = 2 * twin::kMs;
  std::vector<Sample>& out_;
  twin::Time due_ = 0;
};

}  // namespace

std::vector<Sample> run_at_gain(double gain, double seconds, double load_nm, const std::vector<LoadStep>& load_steps) {
  std::vector<Sample> samples;
  samples.reserve(static_cast<std::size_t>(seconds * 500) + 2);
  Sampler sampler(samples);
  RunSetup setup;
  setup.time_s = seconds;
  setup.keep_rows = false;
  setup.load_nm = load_nm;
  setup.load_steps = load_steps;
  const float k = static_cast<float>(gain);
  setup.on_row = [k](const PassRow&) { kProp = k; };
  setup.before_run = [&sampler] { twin::add_source(&sampler); };
  run_program(program_probe(), setup);
  twin::remove_source(&sampler);
  return samples;
}

Experiment run_experiment(const ExperimentSetup& setup) {
  Experiment e;
  const auto trial = [&](double gain) {
    const Verdict v = judge(gain, run_at_gain(gain, setup.trial_s, setup.load_nm, setup.load_steps), kLevel_rpm, setup.criterion);
    if (setup.on_trial) setup.on_trial(v);
    return v;
  };
  e.search = bisect(trial, setup.lo, setup.hi, setup.tolerance);
  if (!e.search.problem.empty()) {
    e.problem = e.search.problem;
    return e;
  }
  e.ku = e.search.hi;
  e.tu_s = e.search.at_hi.period_s;
  if (!(e.tu_s > 0)) {
    e.problem = "no period could be read at the ultimate gain";
    return e;
  }
  e.rules = table(e.ku, e.tu_s);
  e.at_ku = run_at_gain(e.ku, setup.trial_s, setup.load_nm, setup.load_steps);
  e.p_rule = run_at_gain(e.rules.front().kp, setup.step_s, setup.load_nm, setup.load_steps);
  const auto levels = complete_levels(e.p_rule, kLevel_rpm);
  if (levels.empty()) {
    e.problem = "the P rule's run holds no complete 50 rpm level";
    return e;
  }
  e.step = step_response(e.p_rule, levels.front(), kLevel_rpm);
  return e;
}

}  // namespace twin_tool::zn
