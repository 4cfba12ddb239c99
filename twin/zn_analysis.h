// The arithmetic of the Ziegler–Nichols ultimate-gain experiment, apart
// from any run: whether a trace keeps oscillating, its period, bisection
// on the gain, the tuning table and the figures of a step response.
#pragma once
#include <functional>
#include <string>
#include <vector>

namespace twin_tool::zn {

// One sample of a run: the program's reference and the output-shaft speed
// the firmware measured; the model's true shaft speed beside it.
struct Sample {
  double t_s = 0;
  double reference_rpm = 0;
  double output_rpm = 0;
  double model_rpm = 0;
};

// A stretch of time during which the reference stood at one level.
struct Level {
  double start_s = 0;
  double end_s = 0;
};

// The stretches at `level_rpm` that begin and end within the trace.
std::vector<Level> complete_levels(const std::vector<Sample>& trace, double level_rpm);

// The criterion for a sustained oscillation. Within each level the output
// is taken about its mean (from `settle_s` on); the oscillation is the RMS
// of that deviation in an early and a late window. A level sustains when
// the late RMS is at least `min_ratio` of the early one and at least
// `min_late_rms` (so a loop that has settled to within the measurement's
// jitter does not count); a gain sustains when at least half of its
// complete levels do.
struct Criterion {
  double settle_s = 0.3;
  double early_from_s = 0.3, early_to_s = 1.3;
  double late_from_s = 1.9, late_to_s = 2.9;
  double min_ratio = 0.5;
  double min_late_rms = 2.0;  // rpm
};
std::string describe(const Criterion& c);

// What one gain did.
struct Verdict {
  double gain = 0;
  int levels = 0;     // complete levels judged
  int sustained = 0;  // of which sustained
  double mean_rpm = 0;                 // the output's mean in a level, mean over the levels
  double early_rms = 0, late_rms = 0;  // rpm, means over the levels
  double period_s = 0;  // of the late parts of the sustained levels; 0 unless the gain sustains
  bool sustains() const { return levels > 0 && 2 * sustained >= levels; }
};
Verdict judge(double gain, const std::vector<Sample>& trace, double level_rpm, const Criterion& c);

// The period of the swing in a series sampled every `dt_s`, the one
// estimate of every tool that reports a period: the mean time between
// rises through the series' mean, a rise counting once the series has been
// below mean - 0.25 RMS and gets above mean + 0.25 RMS (so noise on a
// crossing does not count twice), each timed between the two samples about
// the mean. That is counting swings over a stretch of time, as one does by
// eye. The limit cycle of the gain-tuning program is irregular: the screen
// refresh holds the loop for 0.1 s about every 0.32 s, which stretches the
// swing it interrupts (and may hide a swing shorter than twice the hold);
// counting swings gives their mean and never the refresh pattern itself.
// 0 if the series is shorter than 8 samples, holds fewer than two swings,
// or its neighbouring samples hardly correlate (flicker from sample to
// sample, such as the steps of a settled speed measurement, is no swing; a
// swing must span about five samples or more).
double period(const std::vector<double>& values, double dt_s);
// The same over several stretches of one signal (say the late parts of
// several levels): their swings counted together.
double period(const std::vector<std::vector<double>>& stretches, double dt_s);

// How far the search may move the ends of its first bracket: a lower end
// that sustains is divided by `factor`, an upper end that settles is
// multiplied by it, each end at most `widenings` times and never beyond
// [min_gain, max_gain].
struct Limits {
  double min_gain = 0.5, max_gain = 20.0;
  double factor = 1.5;
  int widenings = 8;
};

// The smallest gain that sustains: first a bracket, from [lo, hi] widened
// within the limits until lo settles and hi sustains, then bisection until
// hi - lo <= tolerance. `trial` runs one gain. `problem` is set (and the
// search stops) if the arguments make no sense or there is no bracket
// within the limits (then `no_bracket` too).
struct Search {
  double first_lo = 0, first_hi = 0;  // the bracket asked for
  double found_lo = 0, found_hi = 0;  // the bracket bisected
  double lo = 0, hi = 0;              // the last bracket; hi sustains
  Verdict at_hi;
  std::vector<Verdict> trials;  // in the order run
  std::string problem;
  bool no_bracket = false;
};
Search search(const std::function<Verdict(double)>& trial, double lo, double hi, double tolerance,
              const Limits& limits = {});

// One row of the tuning table. Gains in the controller's own unit (rpm of
// command per rpm of error); ti_s and td_s are 0 where the rule has no
// integral or derivative part.
struct Rule {
  std::string name;
  double kp = 0;
  double ti_s = 0;
  double td_s = 0;
  double ki() const { return ti_s > 0 ? kp / ti_s : 0; }  // per second
  double kd() const { return kp * td_s; }                 // seconds
};
// Classic Ziegler–Nichols rules from the ultimate gain and period: P, PI,
// PID, and the PID rules with some overshoot and with none.
std::vector<Rule> table(double ku, double tu_s);

// Step response of the output within a level, from the value before the
// step to the mean of the level's last second. Overshoot relative to the
// change, rise from 10 % to 90 % of it, settling into a band of
// `band_share` of it for good; all times from the level's first sample
// (the step itself comes in the sample interval before it).
struct StepResponse {
  double initial_rpm = 0;
  double final_rpm = 0;
  double overshoot_pct = 0;
  double rise_s = 0;  // -1 if the output never gets there
  double settling_s = 0;
  double steady_error_rpm = 0;  // level minus final output
};
StepResponse step_response(const std::vector<Sample>& trace, const Level& level, double level_rpm,
                           double band_share = 0.05);

}  // namespace twin_tool::zn
