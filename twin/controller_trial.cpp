// controller_trial: P, PI and PID speed control tried on the twin beside
// the firmware, with gains from the Ziegler–Nichols table, and relay
// autotuning (Åström–Hägglund) to compare with the ultimate-gain
// experiment. The controllers run on the twin side of the board, not in
// any of the three programs: each pass reads the speed the firmware's
// encoder module measured (outputSpeed_rpm), applies the duty through the
// firmware's drive (Motor_SetPWMDutyPercent) and pauses as the programs'
// loop does (HAL_Delay(20)), on the board the programs set up.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <toml++/toml.h>
#include <vector>

#include "gpio.h"
#include "main.h"
#include "motor.h"
#include "options.h"
#include "pid.h"
#include "plant_file.h"
#include "plot.h"
#include "probe.h"
#include "session.h"
#include "stm32f4xx_hal.h"
#include "tim.h"
#include "twin/core.h"
#include "twin/plant.h"
#include "zn_experiment.h"

namespace {

using namespace twin_tool;

// Percent duty per rpm of output-shaft speed command: the unit of the
// gain-tuning program's gain, in which the ultimate gain is measured.
const double kDutyPerRpm = 100.0 * MOTOR_GEAR_RATIO / static_cast<double>(MOTOR_RPM_AT_SUPPLY_VOLTAGE);

// The closed-loop programs' pause at the end of each pass.
constexpr std::uint32_t kPause_ms = 20;

// A control law: duty in percent from reference, measured speed, time and
// the time since the last pass.
using Law = std::function<double(double reference, double measured, double t_s, double dt_s)>;

// The loop's state, in static storage: a run leaves trial_main by longjmp.
struct Loop {
  Law law;
  double level_rpm = 50;
  std::uint32_t step_ms = 1000;
  std::int32_t reference = 0;
  float error = 0;
  float duty = 0;
} g_loop;

// The board brought up as the closed-loop programs do it for the drive and
// the speed sample, then one pass per pause.
void trial_main() {
  HAL_Init();
  SystemClock_Config();
  MX_GPIO_Init();
  MX_TIM2_Init();
  MX_TIM3_Init();
  MX_TIM10_Init();
  Motor_Init();
  std::uint32_t last = HAL_GetTick();
  const std::uint32_t start = last;
  for (;;) {
    const std::uint32_t now = HAL_GetTick();
    g_loop.reference = now - start >= g_loop.step_ms ? static_cast<std::int32_t>(g_loop.level_rpm) : 0;
    const float measured = outputSpeed_rpm;
    const double duty = g_loop.reference == 0 ? 0.0
                                              : g_loop.law(g_loop.reference, measured, (now - start) / 1000.0,
                                                           (now - last) / 1000.0);
    last = now;
    g_loop.error = static_cast<float>(g_loop.reference) - measured;
    g_loop.duty = static_cast<float>(duty);
    Motor_SetPWMDutyPercent(g_loop.duty);
    HAL_Delay(kPause_ms);
  }
}

const ProgramProbe& trial_probe() {
  static const ProgramProbe probe{
      "controller_trial",
      trial_main,
      true,
      [] { return g_loop.reference; },
      [] { return g_loop.error; },
      [] { return g_loop.duty; },
      [] { return 0.0f; },
      program_probe().clear_statics,
  };
  return probe;
}

// Reference, shaft speed and duty every 2 ms during a run.
struct Point {
  double t_s, reference_rpm, output_rpm, duty_pct;
};
class Sampler final : public twin::Source {
 public:
  explicit Sampler(std::vector<Point>& out) : out_(out) {}
  twin::Time next_due() const override { return due_; }
  void fire(twin::Time t) override {
    out_.push_back({static_cast<double>(t) / 1e9, static_cast<double>(g_loop.reference), twin::plant::output_speed_rpm(),
                    static_cast<double>(g_loop.duty)});
    due_ = t + kEvery;
  }

