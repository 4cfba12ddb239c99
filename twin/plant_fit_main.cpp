// plant_fit: fits the twin's motor to a real board's static curve and, if
// given, a step from rest and a coast-down, writes the plant file, and
// predicts with the fitted figures what the labs will show.
#include <CLI/CLI.hpp>
#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>

#include "board/motor_params.h"
#include "options.h"
#include "plant_file.h"
#include "plant_fit.h"
#include "plant_predict.h"
#include "twin/plant.h"

namespace {

using namespace twin_tool;

// Reads the whole file in binary mode, so line ends reach the parsers as they stand. Returns false
// if the file cannot be opened. An empty file still counts as read and gives an empty `text`:
// copying nothing sets the failbit of the string stream, not of `in`.
bool read_text(const std::string& path, std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream ss;
  ss << in.rdbuf();
  text = ss.str();
  return !in.bad();
}

// Gives the status for a command line or input file that cannot be used: main returns 2 for these
// and 1 when the fit, the writing of the plant file or the prediction fails.
int refuse(const std::string& what) {
  std::fprintf(stderr, "plant_fit: %s\n", what.c_str());
  return 2;
}

// A value with as many digits as its standard error allows, and the error
// in percent.
std::string with_error(double value, double sigma) {
  char text[96];
  // A NaN sigma means the data could not fix the figure, so the value is shown without an error.
  if (!std::isfinite(sigma)) {
    std::snprintf(text, sizeof text, "%.3g (not told by the data)", value);
  } else {
    const double relative = value != 0 ? sigma / std::fabs(value) : INFINITY;
    // The digits follow the decade of the relative error. For 5.1234 with sigma 0.15 the relative
    // error is 0.029, its log10 is about -1.5, the floor is -2, and 1 + 2 gives 3 digits: "5.12 +-
    // 2.9 %". The lower bound of 1e-9 keeps a zero sigma out of the logarithm; the clamp then
    // gives 6 digits. An error above the value itself still leaves 1 digit.
    const int digits = std::clamp(1 - static_cast<int>(std::floor(std::log10(std::max(relative, 1e-9)))), 1, 6);
    std::snprintf(text, sizeof text, "%.*g +- %.2g %%", digits, value, 100.0 * relative);
  }
  return text;
}

// The errors start as NaN and stay so unless predict_with_spread gets through every direction, so
// a printed "nan" means the spread is unknown, not zero. Whether there is a prediction at all is
// told by `at.problem`.
struct Spread {
  LabPrediction at;
  double ku = NAN, tu_s = NAN, step_rpm = NAN;  // standard errors
};

// The predictions at the fitted figures, and their spread from re-running
// with the figures moved by one standard error along each independent
// direction of the fit's covariance.
Spread predict_with_spread(const fit::Result& r, const LabTools& tools) {
  Spread s;
  s.at = predict_lab(r.params, tools);
  const auto n = static_cast<Eigen::Index>(r.fitted.size());
  // With no fitted figure there is no covariance to spread over, so the central prediction goes
  // back with NaN errors.
  if (!s.at.problem.empty() || n == 0) return s;
  // The covariance is stored row-major while MatrixXd is column-major; the map reads it correctly
  // only because a covariance is symmetric.
  const Eigen::Map<const Eigen::MatrixXd> cov(r.log_covariance.data(), n, n);
  if (!cov.allFinite()) return s;
  // The figures' errors are correlated, so moving one figure at a time would miscount the spread.
  // The eigenvectors are uncorrelated directions, and their contributions can be added as squares.
  Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> eig(cov);
  double ku = 0, tu = 0, step = 0;
  for (Eigen::Index k = 0; k < n; ++k) {
    const double lambda = eig.eigenvalues()[k];
    // Rounding can leave an eigenvalue at zero or slightly below; such a direction has no spread
    // and its square root would be useless. The negated test also skips NaN.
    if (!(lambda > 0)) continue;
    // The square root of the eigenvalue is the standard deviation along its unit eigenvector, so
    // `d` is a shift of one standard error. It is in logarithms of the figures, in the order of
    // `r.fitted`, as fit::shifted expects.
    const Eigen::VectorXd d = std::sqrt(lambda) * eig.eigenvectors().col(k);
    const std::vector<double> plus(d.data(), d.data() + n);
    std::vector<double> minus(plus);
    for (double& x : minus) x = -x;
    const LabPrediction a = predict_lab(fit::shifted(r, plus), tools);
    const LabPrediction b = predict_lab(fit::shifted(r, minus), tools);
    // A sum that lacks a direction would understate the spread, so one failed run gives up all
    // three errors and keeps the central prediction.
    if (!a.problem.empty() || !b.problem.empty()) return s;
    // Half the difference between the two runs is the change for one standard error, and 0.25 is
    // that half squared. Runs giving Ku 2.1 and 1.9 add 0.25 * 0.04 = 0.01, an error of 0.1 if no
    // other direction adds to it.
    ku += 0.25 * (a.ku - b.ku) * (a.ku - b.ku);
    tu += 0.25 * (a.tu_s - b.tu_s) * (a.tu_s - b.tu_s);
    step += 0.25 * (a.step_rpm - b.step_rpm) * (a.step_rpm - b.step_rpm);
  }
  s.ku = std::sqrt(ku);
  s.tu_s = std::sqrt(tu);
  s.step_rpm = std::sqrt(step);
  return s;
}

// Expects one residual per sample, in the record's order, since the index runs over the residuals
// and reads the record with it.
void print_residuals(const char* what, const fit::Record& rec, const std::vector<double>& residuals, double rms,
                     double change_s) {
  double worst = 0;
  for (double e : residuals) worst = std::max(worst, std::fabs(e));
  std::printf("%s: RMS residual %.3f rpm, largest %.3f rpm over %zu samples; the command changed at %.3f s\n", what,
              rms, worst, residuals.size(), change_s);
  std::printf("%10s %12s %12s %10s\n", "time_s", "measured", "model", "residual");
  for (std::size_t i = 0; i < residuals.size(); ++i) {
    // A residual is model minus measured, so adding it to the measured speed gives back the
    // model's speed without running the model again.
    std::printf("%10.3f %12.3f %12.3f %10.3f\n", rec.time_s[i], rec.output_rpm[i], rec.output_rpm[i] + residuals[i],
                residuals[i]);
  }
}

}  // namespace

