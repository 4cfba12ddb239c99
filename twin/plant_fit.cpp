#include "plant_fit.h"

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <unsupported/Eigen/NonLinearOptimization>

#include "motor.h"
#include "static_curve.h"
#include "twin/core.h"
#include "twin/plant.h"
#include "twin/tim.h"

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

// Where the model settles at each of the curve's commands.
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

twin::Time to_time(double s) { return static_cast<twin::Time>(std::llround(s * 1e9)); }

// Every figure of a plant file by name.
struct Figure {
  const char* name;
  double board::MotorParams::*field;
};
constexpr Figure kFigures[] = {
    {"no_load_speed_rpm", &board::MotorParams::no_load_speed_rpm},
    {"inductance", &board::MotorParams::inductance},
    {"coulomb_friction", &board::MotorParams::coulomb_friction},
    {"viscous_friction", &board::MotorParams::viscous_friction},
    {"output_inertia", &board::MotorParams::output_inertia},
    {"resistance", &board::MotorParams::resistance},
    {"supply_voltage", &board::MotorParams::supply_voltage},
    {"gear_ratio", &board::MotorParams::gear_ratio},
    {"rotor_inertia", &board::MotorParams::rotor_inertia},
};

double board::MotorParams::*field_of(const std::string& name) {
  for (const Figure& f : kFigures) {
    if (name == f.name) return f.field;
  }
  return nullptr;
}

// Long enough for the motor to settle at any duty from rest: the slowest
// mechanical time constant, at low duty, is a few hundred milliseconds.
constexpr double kSettle_s = 3.0;
// How much of the settled run before a change is simulated: more than the
// window a change can fall in.
constexpr double kLead_s = 0.25;
// The model's angle is read at this spacing and interpolated between.
constexpr double kGrid_s = 0.5e-3;

// Where a record's change of command can lie: within two sample periods
// before the first sample that has clearly left the first one's level (one
// period for the window that holds the change, one for a start that the
// encoder's counts only show a sample later).
// How far the solver may take a change moment, in sample periods from its
// window's start.
constexpr double kLowest = -1.0, kHighest = 3.0;

struct Window {
  double lo = 0, hi = 0;
  // The solver works with the moment in sample periods from the window's
  // start, on the scale of the figures' logarithms.
  double at(double u) const { return lo + u * (hi - lo) / 2.0; }
  double u_of(double t) const { return 2.0 * (t - lo) / (hi - lo); }
};

Window change_window(const Record& r, double period) {
  const double y0 = r.output_rpm.front();
  double range = 0;
  for (double y : r.output_rpm) range = std::max(range, std::fabs(y - y0));
  const double threshold = std::max(0.5, 0.05 * range);
  std::size_t f = 0;
  while (f + 1 < r.output_rpm.size() && std::fabs(r.output_rpm[f] - y0) <= threshold) ++f;
  return {r.time_s[f] - 2.0 * period, r.time_s[f]};
}

// The fit's unknowns: the logarithms of the fitted figures (so they stay
// positive and are scaled alike), then for each record the moment of its
// change through its window.
struct Residuals {
  using Scalar = double;
  enum { InputsAtCompileTime = Eigen::Dynamic, ValuesAtCompileTime = Eigen::Dynamic };
  using InputType = Eigen::VectorXd;
  using ValueType = Eigen::VectorXd;
  using JacobianType = Eigen::MatrixXd;

  board::MotorParams base;
  std::vector<double board::MotorParams::*> fields;
  const Curve* curve = nullptr;
  std::vector<const Record*> records;
  std::vector<Window> windows;

  int inputs() const { return static_cast<int>(fields.size() + records.size()); }
  int values() const {
    std::size_t m = curve ? curve->points.size() : 0;
    for (const Record* r : records) m += r->time_s.size();
    return static_cast<int>(m);
  }