 private:
  static constexpr twin::Time kEvery = 2 * twin::kMs;
  std::vector<Point>& out_;
  twin::Time due_ = 0;
};

struct Scenario {
  double time_s = 9.0;
  double level_rpm = 50;
  double step_s = 1.0;
  double load_nm = 0.0;
  std::vector<LoadStep> load_steps;
};

std::vector<Point> run_loop(Law law, const Scenario& sc, bool with_load) {
  g_loop = Loop{};
  g_loop.law = std::move(law);
  g_loop.level_rpm = sc.level_rpm;
  g_loop.step_ms = static_cast<std::uint32_t>(sc.step_s * 1000.0 + 0.5);
  std::vector<Point> points;
  points.reserve(static_cast<std::size_t>(sc.time_s * 500) + 2);
  Sampler sampler(points);
  RunSetup setup;
  setup.time_s = sc.time_s;
  setup.keep_rows = false;
  if (with_load) {
    setup.load_nm = sc.load_nm;
    setup.load_steps = sc.load_steps;
  }
  setup.before_run = [&sampler] { twin::add_source(&sampler); };
  run_program(trial_probe(), setup);
  twin::remove_source(&sampler);
  g_loop.law = nullptr;
  return points;
}

std::vector<zn::Sample> samples_of(const std::vector<Point>& points) {
  std::vector<zn::Sample> out;
  out.reserve(points.size());
  for (const Point& p : points) out.push_back({p.t_s, p.reference_rpm, p.output_rpm});
  return out;
}

double mean_output(const std::vector<Point>& points, double from_s, double to_s) {
  double sum = 0;
  int n = 0;
  for (const Point& p : points) {
    if (p.t_s >= from_s && p.t_s < to_s) sum += p.output_rpm, ++n;
  }
  return n ? sum / n : NAN;
}

// How the loop rides out the first load step: the drop below the speed it
// held in the second before, and the time until it is back within ±5 % of
// the level around that speed for good (-1 if it never is by the end or the
// next step).
struct LoadResponse {
  bool present = false;
  double at_s = 0, nm = 0;
  double before_rpm = 0, dip_rpm = 0, recovery_s = -1, after_rpm = 0;
};

LoadResponse load_response(const std::vector<Point>& points, const Scenario& sc) {
  LoadResponse r;
  if (sc.load_steps.empty() || sc.load_steps.front().at_s < sc.step_s + 1.0) return r;
  r.present = true;
  r.at_s = sc.load_steps.front().at_s;
  r.nm = sc.load_steps.front().nm;
  const double end = sc.load_steps.size() > 1 ? sc.load_steps[1].at_s : sc.time_s;
  r.before_rpm = mean_output(points, r.at_s - 1.0, r.at_s);
  r.after_rpm = mean_output(points, std::max(r.at_s, end - 1.0), end);
  const double band = 0.05 * sc.level_rpm;
  double lowest = r.before_rpm, back_since = r.at_s;
  for (std::size_t k = 0; k < points.size(); ++k) {
    const Point& p = points[k];
    if (p.t_s < r.at_s || p.t_s >= end) continue;
    lowest = std::min(lowest, p.output_rpm);
    if (std::fabs(p.output_rpm - r.before_rpm) > band) back_since = k + 1 < points.size() ? points[k + 1].t_s : end;
  }
  r.dip_rpm = r.before_rpm - lowest;
  r.recovery_s = back_since < end - 0.5 ? back_since - r.at_s : -1.0;
  return r;
}

struct Trial {
  std::string name;
  PidGains gains;  // percent duty per rpm, seconds
  std::vector<Point> points;
  zn::StepResponse step;
  LoadResponse load;
};

Trial run_trial(const std::string& name, const PidGains& gains, const Scenario& sc) {
  Trial t;
  t.name = name;
  t.gains = gains;
  auto pid = std::make_shared<Pid>(gains);
  t.points = run_loop([pid](double r, double y, double, double dt) { return pid->step(r, y, dt); }, sc, true);
  const double level_end = sc.load_steps.empty() || sc.load_steps.front().at_s < sc.step_s + 1.0
                               ? sc.time_s
                               : sc.load_steps.front().at_s;
  t.step = zn::step_response(samples_of(t.points), zn::Level{sc.step_s, level_end}, sc.level_rpm);
  t.load = load_response(t.points, sc);
  return t;
}

struct RelayRun {
  RelaySetup setup;
  double seconds = 8.0;
  RelayEstimate estimate;
  std::vector<Point> points;
};

void run_relay(RelayRun& run, const Scenario& sc) {
  Scenario relay_sc = sc;
  relay_sc.time_s = sc.step_s + run.seconds;
  auto relay = std::make_shared<Relay>(run.setup);
  run.points = run_loop([relay](double r, double y, double t, double) { return relay->step(r, y, t); }, relay_sc, false);
  // The bias needs a few cycles to even out; measure the second half.
  run.estimate = estimate(*relay, run.setup.amplitude_pct, sc.step_s + 0.5 * run.seconds);
}

std::string seconds_or_never(double s) {
  char text[32];
  if (s < 0) return "never";
  std::snprintf(text, sizeof text, "%.3f", s);
  return text;
}

void print_report(double ku, double tu, bool measured, const RelayRun& relay, const std::vector<Trial>& trials,
                  const Scenario& sc) {
  std::printf("Ultimate gain %s: Ku = %.3f (%.3f %% duty per rpm), Tu = %.3f s\n",
              measured ? "from the Ziegler-Nichols experiment" : "as given", ku, ku * kDutyPerRpm, tu);
  const RelayEstimate& r = relay.estimate;
  std::printf("Relay: d = %.1f %% about a bias of %.2f %%, hysteresis %.1f rpm: %d cycles, amplitude a = %.2f rpm,\n",
              relay.setup.amplitude_pct, r.bias_pct, relay.setup.hysteresis_rpm, r.cycles, r.amplitude_rpm);
  std::printf("  Ku = 4d/(pi a) = %.3f %% duty per rpm (%.3f), Tu = %.3f s\n", r.ku, r.ku / kDutyPerRpm, r.period_s);
  std::printf("\nStep 0 -> %.0f rpm at %.1f s", sc.level_rpm, sc.step_s);
  for (const LoadStep& s : sc.load_steps) std::printf(", load %.3g N m at %.1f s", s.nm, s.at_s);
  std::printf("; the loop runs every %u ms plus a tick on the firmware's speed sample and drive.\n", kPause_ms);
  std::printf("%-12s %7s %7s %7s  %9s %7s %8s %8s  %8s %9s\n", "controller", "Kp %/rpm", "Ti s", "Td s",
              "overshoot", "rise s", "settle s", "error", "load dip", "recovery");
  for (const Trial& t : trials) {
    std::printf("%-12s %7.3f %7.3f %7.4f  %8.1f%% %7.3f %8.3f %8.2f  ", t.name.c_str(), t.gains.kp, t.gains.ti_s,
                t.gains.td_s, t.step.overshoot_pct, t.step.rise_s, t.step.settling_s, t.step.steady_error_rpm);
    if (t.load.present) {
      std::printf("%8.2f %9s\n", t.load.dip_rpm, seconds_or_never(t.load.recovery_s).c_str());
    } else {
      std::printf("%8s %9s\n", "-", "-");
    }
  }
  std::printf("(overshoot against the final value, rise 10-90 %%, settling into +-5 %% of the change; error: level "
              "minus final output, rpm;\n load dip below the speed held before the step, rpm; recovery: back within "
              "+-5 %% of the level around that speed, s)\n");
}

void print_json(double ku, double tu, bool measured, const RelayRun& relay, const std::vector<Trial>& trials,
                const Scenario& sc) {
  toml::array rows;
  for (const Trial& t : trials) {
    toml::table row{{"controller", t.name},
                    {"kp_duty_per_rpm", t.gains.kp},
                    {"ti_s", t.gains.ti_s},
                    {"td_s", t.gains.td_s},
                    {"overshoot_pct", t.step.overshoot_pct},
                    {"rise_s", t.step.rise_s},
                    {"settling_s", t.step.settling_s},
                    {"final_rpm", t.step.final_rpm},
                    {"steady_error_rpm", t.step.steady_error_rpm}};
    if (t.load.present) {
      row.insert("load", toml::table{{"at_s", t.load.at_s},
                                     {"nm", t.load.nm},
                                     {"before_rpm", t.load.before_rpm},
                                     {"dip_rpm", t.load.dip_rpm},
                                     {"recovery_s", t.load.recovery_s},
                                     {"after_rpm", t.load.after_rpm}});
    }
    rows.push_back(std::move(row));
  }
  const RelayEstimate& r = relay.estimate;
  const toml::table out{
      {"ultimate", toml::table{{"source", measured ? "ziegler_nichols" : "given"},
                               {"ku", ku},
                               {"ku_duty_per_rpm", ku * kDutyPerRpm},
                               {"tu_s", tu}}},
      {"relay", toml::table{{"amplitude_pct", relay.setup.amplitude_pct},
                            {"hysteresis_rpm", relay.setup.hysteresis_rpm},
                            {"bias_pct", r.bias_pct},
                            {"cycles", r.cycles},
                            {"a_rpm", r.amplitude_rpm},
                            {"ku_duty_per_rpm", r.ku},
                            {"ku", r.ku / kDutyPerRpm},
                            {"tu_s", r.period_s}}},
      {"level_rpm", sc.level_rpm},
      {"step_s", sc.step_s},
      {"trials", std::move(rows)},
  };
  std::cout << toml::json_formatter{out} << "\n";
}

bool write_csv(const std::string& path, const std::vector<Trial>& trials) {
  std::ofstream f(path);
  f << "time_s,reference_rpm";
  const auto column = [](std::string name) {
    for (char& c : name) c = c == ' ' || c == '(' || c == ')' ? '_' : static_cast<char>(std::tolower(c));
    while (!name.empty() && name.back() == '_') name.pop_back();
    return name;
  };
  for (const Trial& t : trials) f << "," << column(t.name) << "_rpm";
  for (const Trial& t : trials) f << "," << column(t.name) << "_duty_pct";
  f << "\n";
  char cell[32];
  const std::size_t n = trials.front().points.size();
  for (std::size_t i = 0; i < n; ++i) {
    std::snprintf(cell, sizeof cell, "%.3f,%.0f", trials.front().points[i].t_s, trials.front().points[i].reference_rpm);
    f << cell;
    for (const Trial& t : trials) {
      std::snprintf(cell, sizeof cell, ",%.3f", i < t.points.size() ? t.points[i].output_rpm : NAN);
      f << cell;
    }
    for (const Trial& t : trials) {
      std::snprintf(cell, sizeof cell, ",%.2f", i < t.points.size() ? t.points[i].duty_pct : NAN);
      f << cell;
    }
    f << "\n";
  }
  return static_cast<bool>(f);
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{
      "P, PI and PID speed control with gains from the Ziegler-Nichols table, and relay autotuning, tried on the "
      "twin's board (beside the firmware: the firmware's drive and speed measurement, its 20 ms pause)."};
  app.name("controller_trial");
  Scenario sc;
  std::optional<double> ku_given, tu_given;
  RelayRun relay;
  std::string csv, plot;
  bool json = false, quiet = false;
  std::vector<std::string> loads;
  PlantOptions plant;
  auto* ku_opt = app.add_option("--ku", ku_given,
                                "ultimate gain in the gain-tuning program's unit (rpm command per rpm); default: run "
                                "the Ziegler-Nichols experiment")
                     ->check(CLI::Range(0.001, 1000.0));
  auto* tu_opt = app.add_option("--tu", tu_given, "ultimate period in seconds, with --ku")->check(CLI::Range(0.001, 100.0));
  ku_opt->needs(tu_opt);
  tu_opt->needs(ku_opt);
  app.add_option("--level", sc.level_rpm, "the reference step's level in rpm (default 50)")->check(CLI::Range(1.0, 130.0));
  app.add_option("--step-at", sc.step_s, "when the reference steps from 0, in seconds (default 1)")
      ->check(CLI::Range(0.0, 100.0));
  app.add_option("--time", sc.time_s, "virtual seconds of each trial (default 9)")->check(CLI::Range(1.0, 1000.0));
  add_load_option(app, loads);
  app.add_option("--relay-amplitude", relay.setup.amplitude_pct, "relay amplitude d in % duty (default 5)")
      ->check(CLI::Range(0.1, 50.0));
  app.add_option("--relay-hysteresis", relay.setup.hysteresis_rpm, "relay hysteresis in rpm of error (default 1)")
      ->check(CLI::Range(0.0, 50.0));
  app.add_option("--relay-time", relay.seconds, "virtual seconds of the relay run after the step (default 8)")
      ->check(CLI::Range(2.0, 1000.0));
  app.add_option("--csv", csv, "speeds and duties of every trial every 2 ms")->type_name("FILE.csv");
  app.add_option("--plot", plot, "the trials' responses in one figure (gnuplot)")->type_name("FILE.png|FILE.svg");
  app.add_flag("--json", json, "print one JSON object instead of the report");
  app.add_flag("-q,--quiet", quiet, "no progress indication");
  add_plant_options(app, plant);
  try {
    app.parse(argc, argv);
    try {
      parse_loads(loads, sc.time_s, sc.load_nm, sc.load_steps);
    } catch (const std::invalid_argument& e) {
      throw CLI::ValidationError(e.what());
    }
    if (sc.step_s + 2.0 > sc.time_s) throw CLI::ValidationError("--time must leave 2 s after the reference step");
    const struct {
      const char* option;
      const std::string& path;
      std::initializer_list<const char*> exts;
      const char* kinds;
    } outs[] = {{"--csv", csv, {".csv"}, ".csv"}, {"--plot", plot, {".png", ".svg"}, ".png or .svg"}};
    for (const auto& out : outs) {
      if (app.count(out.option) == 0) continue;
      const std::string problem = check_output(out.path, out.exts, out.kinds);
      if (!problem.empty()) throw CLI::ValidationError(std::string(out.option) + ": " + problem);
    }
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == 0) return app.exit(e);
    std::cerr << "controller_trial: " << e.what() << "\nRun with --help for the options.\n";
    return 2;
  }
  if (const auto status = apply_plant_options("controller_trial", plant)) return *status;
  const bool progress = !quiet && isatty(STDERR_FILENO) != 0;

