// The motor model: bridge, motor physics and encoder edges.
#include <cmath>
#include <cstdint>

#include "stm32f4xx.h"
#include "twin/core.h"
#include "twin/gpio.h"
#include "twin/plant.h"
#include "twin/plant_params.h"
#include "twin/tim.h"
#include "twin_internal.h"

namespace twin::plant {
namespace {

namespace pp = twin::plant_params;

constexpr double kH = static_cast<double>(pp::kStep) / static_cast<double>(kS);  // s
constexpr double kEdgeAngle = 2.0 * pp::kPi / pp::kEdgesPerRevolution;          // rad
// Reciprocals, so the step multiplies (it runs 20000 times a virtual second).
constexpr double kEdgesPerRad = 1.0 / kEdgeAngle;
constexpr double kStepPerInertia = kH / pp::kInertia;
constexpr double kPerResistance = 1.0 / pp::kResistance;
constexpr double kPerDamping = 1.0 / (1.0 + kH * pp::kViscousFriction / pp::kInertia);
constexpr double kPerGear = 1.0 / pp::kGearRatio;
constexpr double kTauE = pp::kInductance / pp::kResistance;  // s

struct Edge {
  Time at;
  std::int64_t index;  // edge count once it has happened
};

// Edges of one step wait here until their time comes. At full speed a step
// crosses a few edges, so a handful of slots is plenty.
constexpr unsigned kQueue = 64;  // a power of two: indices wrap by mask
static_assert((kQueue & (kQueue - 1)) == 0);

// High fractions of the bridge inputs and the PWM periods they switch at.
struct BridgeInputs {
  double fin = 0.0;
  double rin = 0.0;
  double fin_period = 0.0;  // s, 0 for a plain output
  double rin_period = 0.0;
  bool operator==(const BridgeInputs&) const = default;
};

// What the bridge does over one PWM period, from the two inputs' high
// fractions (both channels count up from the same start, so their high
// phases overlap): driving forward, driving in reverse, braking (both
// high) and coasting (both low), as shares of the period.
struct Bridge {
  double forward = 0.0;
  double reverse = 0.0;
  double coast = 1.0;
  double period = 0.0;   // s, PWM period when the bridge switches
  double on_time = 0.0;  // s, conducting part of the period
  double on_voltage = 0.0;      // V, mean terminal voltage while conducting
  double on_rise = 0.0;         // 1 - exp(-on_time / (L/R))
  double per_r_period = 0.0;    // 1 / (R period)
};

struct State {
  double current = 0.0;    // A, mean over the PWM period
  double speed = 0.0;      // rad/s, motor shaft
  double position = 0.5;   // edges; starts mid-way between two edges
  double voltage = 0.0;    // V, mean terminal voltage of the last step
  double load = 0.0;       // N m on the output shaft
  std::int64_t index = 0;  // edge count shown on the pins
  std::uint64_t events = 0;
  Time next_step = 0;
  bool pins_set = false;
  // Bridge as last read, and the output revision it belongs to.
  BridgeInputs inputs;
  Bridge bridge;
  std::uint64_t revision = ~std::uint64_t{0};
  Edge queue[kQueue]{};
  unsigned head = 0;
  unsigned count = 0;
};

State g;
const double g_current_decay = std::exp(-kH / kTauE);

// Quadrature levels of an edge count: 0:(0,0) 1:(0,1) 2:(1,1) 3:(1,0).
bool a_of(std::int64_t index) {
  const auto q = index & 3;
  return q == 2 || q == 3;
}
bool b_of(std::int64_t index) {
  const auto q = index & 3;
  return q == 1 || q == 2;
}

void show(std::int64_t index) {
  gpio::drive(GPIOA, 7, a_of(index));
  gpio::drive(GPIOB, 2, b_of(index));
}

void push_edge(Time at, std::int64_t index) {
  if (g.count == kQueue) fault("motor model: too many encoder edges in one step");
  g.queue[(g.head + g.count) & (kQueue - 1)] = Edge{at, index};
  ++g.count;
}

double sign(double x) { return x > 0.0 ? 1.0 : (x < 0.0 ? -1.0 : 0.0); }

std::int64_t floor_to_int(double x) {
  auto k = static_cast<std::int64_t>(x);
  if (static_cast<double>(k) > x) --k;
  return k;
}

// PWM period of the timer a bridge pin carries, or 0 for a plain pin.
double pwm_period(int pin) {
  const gpio::Pin p = gpio::pin(GPIOA, pin);
  if (p.mode != gpio::Mode::Alternate) return 0.0;
  const int timer = pin == 5 ? 2 : 3;
  return static_cast<double>(tim::update_period(timer)) / static_cast<double>(kS);
}

// The period matters only for an input that switches within it.
BridgeInputs read_inputs() {
  BridgeInputs in;
  in.fin = tim::pin_high_fraction(GPIOA, 5);
  in.rin = tim::pin_high_fraction(GPIOA, 6);
  if (in.fin > 0.0 && in.fin < 1.0) in.fin_period = pwm_period(5);
  if (in.rin > 0.0 && in.rin < 1.0) in.rin_period = pwm_period(6);
  return in;
}

Bridge bridge_of(const BridgeInputs& in) {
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
    b.on_voltage = (b.forward - b.reverse) / active * pp::kSupplyVoltage;
    b.on_rise = -std::expm1(-b.on_time / kTauE);
    b.per_r_period = 1.0 / (pp::kResistance * b.period);
  }
  return b;
}

// Time for a current i to die away through the freewheel diodes, which put
// the supply against it, with back-EMF e. Infinite if the supply cannot
// stop it.
double decay_time(double i, double e) {
  const double against = pp::kSupplyVoltage + sign(i) * e;
  if (!(against > 0.0)) return INFINITY;
  return kTauE * std::log1p(pp::kResistance * std::fabs(i) / against);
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
double settled_current(const Bridge& b, double e) {
  const double v = pp::kSupplyVoltage;
  if (b.coast <= 0.0) return ((b.forward - b.reverse) * v - e) * kPerResistance;
  if (b.coast >= 1.0) {
    if (std::fabs(e) <= v) return 0.0;
    return (sign(e) * v - e) * kPerResistance;
  }
  const double peak = (b.on_voltage - e) * kPerResistance * b.on_rise;
  if (peak == 0.0) return 0.0;
  const double t_d = std::fmin(decay_time(peak, e), b.period - b.on_time);
  return ((b.on_voltage - e) * b.on_time - (sign(peak) * v + e) * t_d) * b.per_r_period;
}

void step(Time t0) {
  if (g.revision != detail::g_output_revision) {
    // Not every output change reaches the bridge pins; only a real change
    // is worked out again.
    const BridgeInputs in = read_inputs();
    if (!(in == g.inputs)) {
      g.inputs = in;
      g.bridge = bridge_of(in);
    }
    g.revision = detail::g_output_revision;
  }
  const Bridge& b = g.bridge;
  const double w0 = g.speed;
  const double e = pp::kMotorConstant * w0;

  // Electrical: the period's mean current follows its settled value with
  // the lag L/R, exact over the step for a constant back-EMF. An open
  // bridge cuts a flowing current off within its decay time.
  const double settled = settled_current(b, e);
  g.voltage = e + pp::kResistance * settled;
  if (b.coast >= 1.0 && settled == 0.0) {
    if (g.current != 0.0) {
      if (decay_time(g.current, e) <= kH) {
        g.current = 0.0;
      } else {
        const double towards = (-sign(g.current) * pp::kSupplyVoltage - e) * kPerResistance;
        g.current = towards + (g.current - towards) * g_current_decay;
      }
    }
  } else {
    g.current = settled + (g.current - settled) * g_current_decay;
  }

  // Mechanical: viscous friction implicit, dry friction and load stick at rest.
  const double drive = pp::kMotorConstant * g.current;
  const double dry = pp::kCoulombFriction + g.load * kPerGear;
  double w1;
  if (w0 == 0.0) {
    w1 = std::fabs(drive) <= dry ? 0.0 : kStepPerInertia * (drive - sign(drive) * dry) * kPerDamping;
  } else {
    w1 = (w0 + kStepPerInertia * (drive - sign(w0) * dry)) * kPerDamping;
    if (w1 * w0 < 0.0) w1 = 0.0;  // friction stops it, never reverses it
  }
  g.speed = w1;

  const double p0 = g.position;
  const double p1 = p0 + kH * 0.5 * (w0 + w1) * kEdgesPerRad;
  g.position = p1;

  // Edges crossed in this step, each at its interpolated time.
  const std::int64_t k0 = floor_to_int(p0);
  const std::int64_t k1 = floor_to_int(p1);
  const double span = static_cast<double>(pp::kStep);
  if (k1 > k0) {
    for (std::int64_t k = k0 + 1; k <= k1; ++k)
      push_edge(t0 + static_cast<Time>(span * (static_cast<double>(k) - p0) / (p1 - p0)), k);
  } else if (k1 < k0) {
    for (std::int64_t k = k0; k > k1; --k)
      push_edge(t0 + static_cast<Time>(span * (p0 - static_cast<double>(k)) / (p0 - p1)), k - 1);
  }
}

class Plant final : public Source {
 public:
  Time next_due() const override {
    if (g.count > 0 && g.queue[g.head].at <= g.next_step) return g.queue[g.head].at;
    return g.next_step;
  }
  void fire(Time t) override {
    if (!g.pins_set) {
      g.pins_set = true;
      show(g.index);
    }
    if (g.count > 0 && g.queue[g.head].at <= t) {
      const Edge e = g.queue[g.head];
      g.head = (g.head + 1) & (kQueue - 1);
      --g.count;
      // Neighbouring counts differ in one phase: drive only that pin.
      if (a_of(e.index) != a_of(g.index)) gpio::drive(GPIOA, 7, a_of(e.index));
      if (b_of(e.index) != b_of(g.index)) gpio::drive(GPIOB, 2, b_of(e.index));
      g.index = e.index;
      ++g.events;
      return;
    }
    step(t);
    g.next_step = t + pp::kStep;
  }
};

Plant g_plant;

void reset_all() { g = State{}; }

struct Register {
  Register() {
    add_source(&g_plant);
    on_reset(&reset_all);
  }
} g_register;

}  // namespace

void set_load_torque(double nm) {
  if (!(nm >= 0.0)) unsupported("negative or NaN load torque");
  g.load = nm;
}
double load_torque() { return g.load; }
double motor_angle() { return (g.position - 0.5) * kEdgeAngle; }
double motor_speed_rpm() { return g.speed * 60.0 / (2.0 * pp::kPi); }
double output_speed_rpm() { return motor_speed_rpm() / pp::kGearRatio; }
double current() { return g.current; }
double terminal_voltage() { return g.voltage; }
std::int64_t edges() { return g.index; }
std::uint64_t edge_events() { return g.events; }
bool phase_a() { return a_of(g.index); }
bool phase_b() { return b_of(g.index); }

}  // namespace twin::plant
