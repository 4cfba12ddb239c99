// The ultimate-gain experiment: its arithmetic on small made-up traces,
// then the whole experiment on motor_gaintuning.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <string>

#include "zn_experiment.h"

namespace {

using namespace twin_tool::zn;

constexpr double kPi = 3.14159265358979323846;

std::vector<Sample> Trace(double until_s, const std::function<Sample(double)>& at) {
  std::vector<Sample> out;
  for (int k = 0; k * 0.002 < until_s; ++k) out.push_back(at(k * 0.002));
  return out;
}

Verdict Sustains(double gain, bool yes) {
  Verdict v;
  v.gain = gain;
  v.levels = 4;
  v.sustained = yes ? 3 : 1;
  return v;
}

TEST(UltimateGainSearch, BisectsToTheToleranceOrReportsABadBracket) {
  const double ku = 3.6543;
  const auto trial = [&](double g) { return Sustains(g, g >= ku); };
  const Search s = bisect(trial, 2.5, 5.0, 0.01);
  EXPECT_TRUE(s.problem.empty());
  EXPECT_LE(s.hi - s.lo, 0.01);
  EXPECT_LT(s.lo, ku);
  EXPECT_GE(s.hi, ku);
  EXPECT_EQ(s.at_hi.gain, s.hi);

  struct Case {
    double lo, hi;
    const char* what;
  };
  for (const Case c : {Case{3.7, 5.0, "lower end sustains"}, Case{2.5, 3.6, "upper end settles"},
                       Case{4.0, 3.0, "ends swapped"}}) {
    EXPECT_FALSE(bisect(trial, c.lo, c.hi, 0.01).problem.empty()) << c.what;
  }
}

TEST(UltimateGainSearch, PeriodIsTheLoopsSwingNotTheRefreshPattern) {
  // A 0.17 s swing and a slower 0.32 s one, such as the screen refresh
  // puts in, whose autocorrelation peaks higher at twice the lag.
  const auto swing = Trace(3.0, [](double t) {
    return Sample{t, 50, 50 + 10 * std::sin(2 * kPi * t / 0.17) + 8 * std::sin(2 * kPi * t / 0.32)};
  });
  EXPECT_NEAR(period(swing, 0.5, 3.0), 0.17, 0.006);
  const auto flat = Trace(3.0, [](double t) { return Sample{t, 50, 48}; });
  EXPECT_EQ(period(flat, 0.5, 3.0), 0.0);
}

TEST(UltimateGainSearch, StepResponseFigures) {
  // 0 until the step at 1 s, up to 60 by 1.1 s, back to 48 by 1.3 s, then
  // 48 until the level ends at 4 s.
  const auto trace = Trace(5.0, [](double t) {
    double y = 0;
    if (t >= 1.0 && t < 1.1) y = 600 * (t - 1.0);
    if (t >= 1.1 && t < 1.3) y = 60 - 60 * (t - 1.1);
    if (t >= 1.3) y = 48;
    return Sample{t, t >= 1.0 && t < 4.0 ? 50.0 : 0.0, y};
  });
  const auto levels = complete_levels(trace, 50);
  ASSERT_EQ(levels.size(), 1u);
  const StepResponse r = step_response(trace, levels[0], 50);
  EXPECT_DOUBLE_EQ(r.final_rpm, 48);
  EXPECT_DOUBLE_EQ(r.steady_error_rpm, 2);
  EXPECT_NEAR(r.overshoot_pct, 25, 0.1);      // 12 over a change of 48
  EXPECT_NEAR(r.rise_s, 0.8 * 48 / 600, 0.002);  // 4.8 to 43.2 rpm at 600 rpm/s
  EXPECT_NEAR(r.settling_s, 0.26, 0.003);      // within 2.4 rpm of 48 from 50.4 rpm on
}

// The plant is calibrated so that the gain-tuning program finds its
// ultimate gain at its start gain 3.645, with a period of about 0.17 s;
// half of that gain settles with the offset of a P loop.
TEST(UltimateGainExperiment, FindsKuAndTuOfTheGainTuningProgram) {
  const Experiment e = run_experiment(ExperimentSetup{});
  ASSERT_TRUE(e.problem.empty()) << e.problem;
  EXPECT_GE(e.ku, 3.6);
  EXPECT_LE(e.ku, 3.7);
  EXPECT_LE(e.search.hi - e.search.lo, 0.01);
  EXPECT_NEAR(e.tu_s, 0.17, 0.025);
  ASSERT_EQ(e.rules.size(), 5u);
  EXPECT_DOUBLE_EQ(e.rules[0].kp, 0.5 * e.ku);
  EXPECT_GT(e.step.steady_error_rpm, 2.0);
  EXPECT_LT(e.step.settling_s, 1.0);
}

// What scripts rely on: one JSON object with ku, tu_s and the table on
// stdout, and status 2 for a bracket that is no bracket.
TEST(UltimateGainTool, JsonForScriptsAndStatusTwoForABadBracket) {
  const auto run = [](const std::string& args, std::string& out) {
    std::FILE* p = popen((std::string(ZIEGLER_NICHOLS) + " " + args + " 2>/dev/null").c_str(), "r");
    if (!p) return -1;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    const int st = pclose(p);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  };
  std::string json;
  ASSERT_EQ(run("--json -q --from 3.4 --to 3.9", json), 0);
  ASSERT_FALSE(json.empty());
  EXPECT_EQ(json.front(), '{');
  for (const char* key : {"\"ku\"", "\"tu_s\"", "\"table\"", "\"PI\"", "\"kp_duty_per_rpm\"", "\"overshoot_pct\""}) {
    EXPECT_NE(json.find(key), std::string::npos) << key;
  }
  std::string ignored;
  EXPECT_EQ(run("--from 4 --to 3", ignored), 2);
  EXPECT_EQ(run("--load 0.01@-1", ignored), 2);
  EXPECT_EQ(run("--load 0.01@30", ignored), 2);  // after each 20.5 s run
}

}  // namespace
