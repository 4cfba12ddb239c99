// Ultimate-gain sweep of motor_gaintuning on the twin: runs the program with
// the gain held at each value of a range and judges each gain as the
// Ziegler-Nichols experiment does (the same runs, the same criterion, the
// same period): the oscillation of the measured output about its level
// early and late in the 50 rpm phases, whether it sustains, and its period
// where it does. Where it starts to sustain is the ultimate gain.
//
// `gain_sweep static` instead drives the motor at constant duties and prints
// the static curve (output speed against duty, friction included) and where
// it meets the P-control program's line d = 4 %/rpm x (100 rpm - y): the
// output that loop settles at with its step reference.
// Usage: gain_sweep [FROM TO STEP] [--seconds S] [--no-display] [--load NM[@T]]...
//        gain_sweep static [--csv] [--plot F.png]
#include <CLI/CLI.hpp>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "options.h"
#include "plant_file.h"
#include "plot.h"
#include "static_curve.h"
#include "zn_experiment.h"

namespace {

int static_curve(bool csv, const std::string& plot) {
  std::fputs(csv ? twin_tool::kStaticCurveCsvHeader : "duty_%  output_rpm\n", stdout);
  std::vector<twin_tool::CurvePoint> curve;
  twin_tool::static_curve_points([csv, &curve](double d, double y, const std::string& line) {
    curve.push_back({d, y});
    if (csv) {
      std::fputs(line.c_str(), stdout);
    } else {
      std::printf("%6.1f  %10.2f\n", d, y);
    }
    std::fflush(stdout);
  });
  if (csv) return 0;
  const double y = twin_tool::p_control_output(4.0, 100.0);
  std::printf("P control, gain 4 %%/rpm, reference 100 rpm: output %.2f rpm at %.2f %% duty\n", y,
              4.0 * (100.0 - y));
  if (plot.empty()) return 0;
  const std::string problem = twin_tool::plot_static_curve(plot, curve, 4.0, 100.0, y);
  if (!problem.empty()) {
    std::fprintf(stderr, "gain_sweep: plot: %s\n", problem.c_str());
    return 1;
  }
  std::printf("plot    %s\n", plot.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Ultimate-gain sweep of motor_gaintuning on the twin, or the plant's static curve."};
  app.name("gain_sweep");
  std::vector<double> range;
  twin_tool::zn::ExperimentSetup setup;  // the experiment's run length, criterion and conditions
  twin_tool::PlantOptions plant;
  app.add_option("range", range, "FROM TO STEP: the gains to run (default 2.5 5 0.1)")->expected(3);
  char seconds_help[80];
  std::snprintf(seconds_help, sizeof seconds_help, "virtual seconds at each gain (default %g, as ziegler_nichols)",
                setup.trial_s);
  app.add_option("--seconds", setup.trial_s, seconds_help)->check(CLI::Range(4.5, 1000.0));
  app.add_flag("--no-display", setup.conditions.no_display,
               "no display on the bus: nothing acknowledges on I2C1, so no refresh holds the loop");
  twin_tool::add_plant_options(app, plant);
  std::vector<std::string> loads;
  twin_tool::add_load_option(app, loads);
  auto* stat = app.add_subcommand("static", "the static curve: output speed against duty, and the P-control point");
  bool csv = false;
  stat->add_flag("--csv", csv, "as CSV (duty_pct,output_rpm), as plant_fit reads it");
  std::string plot;
  stat->add_option("--plot", plot, "draw the curve with the P-control line and their meeting point (gnuplot)")
      ->type_name("FILE.png|FILE.svg");
  twin_tool::add_plant_options(*stat, plant);
  try {
    app.parse(argc, argv);
    if (stat->count("--plot")) {
      const std::string problem = twin_tool::check_output(plot, {".png", ".svg"}, ".png or .svg");
      if (!problem.empty()) throw CLI::ValidationError("--plot: " + problem);
    }
    if (stat->parsed() && !loads.empty()) throw CLI::ValidationError("--load does not apply to the static curve");
    try {
      twin_tool::parse_loads(loads, setup.trial_s, setup.conditions.load_nm, setup.conditions.load_steps);
    } catch (const std::invalid_argument& e) {
      throw CLI::ValidationError(e.what());
    }
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == 0) return app.exit(e);
    std::fprintf(stderr, "gain_sweep: %s\nRun with --help for the options.\n", e.what());
    return 2;
  }
  double from = 2.5, to = 5.0, step = 0.1;
  if (range.size() == 3) from = range[0], to = range[1], step = range[2];
  if (!(step > 0) || !(to >= from) || (to - from) / step > 1000) {
    std::fprintf(stderr, "gain_sweep: FROM TO STEP must rise in at most 1000 steps\n");
    return 2;
  }
  if (const auto status = twin_tool::apply_plant_options("gain_sweep", plant)) return *status;
  if (stat->parsed()) return static_curve(csv, plot);
  std::printf("gain   mean_rpm  early_rms  late_rms  late/early  sustained  period_s\n");
  for (double k = from; k <= to + 1e-9; k += step) {
    const twin_tool::zn::Verdict v = twin_tool::zn::judge(
        k, twin_tool::zn::run_at_gain(k, setup.trial_s, setup.conditions), twin_tool::zn::kLevel_rpm, setup.criterion);
    // No period where the loop settles: a dash (three bytes, one column).
    char period[16] = "\u2013";
    int width = 10;
    if (v.period_s > 0) std::snprintf(period, sizeof period, "%.3f", v.period_s), width = 8;
    std::printf("%5.3f  %8.2f  %9.2f  %8.2f  %10.3f  %5d/%-3d  %*s\n", k, v.mean_rpm, v.early_rms, v.late_rms,
                v.early_rms > 0 ? v.late_rms / v.early_rms : 0.0, v.sustained, v.levels, width, period);
    std::fflush(stdout);
  }
  return 0;
}
