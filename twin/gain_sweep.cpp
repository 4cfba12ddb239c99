// Ultimate-gain sweep of motor_gaintuning on the twin: runs the program with
// the gain held at each value of a range and measures, in the 50 rpm phases
// of the square wave, the oscillation of the output about its level early
// and late in the phase, and its period. Where the late oscillation stops
// dying away (late/early near 1 and large) is the ultimate gain.
//
// `gain_sweep static` instead drives the motor at constant duties and prints
// the static curve (output speed against duty, friction included) and where
// it meets the P-control program's line d = 4 %/rpm x (100 rpm - y): the
// output that loop settles at with its step reference.
// Usage: gain_sweep [FROM TO STEP] [--seconds S] | gain_sweep static [--csv]
#include <CLI/CLI.hpp>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "controller.h"
#include "oscillation.h"
#include "options.h"
#include "plant_file.h"
#include "probe.h"
#include "session.h"
#include "static_curve.h"

namespace {

int static_curve(bool csv) {
  std::fputs(csv ? twin_tool::kStaticCurveCsvHeader : "duty_%  output_rpm\n", stdout);
  twin_tool::static_curve_points([csv](double d, double y, const std::string& line) {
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
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Ultimate-gain sweep of motor_gaintuning on the twin, or the plant's static curve."};
  app.name("gain_sweep");
  std::vector<double> range;
  double seconds = 16.5;
  twin_tool::PlantOptions plant;
  app.add_option("range", range, "FROM TO STEP: the gains to run (default 2.5 5 0.1)")->expected(3);
  app.add_option("--seconds", seconds, "virtual seconds at each gain (default 16.5)")->check(CLI::Range(4.5, 1000.0));
  twin_tool::add_plant_options(app, plant);
  auto* stat = app.add_subcommand("static", "the static curve: output speed against duty, and the P-control point");
  bool csv = false;
  stat->add_flag("--csv", csv, "as CSV (duty_pct,output_rpm), as plant_fit reads it");
  twin_tool::add_plant_options(*stat, plant);
  try {
    app.parse(argc, argv);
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
  if (stat->parsed()) return static_curve(csv);
  std::printf("gain   mean_rpm  early_rms  late_rms  late/early  period_s\n");
  for (double k = from; k <= to + 1e-9; k += step) {
    twin_tool::RunSetup setup;
    setup.time_s = seconds;
    // Hold the gain: set again at the end of every pass.
    const float gain = static_cast<float>(k);
    setup.on_row = [gain](const twin_tool::PassRow&) { kProp = gain; };
    const auto run = twin_tool::run_program(twin_tool::program_probe(), setup);
    const twin_tool::Oscillation o = twin_tool::measure_oscillation(run.rows);
    std::printf("%5.3f  %8.2f  %9.2f  %8.2f  %10.3f  %8.3f\n", k, o.mean, o.early_rms, o.late_rms,
                o.early_rms > 0 ? o.late_rms / o.early_rms : 0.0, o.period_s);
    std::fflush(stdout);
  }
  return 0;
}