  board::MotorParams params_of(const Eigen::VectorXd& x) const {
    board::MotorParams p = base;
    for (std::size_t i = 0; i < fields.size(); ++i) p.*fields[i] = std::exp(x[static_cast<Eigen::Index>(i)]);
    return p;
  }
  double change_of(const Eigen::VectorXd& x, std::size_t record) const {
    // Kept within a period of the window, where the model still has the
    // record's span.
    const double u = std::clamp(x[static_cast<Eigen::Index>(fields.size() + record)], kLowest, kHighest);
    return windows[record].at(u);
  }
  int operator()(const Eigen::VectorXd& x, Eigen::VectorXd& f) const {
    const board::MotorParams p = params_of(x);
    // Figures the model cannot run (friction beyond what the no-load speed
    // allows) count as far off, so the solver steps back from them.
    if (!board::check_motor_params(p).empty()) {
      f.setConstant(1e4);
      return 0;
    }
    twin::plant::set_params(p);
    Eigen::Index k = 0;
    if (curve) {
      const std::vector<double> m = model_curve(*curve);
      for (std::size_t j = 0; j < m.size(); ++j) f[k++] = m[j] - curve->points[j].output_rpm;
    }
    for (std::size_t i = 0; i < records.size(); ++i) {
      const std::vector<double> m =
          model_record(*records[i], change_of(x, i), windows[i].at(kLowest), windows[i].at(kHighest));
      for (std::size_t j = 0; j < m.size(); ++j) f[k++] = m[j] - records[i]->output_rpm[j];
    }
    return 0;
  }
  // Forward differences with a step far above the simulation's rounding:
  // the records' model is piecewise linear on its 0.5 ms grid, and too
  // short a step reads that grid rather than the slope.
  int df(const Eigen::VectorXd& x, Eigen::MatrixXd& jac) const {
    constexpr double kStep = 1e-3;
    Eigen::VectorXd f0(values()), f1(values());
    (*this)(x, f0);
    for (Eigen::Index j = 0; j < x.size(); ++j) {
      Eigen::VectorXd xp = x;
      xp[j] += kStep;
      (*this)(xp, f1);
      jac.col(j) = (f1 - f0) / kStep;
    }
    return 0;
  }
};

struct Solution {
  Eigen::VectorXd x;
  Eigen::MatrixXd covariance;  // NaN where the data do not tell
};

// Least squares from x; the covariance from the Jacobian at the end and the
// residuals' own scatter.
Solution solve(const Residuals& r, Eigen::VectorXd x) {
  if (r.inputs() == 0) return {x, Eigen::MatrixXd(0, 0)};
  Eigen::LevenbergMarquardt<Residuals> lm(const_cast<Residuals&>(r));
  lm.parameters.maxfev = 200;
  lm.parameters.factor = 1.0;
  lm.parameters.xtol = 1e-8;
  lm.parameters.ftol = 1e-10;
  lm.minimize(x);
  Solution s;
  s.x = x;
  const int n = r.inputs();
  s.covariance = Eigen::MatrixXd::Constant(n, n, NAN);
  Eigen::VectorXd f(r.values());
  Eigen::MatrixXd jac(r.values(), n);
  if (r.values() > n) {
    r(x, f);
    r.df(x, jac);
    const double sigma2 = f.squaredNorm() / (r.values() - n);
    Eigen::FullPivLU<Eigen::MatrixXd> lu(jac.transpose() * jac);
    if (lu.isInvertible()) s.covariance = lu.inverse() * sigma2;
  }
  return s;
}

// The record's change moment that fits best with the figures in force,
// looked for on a grid over its window: a start for the solver.
double best_change(const Record& r, const Window& w) {
  double best = w.lo, best_cost = INFINITY;
  for (int i = 0; i <= 10; ++i) {
    const double c = w.lo + (w.hi - w.lo) * i / 10.0;
    const std::vector<double> m = model_record(r, c, w.at(kLowest), w.at(kHighest));
    double cost = 0;
    for (std::size_t j = 0; j < m.size(); ++j) cost += (m[j] - r.output_rpm[j]) * (m[j] - r.output_rpm[j]);
    if (cost < best_cost) {
      best_cost = cost;
      best = c;
    }
  }
  return best;
}

Identified identify(const board::MotorParams& p) {
  Identified id;
  const double ke = p.motor_constant();
  id.motor_constant.value = ke;
  id.tau_e_s.value = p.inductance / p.resistance;
  id.coulomb_volts.value = p.resistance * p.coulomb_friction / ke;
  id.viscous_ratio.value = p.resistance * p.viscous_friction / (ke * ke);
  id.tau_m_s.value = p.inertia() * p.resistance / (ke * ke);
  return id;
}

std::vector<Estimate*> members(Identified& id) {
  return {&id.motor_constant, &id.tau_e_s, &id.coulomb_volts, &id.viscous_ratio, &id.tau_m_s};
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

Record parse_record_csv(const std::string& text, Drive drive, double from, double to, std::string& error) {
  Record s;
  s.drive = drive;
  s.from = from;
  s.to = to;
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
    if (!s.time_s.empty() && (at <= s.time_s.back() || at - s.time_s.front() > 60)) {
      error = "the times should rise and span at most 60 s";
      return s;
    }
    s.time_s.push_back(at);
    s.output_rpm.push_back(row[static_cast<std::size_t>(out)]);
  }
  if (s.time_s.size() < 3) error = "a record needs at least 3 samples";
  return s;
}

