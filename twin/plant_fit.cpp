#include "plant_fit.h"

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <unsupported/Eigen/NonLinearOptimization>
#include <unsupported/Eigen/NumericalDiff>

#include "motor.h"
#include "static_curve.h"
#include "twin/core.h"
#include "twin/plant.h"

namespace twin_tool::fit {

namespace {

// A CSV table with a header row: the columns by name, the rows as numbers.
struct Table {
  std::vector<std::string> names;
  std::vector<std::vector<double>> rows;
  int column(const std::string& name) const {
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (names[i] == name) return static_cast<int>(i);
    }
    return -1;
  }
};

std::string trim(const std::string& s) {
  const auto a = s.find_first_not_of(" \t\r");
  if (a == std::string::npos) return {};
  return s.substr(a, s.find_last_not_of(" \t\r") - a + 1);
}

std::vector<std::string> split(const std::string& line) {
  std::vector<std::string> out;
  std::stringstream ss(line);
  std::string cell;
  while (std::getline(ss, cell, ',')) out.push_back(trim(cell));
  return out;
}

Table read_table(const std::string& text, std::string& error) {
  Table t;
  std::stringstream in(text);
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    const std::string l = trim(line);
    if (l.empty() || l[0] == '#') continue;
    const auto cells = split(l);
    if (t.names.empty()) {
      t.names = cells;
      continue;
    }
    if (cells.size() != t.names.size()) {
      error = "line " + std::to_string(number) + " has " + std::to_string(cells.size()) + " cells, the header " +
              std::to_string(t.names.size());
      return t;
    }
    std::vector<double> row;
    for (const std::string& c : cells) {
      char* end = nullptr;
      const double v = std::strtod(c.c_str(), &end);
      if (c.empty() || *end != '\0' || !std::isfinite(v)) {
        error = "line " + std::to_string(number) + ": '" + c + "' is not a number";
        return t;
      }
      row.push_back(v);
    }
    t.rows.push_back(std::move(row));
  }
  if (t.names.empty()) error = "no header line";
  return t;
}

void command(Drive drive, double value) {
  if (drive == Drive::Duty) {
    Motor_SetPWMDutyPercent(static_cast<float>(value));
  } else {
    Motor_SetOutputSpeedRPM(static_cast<float>(value));
  }
}

std::vector<double> model_curve(const Curve& curve) {
  std::vector<double> out;
  bring_up_drive();
  for (const CurvePoint& p : curve.points) {
    command(curve.drive, p.command);
    // A new compare value reaches the pin at the next PWM period.
    twin::advance_by(2 * twin::kMs);
    out.push_back(twin::plant::steady_output_speed_rpm());
  }
  return out;
}

double rms(const std::vector<double>& v) {
  double s = 0;
  for (double x : v) s += x * x;
  return v.empty() ? 0.0 : std::sqrt(s / static_cast<double>(v.size()));
}

// The residuals of a choice of figures, in the form Eigen's solvers take:
// x holds the logarithms of the fitted figures, so they stay positive and
// are scaled alike.
struct Residuals {
  using Scalar = double;
  enum { InputsAtCompileTime = Eigen::Dynamic, ValuesAtCompileTime = Eigen::Dynamic };
  using InputType = Eigen::VectorXd;
  using ValueType = Eigen::VectorXd;
  using JacobianType = Eigen::MatrixXd;

  board::MotorParams base;
  std::vector<double board::MotorParams::*> fields;
  const Curve* curve = nullptr;
  const StepRecord* step = nullptr;
  int m = 0;

  int inputs() const { return static_cast<int>(fields.size()); }
  int values() const { return m; }

  board::MotorParams params_of(const Eigen::VectorXd& x) const {
    board::MotorParams p = base;
    for (std::size_t i = 0; i < fields.size(); ++i) p.*fields[i] = std::exp(x[static_cast<Eigen::Index>(i)]);
    return p;
  }
  int operator()(const Eigen::VectorXd& x, Eigen::VectorXd& f) const {
    const board::MotorParams p = params_of(x);
    // Figures the model cannot run make the solver step back.
    if (!board::check_motor_params(p).empty()) return -1;
    twin::plant::set_params(p);
    std::vector<double> model;
    if (curve) {
      model = model_curve(*curve);
      for (std::size_t i = 0; i < model.size(); ++i) f[static_cast<Eigen::Index>(i)] = model[i] - curve->points[i].output_rpm;
    } else {
      model = model_step(*step);
      for (std::size_t i = 0; i < model.size(); ++i) f[static_cast<Eigen::Index>(i)] = model[i] - step->output_rpm[i];
    }
    return 0;
  }
};