  double ku = 0, tu = 0;
  if (ku_given) {
    ku = *ku_given;
    tu = *tu_given;
  } else {
    if (progress) std::fprintf(stderr, "controller_trial: the Ziegler-Nichols experiment...\n");
    const zn::Experiment e = zn::run_experiment(zn::ExperimentSetup{});
    if (!e.problem.empty()) {
      std::fprintf(stderr, "controller_trial: ziegler_nichols: %s\n", e.problem.c_str());
      return 1;
    }
    ku = e.ku;
    tu = e.tu_s;
  }
  if (progress) std::fprintf(stderr, "controller_trial: relay autotuning...\n");
  run_relay(relay, sc);
  const RelayEstimate& r = relay.estimate;

  // The classic rules, in percent duty per rpm.
  const std::vector<zn::Rule> rules = zn::table(ku * kDutyPerRpm, tu);
  std::vector<Trial> trials;
  for (const char* name : {"P", "PI", "PID"}) {
    for (const zn::Rule& rule : rules) {
      if (rule.name == name) trials.push_back(run_trial(name, {rule.kp, rule.ti_s, rule.td_s}, sc));
    }
  }
  if (r.cycles > 0 && r.ku > 0 && r.period_s > 0) {
    const zn::Rule pid = zn::table(r.ku, r.period_s)[2];
    trials.push_back(run_trial("PID (relay)", {pid.kp, pid.ti_s, pid.td_s}, sc));
  } else {
    std::fprintf(stderr, "controller_trial: the relay run shows no limit cycle; no relay-tuned trial\n");
  }

