// The ultimate-gain experiment: its arithmetic on small made-up traces,
// then the whole experiment on motor_gaintuning, and the two tools that
// report a period telling the same one.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>

#include "zn_experiment.h"

namespace {

using namespace twin_tool::zn;

constexpr double kPi = 3.14159265358979323846;
constexpr double kSample_s = 0.02;        // the firmware's speed sample
constexpr double kSpeedStep_rpm = 0.78125;  // one encoder count per sample, output shaft

std::vector<Sample> Trace(double until_s, const std::function<Sample(double)>& at, double dt = 0.002) {
  std::vector<Sample> out;
  for (int k = 0; k * dt < until_s; ++k) out.push_back(at(k * dt));
  return out;
}

// `seconds` of a signal sampled as the firmware samples the speed.
std::vector<double> Series(double seconds, const std::function<double(double)>& at) {
  std::vector<double> out;
  for (int k = 0; k * kSample_s < seconds; ++k) out.push_back(at(k * kSample_s));
  return out;
}

double Measured(double rpm) { return std::round(rpm / kSpeedStep_rpm) * kSpeedStep_rpm; }

TEST(SwingPeriod, CleanSwingsAtTheSpeedSampleRate) {
  for (const double t_swing : {0.11, 0.16, 0.23, 0.31}) {
    const auto x = Series(1.7, [&](double t) { return 50 + 30 * std::sin(2 * kPi * t / t_swing + 0.4); });
    EXPECT_NEAR(period(x, kSample_s), t_swing, 0.02 * t_swing) << t_swing;
  }
}

// Noise and the measurement's steps on a swing: at the speed sample rate
// and on a finely sampled series, where noise wiggles about each crossing
// of the mean over many samples.
TEST(SwingPeriod, NoiseAndTheMeasurementsStepsDoNotAddSwings) {
  std::mt19937 rng(7);
  for (const auto& [dt, sigma] : {std::pair{kSample_s, 3.0}, std::pair{0.002, 2.0}}) {
    std::normal_distribution<double> noise(0.0, sigma);
    std::vector<double> x;
    for (int k = 0; k * dt < 1.7; ++k) x.push_back(Measured(50 + 30 * std::sin(2 * kPi * k * dt / 0.16) + noise(rng)));
    EXPECT_NEAR(period(x, dt), 0.16, 0.005) << dt;
  }
}

// The screen refresh holds the loop for 0.1 s about every 0.32 s. A hold
// stretches the swing it interrupts, so the period is the time per swing
// counted over the stretch: longer than the free swing, but nowhere near
// the refresh interval, and the same wherever the holds fall.
TEST(SwingPeriod, RefreshHoldsStretchTheSwingsTheyInterrupt) {
  const double free_swing = 0.11, hold = 0.1, every = 0.32;
  for (const double offset : {0.0, 0.05, 0.13, 0.21}) {
    double phase_s = 0;  // time the loop has run; stands still in a hold
    std::vector<double> x;
    for (int k = 0; k * kSample_s < 3.0; ++k) {
      if (std::fmod(k * kSample_s + offset, every) >= hold) phase_s += kSample_s;
      x.push_back(50 + 30 * std::sin(2 * kPi * phase_s / free_swing));
    }
    EXPECT_NEAR(period(x, kSample_s), free_swing * every / (every - hold), 0.01) << offset;
  }
}

TEST(SwingPeriod, NoneInASettledSignal) {
  std::mt19937 rng(3);
  std::normal_distribution<double> noise(0.0, 0.3);
  struct Case {
    const char* what;
    std::vector<double> x;
  };
  const Case cases[] = {
      {"constant", Series(1.7, [](double) { return 48.0; })},
      {"measured steps about a constant speed", Series(1.7, [&](double) { return Measured(48.2 + noise(rng)); })},
      {"one swing only", Series(0.2, [](double t) { return 50 + 30 * std::sin(2 * kPi * t / 0.16); })},
      {"too few samples", {1, 2, 1, 2, 1}},
  };
  for (const Case& c : cases) EXPECT_EQ(period(c.x, kSample_s), 0.0) << c.what;
}

TEST(SwingPeriod, StretchesCountTogether) {
  // Two stretches of 3 and 2 swings at 0.2 s: 5 swings, whatever the gap.
  const auto a = Series(0.7, [](double t) { return 30 * std::sin(2 * kPi * t / 0.2 + 1); });
  const auto b = Series(0.5, [](double t) { return 10 + 30 * std::sin(2 * kPi * t / 0.2 + 2); });
  EXPECT_NEAR(period(std::vector<std::vector<double>>{a, b}, kSample_s), 0.2, 0.004);
}

Verdict Sustains(double gain, bool yes) {
  Verdict v;
  v.gain = gain;
  v.levels = 4;
  v.sustained = yes ? 3 : 1;
  return v;
}

TEST(UltimateGainSearch, WidensTheBracketWithinTheLimitsThenBisects) {
  struct Case {
    double ku, lo, hi;
    double found_lo, found_hi;  // the bracket bisected; 0, 0: none
    const char* what;
  };
  const Case cases[] = {
      {3.6543, 2.5, 5.0, 2.5, 5.0, "inside the first bracket"},
      {7.3, 2.5, 5.0, 5.0, 7.5, "above it: the upper end raised"},
      {1.2, 2.5, 5.0, 2.5 / 1.5 / 1.5, 2.5 / 1.5, "below it: the lower end lowered"},
      {25.0, 2.5, 5.0, 0, 0, "above the upper limit"},
      {0.3, 2.5, 5.0, 0, 0, "below the lower limit"},
  };
  for (const Case& c : cases) {
    int runs = 0;
    const auto trial = [&](double g) {
      ++runs;
      return Sustains(g, g >= c.ku);
    };
    const Search s = search(trial, c.lo, c.hi, 0.01);
    EXPECT_EQ(s.trials.size(), static_cast<std::size_t>(runs)) << c.what;
    EXPECT_LE(runs, 2 * (Limits{}.widenings + 1) + 20) << c.what;
    if (c.found_hi == 0) {
      EXPECT_TRUE(s.no_bracket) << c.what;
      EXPECT_NE(s.problem.find("no ultimate gain"), std::string::npos) << c.what << ": " << s.problem;
      continue;
    }
    ASSERT_TRUE(s.problem.empty()) << c.what << ": " << s.problem;
    EXPECT_NEAR(s.found_lo, c.found_lo, 1e-9) << c.what;
    EXPECT_NEAR(s.found_hi, c.found_hi, 1e-9) << c.what;
    EXPECT_LE(s.hi - s.lo, 0.01) << c.what;
    EXPECT_LT(s.lo, c.ku) << c.what;
    EXPECT_GE(s.hi, c.ku) << c.what;
    EXPECT_EQ(s.at_hi.gain, s.hi) << c.what;
  }
  const auto trial = [](double g) { return Sustains(g, g >= 3.0); };
  for (const auto& [lo, hi] : {std::pair{4.0, 3.0}, std::pair{0.2, 3.0}, std::pair{2.0, 30.0}}) {
    const Search s = search(trial, lo, hi, 0.01);
    EXPECT_FALSE(s.problem.empty()) << lo << ".." << hi;
    EXPECT_FALSE(s.no_bracket) << lo << ".." << hi;
  }
}

TEST(UltimateGainSearch, StepResponseFigures) {
  // 0 until the step at 1 s, up to 60 by 1.1 s, back to 48 by 1.3 s, then
  // 48 until the level ends at 4 s.
  const auto trace = Trace(5.0, [](double t) {
    double y = 0;
    if (t >= 1.0 && t < 1.1) y = 600 * (t - 1.0);
    if (t >= 1.1 && t < 1.3) y = 60 - 60 * (t - 1.1);
    if (t >= 1.3) y = 48;
    return Sample{t, t >= 1.0 && t < 4.0 ? 50.0 : 0.0, y, y};
  });
  const auto levels = complete_levels(trace, 50);
  ASSERT_EQ(levels.size(), 1u);
  const StepResponse r = step_response(trace, levels[0], 50);
  EXPECT_DOUBLE_EQ(r.final_rpm, 48);
  EXPECT_DOUBLE_EQ(r.steady_error_rpm, 2);
  EXPECT_NEAR(r.overshoot_pct, 25, 0.1);         // 12 over a change of 48
  EXPECT_NEAR(r.rise_s, 0.8 * 48 / 600, 0.002);  // 4.8 to 43.2 rpm at 600 rpm/s
  EXPECT_NEAR(r.settling_s, 0.26, 0.003);        // within 2.4 rpm of 48 from 50.4 rpm on

  // Sampled every 20 ms with the step 15 ms before the level's first
  // sample: the output is already past 10 % there, and the rise is still
  // measured, from a crossing before that sample.
  const auto coarse = Trace(
      5.0,
      [](double t) {
        const double y = t < 0.985 ? 0.0 : 48 * (1 - std::exp(-(t - 0.985) / 0.03));
        return Sample{t, t >= 0.99 && t < 3.99 ? 50.0 : 0.0, y, y};
      },
      kSample_s);
  const auto coarse_levels = complete_levels(coarse, 50);
  ASSERT_EQ(coarse_levels.size(), 1u);
  EXPECT_NEAR(step_response(coarse, coarse_levels[0], 50).rise_s, 0.03 * std::log(9.0), 0.01);
}

// The plant is calibrated so that the gain-tuning program finds its
// ultimate gain at its start gain 3.645, with a period of about 0.16 s;
// half of that gain settles with the offset of a P loop. Everything comes
// from what the firmware measures: one sample per speed sample, on the
// encoder's grid of 0.78125 rpm.
TEST(UltimateGainExperiment, FindsKuAndTuOfTheGainTuningProgram) {
  const Experiment e = run_experiment(ExperimentSetup{});
  ASSERT_TRUE(e.problem.empty()) << e.problem;
  EXPECT_GE(e.ku, 3.6);
  EXPECT_LE(e.ku, 3.7);
  EXPECT_LE(e.search.hi - e.search.lo, 0.01);
  EXPECT_NEAR(e.tu_s, 0.16, 0.025);
  ASSERT_EQ(e.rules.size(), 5u);
  EXPECT_DOUBLE_EQ(e.rules[0].kp, 0.5 * e.ku);
  EXPECT_GT(e.step.steady_error_rpm, 2.0);
  EXPECT_LT(e.step.settling_s, 1.0);

  ASSERT_GT(e.at_ku.size(), 100u);
  bool model_differs = false;
  for (std::size_t i = 1; i < e.at_ku.size(); ++i) {
    const Sample& s = e.at_ku[i];
    EXPECT_NEAR(s.t_s - e.at_ku[i - 1].t_s, kSample_s, 1e-4) << s.t_s;
    EXPECT_DOUBLE_EQ(Measured(s.output_rpm), s.output_rpm) << s.t_s;
    model_differs = model_differs || std::fabs(s.model_rpm - s.output_rpm) > 1.0;
  }
  EXPECT_TRUE(model_differs);
}

// Without the blocking refresh the loop takes a higher gain before it
// swings, and swings faster.
TEST(UltimateGainExperiment, WithoutTheDisplayKuRisesAndTuShortens) {
  ExperimentSetup setup;
  setup.conditions.no_display = true;
  const Experiment e = run_experiment(setup);
  ASSERT_TRUE(e.problem.empty()) << e.problem;
  EXPECT_GT(e.ku, 4.2);
  EXPECT_LT(e.ku, 5.0);
  EXPECT_NEAR(e.tu_s, 0.115, 0.015);
}

struct ToolRun {
  int status = -1;
  std::string out;
};

ToolRun Tool(const std::string& tool, const std::string& args) {
  ToolRun r;
  std::FILE* p = popen((tool + " " + args + " 2>&1").c_str(), "r");
  if (!p) return r;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  const int st = pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

double JsonNumber(const std::string& json, const std::string& key) {
  const auto at = json.find("\"" + key + "\"");
  if (at == std::string::npos) return NAN;
  return std::strtod(json.c_str() + json.find(':', at) + 1, nullptr);
}

// What scripts rely on: one JSON object with ku, tu_s and the table on
// stdout, status 2 for a bracket that is no bracket, 3 for a board without
// an ultimate gain within the limits.
TEST(UltimateGainTool, JsonForScriptsAndStatusForFailures) {
  const ToolRun ok = Tool(ZIEGLER_NICHOLS, "--json -q --from 3.4 --to 3.9 2>/dev/null");
  ASSERT_EQ(ok.status, 0);
  ASSERT_FALSE(ok.out.empty());
  EXPECT_EQ(ok.out.front(), '{');
  for (const char* key : {"\"ku\"", "\"tu_s\"", "\"table\"", "\"PI\"", "\"kp_duty_per_rpm\"", "\"overshoot_pct\"",
                          "\"p_rule_step_model\"", "\"bracket_found\""}) {
    EXPECT_NE(ok.out.find(key), std::string::npos) << key;
  }
  EXPECT_EQ(Tool(ZIEGLER_NICHOLS, "--from 4 --to 3").status, 2);
  EXPECT_EQ(Tool(ZIEGLER_NICHOLS, "--load 0.01@-1").status, 2);
  EXPECT_EQ(Tool(ZIEGLER_NICHOLS, "--load 0.01@30").status, 2);  // after each 20.5 s run

  const std::string heavy = ::testing::TempDir() + "zn_heavy_flywheel.toml";
  std::ofstream(heavy) << "output_inertia = \"20e-3 kg m^2\"\n";
  const ToolRun none = Tool(ZIEGLER_NICHOLS, "-q --plant " + heavy);
  EXPECT_EQ(none.status, 3);
  EXPECT_NE(none.out.find("no ultimate gain"), std::string::npos) << none.out;
}

// Boards whose motor differs from the defaults so that Ku lies outside the
// first bracket 2.5..5: above it (a faster or a weaker motor) or below it
// (a light flywheel). The search moves the bracket by itself.
TEST(UltimateGainTool, FindsTheBracketOnChangedBoards) {
  struct Case {
    const char* plant;
    double ku_min, ku_max;
  };
  const Case cases[] = {
      {"no_load_speed_rpm = \"20000 rpm\"", 5.0, 7.5},
      {"resistance = \"7.5 ohm\"", 5.0, 7.5},
      {"output_inertia = \"0.05e-3 kg m^2\"", 0.5, 2.5},
  };
  for (const Case& c : cases) {
    const std::string file = ::testing::TempDir() + "zn_changed_board.toml";
    std::ofstream(file) << c.plant << "\n";
    const ToolRun r = Tool(ZIEGLER_NICHOLS, "--json -q --plant " + file + " 2>/dev/null");
    ASSERT_EQ(r.status, 0) << c.plant;
    const double ku = JsonNumber(r.out, "ku");
    EXPECT_GE(ku, c.ku_min) << c.plant;
    EXPECT_LE(ku, c.ku_max) << c.plant;
    EXPECT_GT(JsonNumber(r.out, "tu_s"), 0.05) << c.plant;
  }
}

// gain_sweep judges each gain as the experiment does: where it keeps
// oscillating, the period the experiment found at that gain (within 8 %),
// and no period at the highest gain found to settle; with and without the
// display.
TEST(UltimateGainTool, GainSweepTellsTheExperimentsPeriod) {
  for (const bool no_display : {false, true}) {
    ExperimentSetup setup;
    setup.conditions.no_display = no_display;
    const Experiment e = run_experiment(setup);
    ASSERT_TRUE(e.problem.empty()) << e.problem;
    int oscillating = 0;
    for (const Verdict& v : e.search.trials) {
      if (!v.sustains() && v.gain != e.search.lo) continue;
      char gain[32];
      std::snprintf(gain, sizeof gain, "%.17g", v.gain);
      const ToolRun r = Tool(GAIN_SWEEP, std::string(gain) + " " + gain + " 1" + (no_display ? " --no-display" : ""));
      ASSERT_EQ(r.status, 0) << r.out;
      std::istringstream lines(r.out);
      std::string header, row;
      std::getline(lines, header);
      std::getline(lines, row);
      std::istringstream fields(row);
      std::string field, period;
      while (fields >> field) period = field;  // the last column
      if (v.sustains()) {
        ++oscillating;
        EXPECT_NEAR(std::atof(period.c_str()), v.period_s, 0.08 * v.period_s) << gain << ": " << row;
      } else {
        EXPECT_EQ(period, "\u2013") << gain << ": " << row;
      }
    }
    EXPECT_GE(oscillating, 3) << no_display;
  }
}

}  // namespace
