// The motor model: H-bridge, DC motor with gearbox, quadrature encoder.
//
// H-bridge: FIN (PA5) and RIN (PA6). High/low drives forward, low/high
// reverse, both high brakes (terminals shorted), both low leaves the bridge
// open: a current still flowing returns to the supply through the
// freewheel diodes and dies away within microseconds, after which no
// current flows while the back-EMF stays below the supply (the motor
// coasts). Under PWM with a coasting off-phase (sign-magnitude drive, modes
// E and F) the small motor's current flows only while the bridge conducts
// and a little after (discontinuous conduction): the mean current is about
// d (V - E) / R rather than (d V - E) / R, so the speed rises steeply with
// duty at first and flattens towards full duty, and the motor's speed loop
// gets stiffer and faster as the duty rises. The model takes, per PWM
// period, the mean of each bridge state's current over its share of the
// period (rise and decay of the current solved exactly with L/R), and lets
// the mean current follow it with the lag L/R.
//
// Motor: armature R, L with back-EMF, rotor plus reflected output inertia,
// viscous and Coulomb friction, an optional load torque on the output shaft
// that opposes its rotation. Integrated in fixed steps (exact exponential
// for the current, semi-implicit for the speed); the bridge is reread only
// when an output changes.
//
// Encoder: 32 edges per motor turn on PA7 (A) and PB2 (B); B leads A when
// the motor turns forward (counting up). Each edge is put on its pin at its
// own virtual time, interpolated within the step.
#pragma once
#include <cstdint>

#include "board/motor_params.h"
#include "board/source.h"
#include "board/time.h"

namespace board {

// The motor's side of the chip's pins.
class MotorPins {
 public:
  enum class Input { Fin, Rin };
  enum class Phase { A, B };
  virtual ~MotorPins() = default;
  // Changes whenever what the bridge inputs carry may have changed; while
  // it stays the same the motor does not read them again.
  virtual std::uint64_t output_revision() const = 0;
  // Share of time the input is high (0..1), and for one that switches
  // within a period, the PWM period in seconds (0 for a plain level).
  virtual double high_fraction(Input input) const = 0;
  virtual double pwm_period_s(Input input) const = 0;
  virtual void drive_encoder(Phase phase, bool level) = 0;
  // Something the model cannot go on from; the model stops stepping.
  virtual void fault(const char* what) = 0;
};

class Motor final : public Source {
 public:
  explicit Motor(MotorPins& pins, const MotorParams& params = {}) : pins_(&pins) { set_params(params); }

  void reset();  // at rest, no load, encoder pins not yet driven; keeps the parameters

  // The figures the model runs with, checked by the caller (see
  // check_motor_params). Takes effect at the next step.
  void set_params(const MotorParams& params);
  const MotorParams& params() const { return p_; }

  // Source: a step of the model or the next encoder edge.
  Time next_due() const override;
  void fire(Time t) override;

  // Load torque on the output shaft in N m (>= 0, checked by the caller);
  // it opposes rotation and holds the shaft at rest up to its size.
  void set_load_torque(double nm) { s_.load = nm; }
  double load_torque() const { return s_.load; }

  // Output-shaft speed in rpm the motor settles at with the bridge inputs
  // as the pins carry them now and the present load: where the drive's
  // torque meets the friction (0 if it never breaks away). The model's own
  // steps settle at the same point, as both use the same equations.
  double steady_output_speed_rpm() const;

  double motor_angle() const;         // rad, motor shaft, 0 at reset
  double motor_speed_rpm() const;     // signed, motor shaft
  double output_speed_rpm() const;    // signed, gearbox output
  double current() const { return s_.current; }            // A, armature, mean over the PWM period
  double terminal_voltage() const { return s_.voltage; }   // V, mean over the PWM period, present step
  std::int64_t edges() const { return s_.index; }          // net signed edge count since reset
  std::uint64_t edge_events() const { return s_.events; }  // every edge since reset
  bool phase_a() const;
  bool phase_b() const;

 private:
  struct Edge {
    Time at;
    std::int64_t index;  // edge count once it has happened
  };
  // Edges of one step wait here until their time comes. At full speed a
  // step crosses a few edges, so a handful of slots is plenty.
  static constexpr unsigned kQueue = 64;  // a power of two: indices wrap by mask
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
    double period = 0.0;        // s, PWM period when the bridge switches
    double on_time = 0.0;       // s, conducting part of the period
    double on_voltage = 0.0;    // V, mean terminal voltage while conducting
    double on_rise = 0.0;       // 1 - exp(-on_time / (L/R))
    double per_r_period = 0.0;  // 1 / (R period)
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

  // What the step works with, worked out once from the parameters.
  struct Coefficients {
    double h = 0;                 // s, the step
    double motor_constant = 0;    // V s/rad = N m/A
    double edge_angle = 0;        // rad
    double edges_per_rad = 0;
    double step_per_inertia = 0;  // h / J
    double per_resistance = 0;
    double per_damping = 0;       // 1 / (1 + h b / J), viscous friction implicit
    double per_gear = 0;
    double tau_e = 0;             // s, L/R
    double current_decay = 0;     // exp(-h / (L/R))
  };

  BridgeInputs read_inputs() const;
  Bridge bridge_of(const BridgeInputs& in) const;
  double settled_current(const Bridge& b, double e) const;
  double decay_time(double i, double e) const;
  void step(Time t0);
  void push_edge(Time at, std::int64_t index);
  void show(std::int64_t index);

  MotorPins* pins_;
  MotorParams p_;
  Coefficients c_;
  State s_;
};

}  // namespace board