  if (json) {
    print_json(ku, tu, !ku_given, relay, trials, sc);
  } else {
    print_report(ku, tu, !ku_given, relay, trials, sc);
  }
  int status = 0;
  if (!csv.empty()) {
    if (write_csv(csv, trials)) {
      if (!json) std::printf("csv     %s\n", csv.c_str());
    } else {
      std::fprintf(stderr, "controller_trial: could not write %s\n", csv.c_str());
      status = 1;
    }
  }
  if (!plot.empty()) {
    std::vector<PlotCurve> curves;
    for (const Trial& t : trials) {
      PlotCurve c{t.name, {}};
      for (std::size_t i = 0; i < t.points.size(); i += 5) c.points.push_back({t.points[i].t_s, t.points[i].reference_rpm, t.points[i].output_rpm});
      curves.push_back(std::move(c));
    }
    char title[160];
    std::snprintf(title, sizeof title, "Step 0 -> %.0f rpm%s: P, PI and PID from the Ziegler-Nichols table", sc.level_rpm,
                  sc.load_steps.empty() ? "" : " and a load step");
    const std::string problem = plot_curves(plot, title, curves);
    if (!problem.empty()) {
      std::fprintf(stderr, "controller_trial: plot: %s\n", problem.c_str());
      status = 1;
    } else if (!json) {
      std::printf("plot    %s\n", plot.c_str());
    }
  }
  return status;
}