double sample_period_s() {
  static const double period = [] {
    bring_up_drive();
    return static_cast<double>(twin::tim::update_period(10)) / 1e9;
  }();
  return period;
}

double model_static_speed(Drive drive, double value) {
  Curve c;
  c.drive = drive;
  c.points.push_back({value, 0.0});
  return model_curve(c).front();
}

std::vector<double> model_record(const Record& record, double change_s) {
  return model_record(record, change_s, change_s, change_s);
}

std::vector<double> model_record(const Record& record, double change_s, double earliest_s, double latest_s) {
  const double period = sample_period_s();
  change_s = std::clamp(change_s, earliest_s, latest_s);
  // The motor's angle on a clock that starts at the change, from the
  // earliest window start to the last sample for any change between the
  // two bounds: so the simulated run, its PWM periods and steps are the
  // same whatever the change, and the samples move smoothly with it.
  // Before the change the motor is settled, so only the last part of that
  // is run and earlier angles go on at its mean speed.
  const double first = std::max(std::min(record.time_s.front() - period - latest_s, 0.0), -kLead_s);
  const double last = record.time_s.back() - earliest_s;
  bring_up_drive();
  // Only the shaft's angle is read here: the encoder and sample interrupts
  // would only cost time.
  for (const IRQn_Type irq : {EXTI2_IRQn, EXTI9_5_IRQn, TIM1_UP_TIM10_IRQn}) twin::nvic::disable(irq);
  command(record.drive, record.from);
  if (record.from != 0) twin::advance_by(to_time(kSettle_s));
  const twin::Time start = twin::now();
  const auto n = static_cast<std::size_t>(std::ceil((last - first) / kGrid_s)) + 2;
  std::vector<double> angle(n);
  bool changed = false;
  for (std::size_t j = 0; j < n; ++j) {
    const double tau = first + kGrid_s * static_cast<double>(j);
    if (!changed && tau >= 0) {
      twin::advance_to(start + to_time(-first));
      command(record.drive, record.to);
      changed = true;
    }
    twin::advance_to(start + to_time(tau - first));
    angle[j] = twin::plant::motor_angle();
  }
  const auto j0 = static_cast<std::size_t>(std::lround(-first / kGrid_s));
  const double settled = first < 0 ? (angle[j0] - angle[0]) / -first : 0.0;
  const auto at = [&](double tau) {
    if (tau < first) return angle[0] + settled * (tau - first);
    const double u = std::min((tau - first) / kGrid_s, static_cast<double>(n - 1));
    const auto j = std::min(static_cast<std::size_t>(u), n - 2);
    return angle[j] + (angle[j + 1] - angle[j]) * (u - static_cast<double>(j));
  };
  const double to_rpm = 60.0 / (2.0 * board::motor_params::kPi) / twin::plant::params().gear_ratio / period;
  std::vector<double> out;
  for (double t : record.time_s) out.push_back((at(t - change_s) - at(t - period - change_s)) * to_rpm);
  return out;
}

double figure(const board::MotorParams& params, const std::string& name) {
  const auto field = field_of(name);
  return field ? params.*field : NAN;
}

std::string parse_hold(const std::string& text, board::MotorParams& params, std::string& name) {
  const auto eq = text.find('=');
  name = trim(text.substr(0, eq));
  const auto field = field_of(name);
  if (!field) return "'" + name + "' is no figure of a plant file";
  if (eq == std::string::npos) return {};
  // The plant file's own reader checks the unit and the range.
  const std::string value = trim(text.substr(eq + 1));
  char* end = nullptr;
  std::strtod(value.c_str(), &end);
  const std::string number = value.substr(0, static_cast<std::size_t>(end - value.c_str()));
  const std::string unit = trim(std::string(end));
  const std::string line =
      name + " = " + (unit.empty() ? number : "\"" + number + " " + unit + "\"") + "\n";
  const board::MotorParamsResult r = board::parse_motor_params(line);
  if (!r.params) return name + ": " + r.error;
  params.*field = (*r.params).*field;
  return {};
}

board::MotorParams shifted(const Result& result, const std::vector<double>& delta) {
  board::MotorParams p = result.params;
  for (std::size_t i = 0; i < result.fitted.size() && i < delta.size(); ++i) {
    p.*field_of(result.fitted[i]) *= std::exp(delta[i]);
  }
  return p;
}

