// controller_trial: P, PI and PID speed control tried on the twin beside
// the firmware, with gains from the Ziegler–Nichols table, and relay
// autotuning (Åström–Hägglund) to compare with the ultimate-gain
// experiment (see controller_trial.h for how the loop meets the firmware).
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <toml++/toml.h>
#include <vector>

#include "controller_trial.h"
#include "options.h"
#include "pid.h"
#include "plant_file.h"
#include "plot.h"
#include "zn_experiment.h"

namespace {

using namespace twin_tool;
using namespace twin_tool::trial;

// A negative time marks an event that did not come, as in LoadResponse::recovery_s, which starts
// at -1. So -1 gives "never", while 0.42 gives "0.420".
std::string seconds_or_never(double s) {
  char text[32];
  if (s < 0) return "never";
  std::snprintf(text, sizeof text, "%.3f", s);
  return text;
}

// ku comes in the gain-tuning program's unit but the relay's estimate in percent duty per rpm, so
// the conversions run in opposite directions: ku is multiplied by duty_per_rpm() and r.ku divided
// by it. The report then shows either gain in both units.
void print_report(double ku, double tu, bool measured, const RelayRun& relay, const std::vector<Trial>& trials,
                  const Scenario& sc) {
  std::printf("Ultimate gain %s: Ku = %.3f (%.3f %% duty per rpm), Tu = %.3f s\n",
              measured ? "from the Ziegler-Nichols experiment" : "as given", ku, ku * duty_per_rpm(), tu);
  const RelayEstimate& r = relay.estimate;
  // The same three tests decide in main whether a relay-tuned trial is run. Keep them alike, or
  // the table could hold a "PID (relay)" row under a text that reports no limit cycle.
  if (r.cycles > 0 && r.ku > 0 && r.period_s > 0) {
    std::printf("Relay: d = %.1f %% about a bias of %.2f %%, hysteresis %.1f rpm: %d cycles, amplitude a = %.2f rpm,\n",
                relay.setup.amplitude_pct, r.bias_pct, relay.setup.hysteresis_rpm, r.cycles, r.amplitude_rpm);
    std::printf("  Ku = 4d/(pi a) = %.3f %% duty per rpm (%.3f in the program's unit), Tu = %.3f s\n", r.ku,
                r.ku / duty_per_rpm(), r.period_s);
  } else {
    // Zeros here would read as a measured Ku of 0.
    std::printf("Relay: d = %.1f %% about a bias of %.2f %%, hysteresis %.1f rpm: no limit cycle (%d cycles),\n"
                "  no Ku or Tu; the speed must cross the reference both ways (try a larger --relay-amplitude)\n",
                relay.setup.amplitude_pct, r.bias_pct, relay.setup.hysteresis_rpm, r.cycles);
  }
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

// Builds a TOML tree and lets the library's JSON formatter write it. Tables keep their keys
// sorted, so the output order is not the order written here. The relay's figures go out even
// without a limit cycle; a reader has to look at cycles, ku and tu_s as print_report does.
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
    // Without a load response the key is absent, not filled with zeros. recovery_s goes out as the
    // raw number, so -1 here is what the report prints as "never".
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
                               {"ku_duty_per_rpm", ku * duty_per_rpm()},
                               {"tu_s", tu}}},
      {"relay", toml::table{{"amplitude_pct", relay.setup.amplitude_pct},
                            {"hysteresis_rpm", relay.setup.hysteresis_rpm},
                            {"bias_pct", r.bias_pct},
                            {"cycles", r.cycles},
                            {"a_rpm", r.amplitude_rpm},
                            {"ku_duty_per_rpm", r.ku},
                            {"ku", r.ku / duty_per_rpm()},
                            {"tu_s", r.period_s}}},
      {"level_rpm", sc.level_rpm},
      {"step_s", sc.step_s},
      {"trials", std::move(rows)},
  };
  std::cout << toml::json_formatter{out} << "\n";
}