// Whatever the user supplied is checked before the fit starts. The order after that matters too:
// the holds change the starting figures, the fit starts from them, and the plant file is written
// before the predictions are run.
int main(int argc, char** argv) {
  CLI::App app{
      "Fits the twin's motor to what a board shows (static curve; optionally a step from rest and a coast-down, as "
      "the firmware measured them), writes a plant file and predicts the labs' figures with it."};
  app.name("plant_fit");
  std::string curve_path, step_path, coast_path, out_path;
  std::optional<double> step_duty, step_reference, coast_duty, coast_reference;
  std::vector<std::string> holds;
  bool no_predict = false;
  PlantOptions plant;
  app.add_option("--curve", curve_path, "static curve: CSV with duty_pct or reference_rpm, and output_rpm")
      ->type_name("FILE.csv")
      ->required();
  app.add_option("--step", step_path, "the firmware's speed samples through a step from rest: CSV with time_s and output_rpm")
      ->type_name("FILE.csv");
  auto* sd = app.add_option("--step-duty", step_duty, "the step's duty in percent")->check(CLI::Range(-100.0, 100.0));
  auto* sr = app.add_option("--step-reference", step_reference, "the step's open-loop reference in rpm")
                 ->check(CLI::Range(-1000.0, 1000.0));
  // With the two exclusive, the choice between duty and reference further down cannot be
  // ambiguous; the same goes for the coast-down.
  sd->excludes(sr);
  app.add_option("--coast", coast_path,
                 "the firmware's speed samples as the command goes to 0 from a steady speed: CSV with time_s and "
                 "output_rpm")
      ->type_name("FILE.csv");
  auto* cd = app.add_option("--coast-duty", coast_duty, "the duty held before the coast-down, percent")
                 ->check(CLI::Range(-100.0, 100.0));
  auto* cr = app.add_option("--coast-reference", coast_reference, "the reference held before the coast-down, rpm")
                 ->check(CLI::Range(-1000.0, 1000.0));
  cd->excludes(cr);
  app.add_option("--hold", holds,
                 "hold a figure at its starting value (NAME) or at a measured one (NAME=VALUE UNIT, as "
                 "resistance=5.2ohm); repeatable")
      ->type_name("NAME[=VALUE]");
  app.add_flag("--no-predict", no_predict, "do not run the labs' experiments on the fitted twin");
  app.add_option("--out", out_path, "the fitted plant file to write")->type_name("FILE.toml")->required();
  add_plant_options(app, plant);
  try {
    app.parse(argc, argv);
    // A record holds only times and speeds, so the command behind it has to come from the options.
    if (!step_path.empty() && !step_duty && !step_reference) {
      throw CLI::ValidationError("--step needs --step-duty or --step-reference");
    }
    if (!coast_path.empty() && !coast_duty && !coast_reference) {
      throw CLI::ValidationError("--coast needs --coast-duty or --coast-reference");
    }
    // Checked inside the try block and ahead of the fit, so an unsuitable output name is reported
    // like any other option error and no fit is run for nothing.
    const std::string problem = check_output(out_path, {".toml"}, ".toml");
    if (!problem.empty()) throw CLI::ValidationError("--out: " + problem);
  } catch (const CLI::ParseError& e) {
    // CLI11 also throws for --help, with exit code 0; app.exit then prints the help. Real errors
    // return 2 instead of CLI11's own codes.
    if (e.get_exit_code() == 0) return app.exit(e);
    std::cerr << "plant_fit: " << e.what() << "\nRun with --help for the options.\n";
    return 2;
  }
  if (const auto status = apply_plant_options("plant_fit", plant)) return *status;

  // Read after the plant options are applied, so that the fit starts from the figures they put in
  // force.
  board::MotorParams start = twin::plant::params();
  fit::Input input;
  for (const std::string& h : holds) {
    std::string name;
    // A hold with a value also writes it into `start`, so "resistance=5.2ohm" both sets and holds
    // the figure, while a bare name holds what is already there.
    const std::string problem = fit::parse_hold(h, start, name);
    if (!problem.empty()) return refuse("--hold " + problem);
    input.held.push_back(name);
  }
  // Checked once after all the holds, because it is the combined set of figures that has to run.
  if (const std::string problem = board::check_motor_params(start); !problem.empty()) {
    return refuse("--hold: the figures cannot run: " + problem);
  }
  twin::plant::set_params(start);

  std::string text, error;
  if (!read_text(curve_path, text)) return refuse("cannot read " + curve_path);
  input.curve = fit::parse_curve_csv(text, error);
  if (!error.empty()) return refuse(curve_path + ": " + error);
  if (!step_path.empty()) {
    if (!read_text(step_path, text)) return refuse("cannot read " + step_path);
    const fit::Drive drive = step_duty ? fit::Drive::Duty : fit::Drive::Reference;
    // A step always starts from 0: --step-duty 60 becomes a Duty record from 0 to 60. The
    // coast-down below is the reverse, with --coast-reference 100 giving a Reference record from
    // 100 to 0.
    input.step = fit::parse_record_csv(text, drive, 0.0, step_duty ? *step_duty : *step_reference, error);
    if (!error.empty()) return refuse(step_path + ": " + error);
  }
  if (!coast_path.empty()) {
    if (!read_text(coast_path, text)) return refuse("cannot read " + coast_path);
    const fit::Drive drive = coast_duty ? fit::Drive::Duty : fit::Drive::Reference;
    input.coast = fit::parse_record_csv(text, drive, coast_duty ? *coast_duty : *coast_reference, 0.0, error);
    if (!error.empty()) return refuse(coast_path + ": " + error);
  }

  const fit::Result r = fit::fit_plant(input, start);
  if (!r.problem.empty()) {
    std::fprintf(stderr, "plant_fit: %s\n", r.problem.c_str());
    return 1;
  }

  std::printf("%-18s %14s   %s\n", "figure", "start", "fitted (+- one standard error)");
  for (const char* name : {"supply_voltage", "no_load_speed_rpm", "gear_ratio", "resistance", "inductance",
                           "rotor_inertia", "output_inertia", "viscous_friction", "coulomb_friction"}) {
    const auto it = std::find(r.fitted.begin(), r.fitted.end(), name);
    const double sv = fit::figure(start, name), fv = fit::figure(r.params, name);
    if (it != r.fitted.end()) {
      // `estimates` runs parallel to `fitted`, so the position of the name found there is also the
      // index of its standard error.
      const auto i = static_cast<std::size_t>(it - r.fitted.begin());
      std::printf("%-18s %14.6g   %s\n", name, sv, with_error(fv, r.estimates[i].sigma).c_str());
    } else {
      std::printf("%-18s %14.6g   %.6g (held)\n", name, sv, fv);
    }
  }
  // The advice to measure the resistance is left out once a --hold names it, with or without a
  // value.
  std::printf(
      "\nNo speed record can tell the resistance: R and L scaled by k with the friction and the inertia scaled by "
      "1/k\ngive the same speeds. The fitted figures are the equivalent set for %.4g ohm%s.\nWhat the data fix:\n",
      r.params.resistance,
      std::find(input.held.begin(), input.held.end(), "resistance") != input.held.end()
          ? ""
          : "\n(measure the motor's own with an ohmmeter and pass --hold resistance=VALUE ohm)");
  const fit::Identified& id = r.identified;
  std::printf("  motor constant Ke = Kt             %s V s/rad\n", with_error(id.motor_constant.value, id.motor_constant.sigma).c_str());
  std::printf("  electrical time constant L/R       %s s\n", with_error(id.tau_e_s.value, id.tau_e_s.sigma).c_str());
  std::printf("  dry friction as volts R Tc/Ke      %s V\n", with_error(id.coulomb_volts.value, id.coulomb_volts.sigma).c_str());
  std::printf("  viscous share R b/Ke^2             %s\n", with_error(id.viscous_ratio.value, id.viscous_ratio.sigma).c_str());
  if (input.step || input.coast) {
    std::printf("  mechanical time constant J R/Ke^2  %s s\n", with_error(id.tau_m_s.value, id.tau_m_s.sigma).c_str());
  } else {
    std::printf("  (no step or coast-down given: the inertia is held)\n");
  }

  const char* unit = input.curve.drive == fit::Drive::Duty ? "duty_pct" : "reference_rpm";
  std::printf("\nstatic curve: RMS residual %.3f rpm\n%14s %12s %12s %10s\n", r.curve_rms_rpm, unit, "measured",
              "model", "residual");
  for (std::size_t i = 0; i < input.curve.points.size(); ++i) {
    const auto& p = input.curve.points[i];
    std::printf("%14.2f %12.3f %12.3f %10.3f\n", p.command, p.output_rpm, p.output_rpm + r.curve_residuals[i],
                r.curve_residuals[i]);
  }
  if (input.step) {
    std::printf("\n");
    print_residuals("step", *input.step, r.step_residuals, r.step_rms_rpm, r.step_change_s);
  }
  if (input.coast) {
    std::printf("\n");
    print_residuals("coast-down", *input.coast, r.coast_residuals, r.coast_rms_rpm, r.coast_change_s);
  }

  std::ofstream out(out_path);
  // The first line is a TOML comment naming the measurements used, so the figures can be traced to
  // their records.
  out << "# Fitted by plant_fit to " << curve_path << (input.step ? " and " + step_path : std::string())
      << (input.coast ? " and " + coast_path : std::string()) << ".\n"
      << board::format_motor_params(r.params);
  if (!out) {
    std::fprintf(stderr, "plant_fit: could not write %s\n", out_path.c_str());
    return 1;
  }
  out.close();
  std::printf("\nplant   %s\n", out_path.c_str());

  if (!no_predict) {
    // The plant file is already written here, so a failed prediction returns 1 but leaves the
    // fitted figures on disk.
    const Spread s = predict_with_spread(r, lab_tools_beside_self());
    if (!s.at.problem.empty()) {
      std::fprintf(stderr, "plant_fit: no prediction: %s\n", s.at.problem.c_str());
      return 1;
    }
    std::printf("\nThe fitted twin predicts (+- from re-running at one standard error of the figures):\n");
    // As the search reads Ku in steps of 0.01, a small shift of the figures may give the same Ku
    // both ways and add nothing to its error.
    std::printf("  ultimate gain Ku  %.3f +- %.3f (the search reads it to 0.01)\n", s.at.ku, s.ku);
    std::printf("  period Tu         %.3f +- %.3f s\n", s.at.tu_s, s.tu_s);
    std::printf("  motor_pcontrol 100 rpm step: steady output %.2f +- %.2f rpm\n", s.at.step_rpm, s.step_rpm);
  }
  return 0;
}