Result fit_plant(const Input& input, const board::MotorParams& start) {
  Result result;
  const auto held = [&](const char* name) {
    return std::find(input.held.begin(), input.held.end(), name) != input.held.end();
  };
  std::vector<const Record*> records;
  if (input.step) records.push_back(&*input.step);
  if (input.coast) records.push_back(&*input.coast);
  const bool inertia = !records.empty() && !held("output_inertia");

  // First the curve alone, for the figures it can tell; it gives the
  // records' fit a start near the answer.
  Residuals r;
  r.base = start;
  r.curve = &input.curve;
  for (const char* name : kFittable) {
    if (held(name) || std::string(name) == "output_inertia") continue;
    r.fields.push_back(field_of(name));
    result.fitted.push_back(name);
  }
  const auto start_x = [](const Residuals& res) {
    // A figure at 0 (no flywheel, no viscous friction) starts just above it.
    Eigen::VectorXd x(res.inputs());
    for (std::size_t i = 0; i < res.fields.size(); ++i) {
      x[static_cast<Eigen::Index>(i)] = std::log(std::max(res.base.*res.fields[i], 1e-12));
    }
    return x;
  };
  Solution s = solve(r, start_x(r));

  if (!records.empty()) {
    r.base = r.params_of(s.x);
    twin::plant::set_params(r.base);
    if (inertia) {
      r.fields.push_back(&board::MotorParams::output_inertia);
      result.fitted.push_back("output_inertia");
    }
    r.records = records;
    const double period = sample_period_s();
    Eigen::VectorXd x = start_x(r);
    for (std::size_t i = 0; i < records.size(); ++i) {
      r.windows.push_back(change_window(*records[i], period));
      x[static_cast<Eigen::Index>(r.fields.size() + i)] =
          r.windows[i].u_of(best_change(*records[i], r.windows[i]));
    }
    s = solve(r, x);
  }

  const board::MotorParams p = r.params_of(s.x);
  if (!board::check_motor_params(p).empty()) {
    result.problem = "the solver ended with figures the model cannot run: " + board::check_motor_params(p);
    result.params = start;
    return result;
  }
  result.params = p;
  twin::plant::set_params(p);

  const auto nf = static_cast<Eigen::Index>(r.fields.size());
  const Eigen::MatrixXd cov = s.covariance.topLeftCorner(nf, nf);
  result.log_covariance.assign(cov.data(), cov.data() + cov.size());  // symmetric: order does not matter
  for (Eigen::Index i = 0; i < nf; ++i) {
    result.estimates.push_back({p.*r.fields[static_cast<std::size_t>(i)],
                                p.*r.fields[static_cast<std::size_t>(i)] * std::sqrt(cov(i, i))});
  }
  // The combinations' errors through their derivatives by the logarithms.
  result.identified = identify(p);
  {
    const auto values = [](Identified id) {
      std::vector<double> v;
      for (const Estimate* e : members(id)) v.push_back(e->value);
      return v;
    };
    const std::vector<double> v0 = values(result.identified);
    Eigen::MatrixXd g(static_cast<Eigen::Index>(v0.size()), nf);
    for (Eigen::Index j = 0; j < nf; ++j) {
      constexpr double kH = 1e-6;
      Eigen::VectorXd x = s.x;
      x[j] += kH;
      const std::vector<double> v1 = values(identify(r.params_of(x)));
      for (std::size_t i = 0; i < v0.size(); ++i) g(static_cast<Eigen::Index>(i), j) = (v1[i] - v0[i]) / kH;
    }
    const Eigen::MatrixXd c = g * cov * g.transpose();
    std::vector<Estimate*> out = members(result.identified);
    for (std::size_t i = 0; i < out.size(); ++i) {
      out[i]->sigma = std::sqrt(c(static_cast<Eigen::Index>(i), static_cast<Eigen::Index>(i)));
    }
  }

  const std::vector<double> curve = model_curve(input.curve);
  for (std::size_t i = 0; i < curve.size(); ++i) result.curve_residuals.push_back(curve[i] - input.curve.points[i].output_rpm);
  result.curve_rms_rpm = rms(result.curve_residuals);
  for (std::size_t i = 0; i < records.size(); ++i) {
    const double change = r.change_of(s.x, i);
    const std::vector<double> m =
        model_record(*records[i], change, r.windows[i].at(kLowest), r.windows[i].at(kHighest));
    std::vector<double> residuals;
    for (std::size_t j = 0; j < m.size(); ++j) residuals.push_back(m[j] - records[i]->output_rpm[j]);
    if (records[i] == (input.step ? &*input.step : nullptr)) {
      result.step_residuals = residuals;
      result.step_rms_rpm = rms(residuals);
      result.step_change_s = change;
    } else {
      result.coast_residuals = residuals;
      result.coast_rms_rpm = rms(residuals);
      result.coast_change_s = change;
    }
  }
  return result;
}

}  // namespace twin_tool::fit
