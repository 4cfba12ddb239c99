// The Ziegler–Nichols experiment on the twin, run by itself: motor_gaintuning
// unchanged with its gain held, a bracket widened as needed and bisection
// for the ultimate gain Ku and its period Tu, the classic tuning table, and
// the P rule's step response, all from the speed the firmware measures.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>

#include "motor.h"
#include "options.h"
#include "plant_file.h"
#include "plot.h"
#include "zn_experiment.h"
#include "zn_report.h"

namespace {

using namespace twin_tool;

// Percent of duty per rpm of command: a Kp, Ki or Kd times this is the same gain in duty units.
const double kDutyPerRpm = zn::duty_per_rpm();

// Exit status when no gain in the limits brackets the ultimate gain.
constexpr int kNoBracket = 3;

// Keeps the measured speed, not the model's. The loop ends at the first sample later than until_s,
// so the samples must be in time order; one exactly at until_s is still kept.
std::vector<PlotPoint> points(const std::vector<zn::Sample>& samples, double until_s) {
  std::vector<PlotPoint> out;
  for (std::size_t i = 0; i < samples.size() && samples[i].t_s <= until_s; ++i) {
    out.push_back({samples[i].t_s, samples[i].reference_rpm, samples[i].output_rpm});
  }
  return out;
}

// A rise printed as -1.000 s means the output never crossed 10 % or 90 % of its change.
void print_step(const char* what, const zn::StepResponse& s) {
  std::printf("  %s: %.2f -> %.2f rpm, overshoot %.1f %%, rise (10-90 %%) %.3f s, settling (5 %%) %.3f s,\n", what,
              s.initial_rpm, s.final_rpm, s.overshoot_pct, s.rise_s, s.settling_s);
  std::printf("    steady-state error %.2f rpm\n", s.steady_error_rpm);
}

void print_report(const zn::ExperimentSetup& setup, const zn::Experiment& e) {
  const zn::Search& f = e.search;
  std::printf("Ultimate gain by bisection between %.2f and %.2f, to %.2f", f.found_lo, f.found_hi, setup.tolerance);
  // The exact comparison works because the search copies the bracket's ends unchanged unless it
  // widens. For example, if 2..4 is asked for and 2 already oscillates, a factor of 1.5 moves the
  // bracket to 1.33..2, and the note appears.
  if (f.found_lo != f.first_lo || f.found_hi != f.first_hi) {
    std::printf(" (bracket %.2f..%.2f widened, limits %.2f..%.2f)", f.first_lo, f.first_hi, setup.limits.min_gain,
                setup.limits.max_gain);
  }
  std::printf(":\n");
  // search.lo is the highest gain that was seen to settle, so the two gains printed here show how
  // tightly Ku is enclosed.
  std::printf("  Ku = %.3f (%.3f does not sustain), Tu = %.3f s\n", e.ku, e.search.lo, e.tu_s);
  std::printf("  criterion: %s\n", zn::describe(setup.criterion).c_str());
  std::printf("  output: %s\n", zn::speed_source(setup).c_str());
  const zn::Conditions& c = setup.conditions;
  // A run that starts unloaded but gets a load step later also counts as loaded.
  if (c.load_nm > 0 || !c.load_steps.empty()) {
    std::printf("  load on the output shaft in every run: %g N m from the start", c.load_nm);
    for (const LoadStep& s : c.load_steps) std::printf(", %g N m from %g s", s.nm, s.at_s);
    std::printf("\n");
  }
  std::printf("\n");
  std::printf("Ziegler-Nichols table. Kp in the program's unit (rpm command per rpm of error) and in %% duty per rpm\n");
  std::printf("(x %.2f); Ki = Kp/Ti, Kd = Kp*Td in the same two units.\n", kDutyPerRpm);
  std::printf("%-20s %7s %9s %7s %7s %8s %9s %8s %9s\n", "rule", "Kp", "Kp %/rpm", "Ti s", "Td s", "Ki 1/s",
              "Ki %/rpm/s", "Kd s", "Kd %s/rpm");
  // Rules without an integral or derivative part show 0 in those columns, as ki() does not divide
  // by a zero Ti. For Ku = 6 and Tu = 0.5 s, zn::table's PID row has Kp 3.6, Ti 0.25 s and Td
  // 0.0625 s, hence Ki 14.4 and Kd 0.225.
  for (const zn::Rule& r : e.rules) {
    std::printf("%-20s %7.3f %9.3f %7.3f %7.4f %8.3f %9.3f %8.4f %9.4f\n", r.name.c_str(), r.kp, r.kp * kDutyPerRpm,
                r.ti_s, r.td_s, r.ki(), r.ki() * kDutyPerRpm, r.kd(), r.kd() * kDutyPerRpm);
  }
  // front() relies on the P rule being the table's first row.
  std::printf("\nP rule, Kp = 0.5 Ku = %.3f, step 0 -> %.0f rpm (times from the first sample of the level):\n",
              e.rules.front().kp, zn::kLevel_rpm);
  print_step("measured output", e.step);
  print_step("model's shaft speed at the same instants", e.step_model);
}

void print_json(const zn::ExperimentSetup& setup, const zn::Experiment& e) {
  std::fputs((zn::experiment_json(setup, e) + "\n").c_str(), stdout);
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{
      "The Ziegler-Nichols ultimate-gain experiment on the twin: motor_gaintuning with its gain held, bisection "
      "for Ku, the period Tu, the tuning table and the P rule's step response, from the speed the firmware "
      "measures. Exit status 0, 2 for a bad command line or plant file, 3 if no gain within the limits "
      "brackets Ku, 1 for other failures."};
  app.name("ziegler_nichols");
  zn::ExperimentSetup setup;
  std::string plot;
  bool json = false, quiet = false;
  char from_help[120], to_help[120];
  // The help texts are built before parsing, while setup still holds its defaults; afterwards
  // setup.lo and setup.hi may hold the user's values.
  std::snprintf(from_help, sizeof from_help,
                "lower end of the first gain bracket (default %g); lowered while it oscillates, down to %g", setup.lo,
                setup.limits.min_gain);
  std::snprintf(to_help, sizeof to_help,
                "upper end of the first gain bracket (default %g); raised while it settles, up to %g", setup.hi,
                setup.limits.max_gain);
  app.add_option("--from", setup.lo, from_help)->check(CLI::Range(0.0, 100.0));
  app.add_option("--to", setup.hi, to_help)->check(CLI::Range(0.0, 100.0));
  app.add_option("--seconds", setup.trial_s, "virtual seconds run at each gain (default 20.5)")
      ->check(CLI::Range(8.5, 1000.0));
  app.add_option("--plot", plot, "draw the oscillation at Ku and the P rule's response (gnuplot)")
      ->type_name("FILE.png|FILE.svg");
  app.add_flag("--no-display", setup.conditions.no_display,
               "no display on the bus: nothing acknowledges on I2C1, so no refresh holds the loop");
  app.add_flag("--json", json, "print one JSON object instead of the report");
  app.add_flag("-q,--quiet", quiet, "no progress indication");
  PlantOptions plant;
  add_plant_options(app, plant);
  std::vector<std::string> loads;
  add_load_option(app, loads);
  try {
    app.parse(argc, argv);
    // Equal ends are refused too. zn::search would also reject them, but checking here makes it a
    // command-line error with status 2.
    if (!(setup.lo < setup.hi)) throw CLI::ValidationError("--from must be below --to");
    // A first bracket outside the usual limits moves them.
    setup.limits.min_gain = std::min(setup.limits.min_gain, setup.lo);
    // zn::search requires the first bracket to lie within the limits. With max_gain at 20, --to 30
    // raises it to 30, which leaves no room to widen upwards, while --to 10 leaves it at 20.
    setup.limits.max_gain = std::max(setup.limits.max_gain, setup.hi);
    try {
      // Loads are kept as text until now because reading them needs the run length, which
      // --seconds may have changed.
      parse_loads(loads, setup.trial_s, setup.conditions.load_nm, setup.conditions.load_steps);
    } catch (const std::invalid_argument& e) {
      // Rethrown as a CLI error so that the handler below reports it like any other bad option.
      throw CLI::ValidationError(e.what());
    }
    // Checked before the trials, so that an unusable file name does not surface only after the
    // whole experiment.
    if (app.count("--plot")) {
      const std::string problem = check_output(plot, {".png", ".svg"}, ".png or .svg");
      if (!problem.empty()) throw CLI::ValidationError("--plot: " + problem);
    }
  } catch (const CLI::ParseError& e) {
    // --help also arrives as an exception, with exit code 0; app.exit prints the text for it.
    if (e.get_exit_code() == 0) return app.exit(e);
    std::cerr << "ziegler_nichols: " << e.what() << "\nRun with --help for the options.\n";
    return 2;
  }

  // Must come before the experiment, so that its runs use the chosen plant.
  if (const auto status = apply_plant_options("ziegler_nichols", plant)) return *status;
  const bool tty = isatty(STDERR_FILENO) != 0;
  if (!quiet && tty) {
    setup.on_trial = [](const zn::Verdict& v) {
      std::fprintf(stderr, "gain %.4f: %d of %d levels sustained, late/early RMS %.1f/%.1f rpm -> ", v.gain,
                   v.sustained, v.levels, v.late_rms, v.early_rms);
      // Half of the levels is enough: 3 of 6 counts as oscillating, 2 of 5 does not.
      if (v.sustains()) {
        std::fprintf(stderr, "oscillates, period %.3f s\n", v.period_s);
      } else {
        std::fprintf(stderr, "settles\n");
      }
    };
  }
  const zn::Experiment e = zn::run_experiment(setup);
  // Leaves before the reports and the plot titles, which read results such as rules.front().
  if (!e.problem.empty()) {
    std::fprintf(stderr, "ziegler_nichols: %s\n", e.problem.c_str());
    return e.no_bracket ? kNoBracket : 1;
  }
  if (json) {
    print_json(setup, e);
  } else {
    print_report(setup, e);
  }
  // Drawn after the results are printed, so a failed plot still leaves them on stdout, though the
  // exit status is 1.
  if (!plot.empty()) {
    char ku_title[96], p_title[96];
    std::snprintf(ku_title, sizeof ku_title, "motor_gaintuning at Ku = %.3f (Tu = %.3f s)", e.ku, e.tu_s);
    std::snprintf(p_title, sizeof p_title, "P rule: Kp = 0.5 Ku = %.3f", e.rules.front().kp);
    const std::string problem =
        plot_panels(plot, {{ku_title, points(e.at_ku, setup.trial_s)}, {p_title, points(e.p_rule, setup.step_s)}});
    if (!problem.empty()) {
      std::fprintf(stderr, "ziegler_nichols: plot: %s\n", problem.c_str());
      return 1;
    }
    // Left out with --json, so that stdout holds just the one object.
    if (!json) std::printf("plot    %s\n", plot.c_str());
  }
  return 0;
}
