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

struct Edge {
  Time at;
  std::int64_t index;  // edge count once it has happened
};

// Edges of one step wait here until their time comes. A step moves less
// than one edge at full speed, so a handful of slots is plenty.
constexpr int kQueue = 64;

struct State {
  double current = 0.0;    // A
  double speed = 0.0;      // rad/s, motor shaft
  double position = 0.5;   // edges; starts mid-way between two edges
  double voltage = 0.0;    // V, last applied
  double load = 0.0;       // N m on the output shaft
  std::int64_t index = 0;  // edge count shown on the pins
  std::uint64_t events = 0;
  Time next_step = 0;
  bool pins_set = false;
  // Bridge inputs as last read, and the output revision they belong to.
  double fin = 0.0;
  double rin = 0.0;
  std::uint64_t revision = ~std::uint64_t{0};
  Edge queue[kQueue]{};
  int head = 0;
  int count = 0;
};

State g;
const double g_current_decay = std::exp(-kH * pp::kResistance / pp::kInductance);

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
  g.queue[(g.head + g.count) % kQueue] = Edge{at, index};
  ++g.count;
}

double sign(double x) { return x > 0.0 ? 1.0 : (x < 0.0 ? -1.0 : 0.0); }

std::int64_t floor_to_int(double x) {
  auto k = static_cast<std::int64_t>(x);
  if (static_cast<double>(k) > x) --k;
  return k;
}

void step(Time t0) {
  if (g.revision != detail::g_output_revision) {
    g.fin = tim::pin_high_fraction(GPIOA, 5);
    g.rin = tim::pin_high_fraction(GPIOA, 6);
    g.revision = detail::g_output_revision;
  }
  const double fin = g.fin;
  const double rin = g.rin;
  const bool open = fin == 0.0 && rin == 0.0;
  const double w0 = g.speed;

  // Electrical: exact for a constant back-EMF over the step.
  if (open) {
    g.voltage = pp::kMotorConstant * w0;  // what the open terminals show
    g.current = 0.0;
  } else {
    g.voltage = (fin - rin) * pp::kSupplyVoltage;
    const double steady = (g.voltage - pp::kMotorConstant * w0) * kPerResistance;
    g.current = steady + (g.current - steady) * g_current_decay;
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
    for (std::int64_t b = k0 + 1; b <= k1; ++b)
      push_edge(t0 + static_cast<Time>(span * (static_cast<double>(b) - p0) / (p1 - p0)), b);
  } else if (k1 < k0) {
    for (std::int64_t b = k0; b > k1; --b)
      push_edge(t0 + static_cast<Time>(span * (p0 - static_cast<double>(b)) / (p0 - p1)), b - 1);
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
      g.head = (g.head + 1) % kQueue;
      --g.count;
      g.index = e.index;
      ++g.events;
      show(g.index);
      return;
    }
    step(t);
    g.next_step = t + pp::kStep;
  }
};

Plant g_plant;

void reset_all() {
  const double load = 0.0;
  g = State{};
  g.load = load;
}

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
