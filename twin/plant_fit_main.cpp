// plant_fit: fits the twin's motor to a real board's static curve and, if
// given, a step response, and writes the plant file.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>

#include "board/motor_params.h"
#include "options.h"
#include "plant_file.h"
#include "plant_fit.h"
#include "twin/plant.h"

namespace {

using namespace twin_tool;

bool read_text(const std::string& path, std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream ss;
  ss << in.rdbuf();
  text = ss.str();
  return !in.bad();
}

int refuse(const std::string& what) {
  std::fprintf(stderr, "plant_fit: %s\n", what.c_str());
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{
      "Fits the twin's motor (friction, flywheel inertia and, if the data allow, armature resistance) to what a "
      "board shows, and writes a plant file."};
  app.name("plant_fit");
  std::string curve_path, step_path, out_path;
  std::optional<double> step_duty, step_reference;
  PlantOptions plant;
  app.add_option("--curve", curve_path, "static curve: CSV with duty_pct or reference_rpm, and output_rpm")
      ->type_name("FILE.csv")
      ->required();
  app.add_option("--step", step_path, "step response from rest: CSV with time_s and output_rpm")
                   ->type_name("FILE.csv");
  auto* duty = app.add_option("--step-duty", step_duty, "the step's duty in percent")->check(CLI::Range(-100.0, 100.0));
  auto* ref = app.add_option("--step-reference", step_reference, "the step's open-loop reference in rpm")
                  ->check(CLI::Range(-1000.0, 1000.0));
  duty->excludes(ref);
  app.add_option("--out", out_path, "the fitted plant file to write")->type_name("FILE.toml")->required();
  add_plant_options(app, plant);
  try {
    app.parse(argc, argv);
    if (!step_path.empty() && !step_duty && !step_reference) {
      throw CLI::ValidationError("--step needs --step-duty or --step-reference");
    }
    const std::string problem = check_output(out_path, {".toml"}, ".toml");
    if (!problem.empty()) throw CLI::ValidationError("--out: " + problem);
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == 0) return app.exit(e);
    std::cerr << "plant_fit: " << e.what() << "\nRun with --help for the options.\n";
    return 2;
  }
  if (const auto status = apply_plant_options("plant_fit", plant)) return *status;

  std::string text, error;
  if (!read_text(curve_path, text)) return refuse("cannot read " + curve_path);
  const fit::Curve curve = fit::parse_curve_csv(text, error);
  if (!error.empty()) return refuse(curve_path + ": " + error);
  std::optional<fit::StepRecord> record;
  if (!step_path.empty()) {
    if (!read_text(step_path, text)) return refuse("cannot read " + step_path);
    const fit::Drive drive = step_duty ? fit::Drive::Duty : fit::Drive::Reference;
    record = fit::parse_step_csv(text, drive, step_duty ? *step_duty : *step_reference, error);
    if (!error.empty()) return refuse(step_path + ": " + error);
  }

  const board::MotorParams start = twin::plant::params();
  const fit::Result r = fit::fit_plant(curve, record ? &*record : nullptr, start);

  std::printf("%-18s %14s %14s\n", "figure", "start", "fitted");
  const auto row = [](const char* name, double a, double b, bool fitted) {
    std::printf("%-18s %14.6g %14.6g%s\n", name, a, b, fitted ? "" : "  (held)");
  };
  row("coulomb_friction", start.coulomb_friction, r.params.coulomb_friction, true);
  row("viscous_friction", start.viscous_friction, r.params.viscous_friction, true);
  row("resistance", start.resistance, r.params.resistance, r.resistance_fitted);
  row("output_inertia", start.output_inertia, r.params.output_inertia, r.inertia_fitted);
  if (!r.resistance_note.empty()) std::printf("resistance: %s\n", r.resistance_note.c_str());
  if (!r.inertia_fitted) std::printf("output_inertia: held (no step response given)\n");
  const char* unit = curve.drive == fit::Drive::Duty ? "duty_pct" : "reference_rpm";
  std::printf("\nstatic curve: RMS residual %.3f rpm\n%14s %12s %12s %10s\n", r.curve_rms_rpm, unit, "measured",
              "model", "residual");
  for (std::size_t i = 0; i < curve.points.size(); ++i) {
    const auto& p = curve.points[i];
    std::printf("%14.2f %12.3f %12.3f %10.3f\n", p.command, p.output_rpm, p.output_rpm + r.curve_residuals[i],
                r.curve_residuals[i]);
  }
  if (record) {
    double worst = 0;
    for (double e : r.step_residuals) worst = std::max(worst, std::fabs(e));
    std::printf("\nstep response: RMS residual %.3f rpm, largest %.3f rpm over %zu samples\n", r.step_rms_rpm, worst,
                r.step_residuals.size());
  }

  std::ofstream out(out_path);
  out << "# Fitted by plant_fit to " << curve_path << (record ? " and " + step_path : std::string()) << ".\n"
      << board::format_motor_params(r.params);
  if (!out) {
    std::fprintf(stderr, "plant_fit: could not write %s\n", out_path.c_str());
    return 1;
  }
  std::printf("\nplant   %s\n", out_path.c_str());
  return 0;
}