// Least squares over `fields`; returns the solution and the relative
// standard errors of the fitted figures (from the Jacobian at the end).
Eigen::VectorXd solve(Residuals& r, Eigen::VectorXd& relative_error) {
  Eigen::VectorXd x(r.inputs());
  // A figure at 0 (no flywheel, no viscous friction) starts just above it.
  for (int i = 0; i < r.inputs(); ++i) x[i] = std::log(std::max(r.base.*r.fields[static_cast<std::size_t>(i)], 1e-12));
  Eigen::NumericalDiff<Residuals, Eigen::Central> diff(r);
  Eigen::LevenbergMarquardt<Eigen::NumericalDiff<Residuals, Eigen::Central>> lm(diff);
  lm.parameters.maxfev = 400;
  lm.parameters.xtol = 1e-10;
  lm.parameters.ftol = 1e-12;
  lm.minimize(x);
  Eigen::VectorXd f(r.values());
  Eigen::MatrixXd jac(r.values(), r.inputs());
  relative_error = Eigen::VectorXd::Constant(r.inputs(), INFINITY);
  if (r(x, f) == 0 && r.values() > r.inputs()) {
    diff.df(x, jac);
    const double sigma2 = f.squaredNorm() / (r.values() - r.inputs());
    const Eigen::MatrixXd jtj = jac.transpose() * jac;
    Eigen::FullPivLU<Eigen::MatrixXd> lu(jtj);
    if (lu.isInvertible()) {
      const Eigen::MatrixXd cov = lu.inverse() * sigma2;
      for (int i = 0; i < r.inputs(); ++i) relative_error[i] = std::sqrt(std::max(cov(i, i), 0.0));
    }
  }
  return x;
}

}  // namespace

Curve parse_curve_csv(const std::string& text, std::string& error) {
  Curve c;
  error.clear();
  const Table t = read_table(text, error);
  if (!error.empty()) return c;
  int cmd = t.column("duty_pct");
  if (cmd < 0) {
    cmd = t.column("reference_rpm");
    c.drive = Drive::Reference;
  }
  const int out = t.column("output_rpm");
  if (cmd < 0 || out < 0) {
    error = "the header should name duty_pct or reference_rpm, and output_rpm";
    return c;
  }
  for (const auto& row : t.rows) {
    c.points.push_back({row[static_cast<std::size_t>(cmd)], row[static_cast<std::size_t>(out)]});
  }
  if (c.points.size() < 4) error = "a curve needs at least 4 points";
  return c;
}

StepRecord parse_step_csv(const std::string& text, Drive drive, double command, std::string& error) {
  StepRecord s;
  s.drive = drive;
  s.command = command;
  error.clear();
  const Table t = read_table(text, error);
  if (!error.empty()) return s;
  const int time = t.column("time_s");
  const int out = t.column("output_rpm");
  if (time < 0 || out < 0) {
    error = "the header should name time_s and output_rpm";
    return s;
  }
  for (const auto& row : t.rows) {
    const double at = row[static_cast<std::size_t>(time)];
    if (at < 0 || at > 60 || (!s.time_s.empty() && at < s.time_s.back())) {
      error = "the times should rise from 0 and stay within 60 s";
      return s;
    }
    s.time_s.push_back(at);
    s.output_rpm.push_back(row[static_cast<std::size_t>(out)]);
  }
  if (s.time_s.size() < 3) error = "a step response needs at least 3 samples";
  return s;
}

double model_static_speed(Drive drive, double value) {
  Curve c;
  c.drive = drive;
  c.points.push_back({value, 0.0});
  return model_curve(c).front();
}

std::vector<double> model_step(const StepRecord& record) {
  bring_up_drive();
  const twin::Time t0 = twin::now();
  command(record.drive, record.command);
  std::vector<double> out;
  for (double t : record.time_s) {
    twin::advance_to(t0 + static_cast<twin::Time>(t * 1e9 + 0.5));
    out.push_back(twin::plant::output_speed_rpm());
  }
  return out;
}

Result fit_plant(const Curve& curve, const StepRecord* step, const board::MotorParams& start) {
  Result result;
  Residuals r;
  r.base = start;
  r.curve = &curve;
  r.m = static_cast<int>(curve.points.size());
  r.fields = {&board::MotorParams::coulomb_friction, &board::MotorParams::viscous_friction,
              &board::MotorParams::resistance};
  Eigen::VectorXd error;
  Eigen::VectorXd x = solve(r, error);
  if (error[2] <= 0.1) {
    result.resistance_fitted = true;
  } else {
    char note[160];
    std::snprintf(note, sizeof note,
                  "the curve pins the resistance down only to %.0f %%; held at the starting figure",
                  100.0 * error[2]);
    result.resistance_note = note;
    r.fields.pop_back();
    x = solve(r, error);
  }
  board::MotorParams p = r.params_of(x);
  twin::plant::set_params(p);
  const std::vector<double> model = model_curve(curve);
  for (std::size_t i = 0; i < model.size(); ++i) result.curve_residuals.push_back(model[i] - curve.points[i].output_rpm);
  result.curve_rms_rpm = rms(result.curve_residuals);

  if (step) {
    Residuals s;
    s.base = p;
    s.step = step;
    s.m = static_cast<int>(step->time_s.size());
    s.fields = {&board::MotorParams::output_inertia};
    Eigen::VectorXd step_error;
    p = s.params_of(solve(s, step_error));
    result.inertia_fitted = true;
    twin::plant::set_params(p);
    const std::vector<double> m = model_step(*step);
    for (std::size_t i = 0; i < m.size(); ++i) result.step_residuals.push_back(m[i] - step->output_rpm[i]);
    result.step_rms_rpm = rms(result.step_residuals);
  }
  result.params = p;
  return result;
}

}  // namespace twin_tool::fit
