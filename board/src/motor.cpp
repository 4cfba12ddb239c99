// The motor model: bridge, motor physics and encoder edges.
#include "board/motor.h"

#include <cmath>
#include <cstdint>

#include "board/motor_params.h"

namespace board {
namespace {

namespace mp = board::motor_params;

// Quadrature levels of an edge count: 0:(0,0) 1:(0,1) 2:(1,1) 3:(1,0).
bool a_of(std::int64_t index) {
  const auto q = index & 3;
  return q == 2 || q == 3;
}
bool b_of(std::int64_t index) {
  const auto q = index & 3;
  return q == 1 || q == 2;
}

double sign(double x) { return x > 0.0 ? 1.0 : (x < 0.0 ? -1.0 : 0.0); }

std::int64_t floor_to_int(double x) {
  auto k = static_cast<std::int64_t>(x);
  if (static_cast<double>(k) > x) --k;
  return k;
}

}  // namespace

void Motor::set_params(const MotorParams& params) {
  p_ = params;
  Coefficients c;
  c.h = static_cast<double>(mp::kStep) / static_cast<double>(kS);
  c.motor_constant = p_.motor_constant();
  c.edge_angle = 2.0 * mp::kPi / mp::kEdgesPerRevolution;
  // Reciprocals, so the step multiplies (it runs 2000 times a virtual second).
  c.edges_per_rad = 1.0 / c.edge_angle;
  c.step_per_inertia = c.h / p_.inertia();
  c.per_resistance = 1.0 / p_.resistance;
  c.per_damping = 1.0 / (1.0 + c.h * p_.viscous_friction / p_.inertia());
  c.per_gear = 1.0 / p_.gear_ratio;
  c.tau_e = p_.inductance / p_.resistance;
  c.current_decay = std::exp(-c.h / c.tau_e);
  c_ = c;
  s_.bridge = bridge_of(s_.inputs);
}

// Time for a current i to die away through the freewheel diodes, which put
// the supply against it, with back-EMF e. Infinite if the supply cannot
// stop it.
double Motor::decay_time(double i, double e) const {
  const double against = p_.supply_voltage + sign(i) * e;
  if (!(against > 0.0)) return INFINITY;
  return c_.tau_e * std::log1p(p_.resistance * std::fabs(i) / against);
}

void Motor::show(std::int64_t index) {
  pins_->drive_encoder(MotorPins::Phase::A, a_of(index));
  pins_->drive_encoder(MotorPins::Phase::B, b_of(index));
}

void Motor::push_edge(Time at, std::int64_t index) {
  if (s_.count == kQueue) {
    pins_->fault("motor model: too many encoder edges in one step");
    return;
  }
  s_.queue[(s_.head + s_.count) & (kQueue - 1)] = Edge{at, index};
  ++s_.count;
}

// The period matters only for an input that switches within it.
Motor::BridgeInputs Motor::read_inputs() const {
  BridgeInputs in;
  in.fin = pins_->high_fraction(MotorPins::Input::Fin);
  in.rin = pins_->high_fraction(MotorPins::Input::Rin);
  if (in.fin > 0.0 && in.fin < 1.0) in.fin_period = pins_->pwm_period_s(MotorPins::Input::Fin);
  if (in.rin > 0.0 && in.rin < 1.0) in.rin_period = pins_->pwm_period_s(MotorPins::Input::Rin);
  return in;
}

Motor::Bridge Motor::bridge_of(const BridgeInputs& in) const {
  const double fin = in.fin;
  const double rin = in.rin;
  Bridge b;
  const double both = std::fmin(fin, rin);
  b.forward = fin - both;
  b.reverse = rin - both;
  b.coast = 1.0 - std::fmax(fin, rin);
  if (b.coast > 0.0 && b.coast < 1.0) {
    b.period = fin > 0.0 && fin < 1.0 && in.fin_period > 0.0 ? in.fin_period : in.rin_period;
    if (!(b.period > 0.0)) b.coast = std::round(b.coast);  // no switching seen: hold the level
  }
  const double active = 1.0 - b.coast;
  if (b.coast > 0.0 && b.coast < 1.0) {
    b.on_time = active * b.period;
    b.on_voltage = (b.forward - b.reverse) / active * p_.supply_voltage;
    b.on_rise = -std::expm1(-b.on_time / c_.tau_e);
    b.per_r_period = 1.0 / (p_.resistance * b.period);
  }
  return b;
}

// Mean armature current the bridge settles to over a PWM period at
// back-EMF e.
//  - No coasting share: the terminals see the mean of the driven levels
//    (a brake share counts as 0 V) and the current is continuous.
//  - Coasting all the time: open terminals; the diodes conduct only while
//    the back-EMF is above the supply.
//  - Switching with coasting (sign-magnitude PWM): each period the current
//    rises from zero while the bridge conducts, then the open bridge
//    returns it to the supply through the diodes until it is zero, and it
//    stays zero for the rest of the period (discontinuous conduction, as
//    long as the decay ends within the off time). The volt-second balance
//    over the period gives the mean: R i = (v_on - e) t_on - (s V + e) t_d,
//    divided by the period.
double Motor::settled_current(const Bridge& b, double e) const {
  const double v = p_.supply_voltage;
  if (b.coast <= 0.0) return ((b.forward - b.reverse) * v - e) * c_.per_resistance;
  if (b.coast >= 1.0) {
    if (std::fabs(e) <= v) return 0.0;
    return (sign(e) * v - e) * c_.per_resistance;
  }
  const double peak = (b.on_voltage - e) * c_.per_resistance * b.on_rise;
  if (peak == 0.0) return 0.0;
  const double t_d = std::fmin(decay_time(peak, e), b.period - b.on_time);
  return ((b.on_voltage - e) * b.on_time - (sign(peak) * v + e) * t_d) * b.per_r_period;
}

void Motor::step(Time t0) {
  const std::uint64_t revision = pins_->output_revision();
  if (s_.revision != revision) {
    // Not every output change reaches the bridge pins; only a real change
    // is worked out again.
    const BridgeInputs in = read_inputs();
    if (!(in == s_.inputs)) {
      s_.inputs = in;
      s_.bridge = bridge_of(in);
    }
    s_.revision = revision;
  }
  const Bridge& b = s_.bridge;
  const double w0 = s_.speed;
  const double e = c_.motor_constant * w0;

  // Electrical: the period's mean current follows its settled value with
  // the lag L/R, exact over the step for a constant back-EMF. An open
  // bridge cuts a flowing current off within its decay time.
  const double settled = settled_current(b, e);
  s_.voltage = e + p_.resistance * settled;
  if (b.coast >= 1.0 && settled == 0.0) {
    if (s_.current != 0.0) {
      if (decay_time(s_.current, e) <= c_.h) {
        s_.current = 0.0;
      } else {
        const double towards = (-sign(s_.current) * p_.supply_voltage - e) * c_.per_resistance;
        s_.current = towards + (s_.current - towards) * c_.current_decay;
      }
    }
  } else {
    s_.current = settled + (s_.current - settled) * c_.current_decay;
  }

  // Mechanical: viscous friction implicit, dry friction and load stick at rest.
  const double drive = c_.motor_constant * s_.current;
  const double dry = p_.coulomb_friction + s_.load * c_.per_gear;
  double w1;
  if (w0 == 0.0) {
    w1 = std::fabs(drive) <= dry ? 0.0 : c_.step_per_inertia * (drive - sign(drive) * dry) * c_.per_damping;
  } else {
    w1 = (w0 + c_.step_per_inertia * (drive - sign(w0) * dry)) * c_.per_damping;
    if (w1 * w0 < 0.0) w1 = 0.0;  // friction stops it, never reverses it
  }
  s_.speed = w1;

  const double p0 = s_.position;
  const double p1 = p0 + c_.h * 0.5 * (w0 + w1) * c_.edges_per_rad;
  s_.position = p1;

  // Edges crossed in this step, each at its interpolated time.
  const std::int64_t k0 = floor_to_int(p0);
  const std::int64_t k1 = floor_to_int(p1);
  const double span = static_cast<double>(mp::kStep);
  if (k1 > k0) {
    for (std::int64_t k = k0 + 1; k <= k1; ++k)
      push_edge(t0 + static_cast<Time>(span * (static_cast<double>(k) - p0) / (p1 - p0)), k);
  } else if (k1 < k0) {
    for (std::int64_t k = k0; k > k1; --k)
      push_edge(t0 + static_cast<Time>(span * (p0 - static_cast<double>(k)) / (p0 - p1)), k - 1);
  }
}

void Motor::reset() { s_ = State{}; }

Time Motor::next_due() const {
  if (s_.count > 0 && s_.queue[s_.head].at <= s_.next_step) return s_.queue[s_.head].at;
  return s_.next_step;
}

void Motor::fire(Time t) {
  if (!s_.pins_set) {
    s_.pins_set = true;
    show(s_.index);
  }
  if (s_.count > 0 && s_.queue[s_.head].at <= t) {
    const Edge e = s_.queue[s_.head];
    s_.head = (s_.head + 1) & (kQueue - 1);
    --s_.count;
    // Neighbouring counts differ in one phase: drive only that pin.
    if (a_of(e.index) != a_of(s_.index)) pins_->drive_encoder(MotorPins::Phase::A, a_of(e.index));
    if (b_of(e.index) != b_of(s_.index)) pins_->drive_encoder(MotorPins::Phase::B, b_of(e.index));
    s_.index = e.index;
    ++s_.events;
    return;
  }
  step(t);
  s_.next_step = t + mp::kStep;
}

double Motor::steady_output_speed_rpm() const {
  const Bridge b = bridge_of(read_inputs());
  const double dry = p_.coulomb_friction + s_.load * c_.per_gear;
  const auto torque = [&](double w) { return c_.motor_constant * settled_current(b, c_.motor_constant * w); };
  const double t0 = torque(0.0);
  if (std::fabs(t0) <= dry) return 0.0;
  const double dir = sign(t0);
  // Net torque along the direction of motion, falling as the speed rises.
  const auto net = [&](double w) { return dir * torque(dir * w) - p_.viscous_friction * w - dry; };
  double lo = 0.0, hi = p_.no_load_speed();
  for (int i = 0; i < 60 && net(hi) > 0.0; ++i) hi *= 2.0;
  for (int i = 0; i < 200 && hi - lo > 1e-12 * hi; ++i) {
    const double mid = 0.5 * (lo + hi);
    (net(mid) > 0.0 ? lo : hi) = mid;
  }
  return dir * 0.5 * (lo + hi) * 60.0 / (2.0 * mp::kPi) / p_.gear_ratio;
}

double Motor::motor_angle() const { return (s_.position - 0.5) * c_.edge_angle; }
double Motor::motor_speed_rpm() const { return s_.speed * 60.0 / (2.0 * mp::kPi); }
double Motor::output_speed_rpm() const { return motor_speed_rpm() / p_.gear_ratio; }
bool Motor::phase_a() const { return a_of(s_.index); }
bool Motor::phase_b() const { return b_of(s_.index); }

}  // namespace board