// Writes one row per point, with the time and reference taken from the first trial because the
// trials share one scenario. The speeds of the trials come first, then their duties in the same
// order. The list must hold at least one trial, since front() is read without a test.
bool write_csv(const std::string& path, const std::vector<Trial>& trials) {
  std::ofstream f(path);
  f << "time_s,reference_rpm";
  // Turns a trial's name into a column name without blanks or brackets: "PID (relay)" becomes
  // "pid__relay_" and, with the trailing underscore cut, "pid__relay", so its columns are
  // pid__relay_rpm and pid__relay_duty_pct.
  const auto column = [](std::string name) {
    for (char& c : name) c = c == ' ' || c == '(' || c == ')' ? '_' : static_cast<char>(std::tolower(c));
    while (!name.empty() && name.back() == '_') name.pop_back();
    return name;
  };
  for (const Trial& t : trials) f << "," << column(t.name) << "_rpm";
  for (const Trial& t : trials) f << "," << column(t.name) << "_duty_pct";
  f << "\n";
  char cell[32];
  // The first trial sets the number of rows. A shorter trial is filled up with NaN, so its cells
  // stay in their columns; points of a longer one past n are not written.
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
  // A stream that could not be opened is already in its failed state, where writes do nothing, so
  // this one result covers a failed open as well.
  return static_cast<bool>(f);
}

}  // namespace

// The ultimate gain has to be known before the table's trials and the relay's estimate before the
// relay-tuned one. The exit status is 2 for a bad command line and 1 when the experiment fails or
// a file cannot be written; a failed CSV does not keep the plot from being drawn.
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
  // Each option needs the other, so a value in ku_given means tu_given has one too; the code below
  // tests the first and reads both.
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
    // parse_loads reports trouble as std::invalid_argument, which the outer handler does not
    // catch. Rethrown as a CLI11 ValidationError it takes the same path as a parse error: one
    // message and status 2.
    try {
      parse_loads(loads, sc.time_s, sc.load_nm, sc.load_steps);
    } catch (const std::invalid_argument& e) {
      throw CLI::ValidationError(e.what());
    }
    // With the default run of 9 s the step may come at 7 s at the latest: 7 + 2 is not above 9,
    // but 7.5 + 2 is. This also leaves room for the plot's 0.7 s close-up after the step.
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
  // A status means the program ends here. The call comes before the first simulation so that the
  // experiment, the relay run and the trials work on the same motor figures.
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
  const std::vector<zn::Rule> rules = zn::table(ku * duty_per_rpm(), tu);
  std::vector<Trial> trials;
  // The outer loop fixes the order of the trials as P, PI, PID, whatever order the table has, and
  // rules under other names are passed over.
  for (const char* name : {"P", "PI", "PID"}) {
    for (const zn::Rule& rule : rules) {
      if (rule.name == name) trials.push_back(run_trial(name, {rule.kp, rule.ti_s, rule.td_s}, sc));
    }
  }
  if (r.cycles > 0 && r.ku > 0 && r.period_s > 0) {
    // The relay's ku is in percent duty per rpm already, so it goes in without the factor
    // duty_per_rpm() that the experiment's ku needed.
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
      // In JSON mode the file notes are left out so that standard output holds just the one
      // object.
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
      // Points lie 2 ms apart, so taking every second one gives a curve with 4 ms spacing, about
      // 2250 points for a 9 s trial.
      for (std::size_t i = 0; i < t.points.size(); i += 2) c.points.push_back({t.points[i].t_s, t.points[i].reference_rpm, t.points[i].output_rpm});
      curves.push_back(std::move(c));
    }
    char title[192];
    std::snprintf(title, sizeof title, "Step 0 -> %.0f rpm%s: P, PI and PID from the Ziegler-Nichols table%s",
                  sc.level_rpm, sc.load_steps.empty() ? "" : " and a load step",
                  trials.size() > 3 ? ", PID from the relay" : "");
    // The step and the first load step close up, where the rules differ.
    std::vector<std::pair<double, double>> zooms{{sc.step_s - 0.1, sc.step_s + 0.7}};
    // The close-up needs 0.7 s of data after the load step: in a 9 s run a load at 8 s gets one, a
    // load at 8.5 s does not because 9.2 lies past the end.
    if (!sc.load_steps.empty() && sc.load_steps.front().at_s + 0.7 <= sc.time_s) {
      zooms.push_back({sc.load_steps.front().at_s - 0.1, sc.load_steps.front().at_s + 0.7});
    }
    const std::string problem = plot_curves(plot, title, curves, zooms);
    if (!problem.empty()) {
      std::fprintf(stderr, "controller_trial: plot: %s\n", problem.c_str());
      status = 1;
    } else if (!json) {
      std::printf("plot    %s\n", plot.c_str());
    }
  }
  return status;
}
