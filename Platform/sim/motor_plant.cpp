// The board's motor model on the twin's pins: the bridge inputs read from
// the pins' outputs and timer channels, the encoder edges driven on PA7/PB2.
#include <string>

#include "board/motor.h"
#include "board/wiring.h"
#include "stm32f4xx.h"
#include "twin/core.h"
#include "twin/gpio.h"
#include "twin/plant.h"
#include "twin/tim.h"
#include "twin_internal.h"

namespace twin::plant {
namespace {

// Couples one board::Motor to the twin's pins and scheduler. The motor reads its bridge inputs
// through TwinPins, which turns pin and timer state into a high fraction and a period, and hands
// encoder levels back through gpio::drive. The public functions forward to that single motor, so
// all callers share its state.
GPIO_TypeDef* port_of(board::PinRef p) {
  // Indexed by p.port, so a pin must lie on port 0 (A) to 4 (E).
  static GPIO_TypeDef* const ports[] = {GPIOA, GPIOB, GPIOC, GPIOD, GPIOE};
  return ports[p.port];
}

board::PinRef pin_of(board::MotorPins::Input input) {
  return input == board::MotorPins::Input::Fin ? board::wiring::kBridgeFin : board::wiring::kBridgeRin;
}

class TwinPins final : public board::MotorPins {
 public:
  std::uint64_t output_revision() const override { return detail::g_output_revision; }
  double high_fraction(Input input) const override {
    const board::PinRef p = pin_of(input);
    return tim::pin_high_fraction(port_of(p), p.number);
  }
  // PWM period of the timer a bridge pin carries, or 0 for a plain pin.
  double pwm_period_s(Input input) const override {
    const board::PinRef p = pin_of(input);
    if (gpio::pin(port_of(p), p.number).mode != gpio::Mode::Alternate) return 0.0;
    // Fin is carried by TIM2 and Rin by TIM3, matching the channels tim::pin_high_fraction reads.
    // The period comes in nanoseconds, so 50,000 becomes 0.00005 s.
    const int timer = input == Input::Fin ? 2 : 3;
    return static_cast<double>(tim::update_period(timer)) / static_cast<double>(kS);
  }
  void drive_encoder(Phase phase, bool level) override {
    const board::PinRef p = phase == Phase::A ? board::wiring::kEncoderA : board::wiring::kEncoderB;
    gpio::drive(port_of(p), p.number, level);
  }
  void fault(const char* what) override { twin::fault(what); }
};

// Objects in one file are constructed top to bottom: the pins must precede the motor built on
// them, and both must precede g_register, which hands the motor to the scheduler.
TwinPins g_pins;
board::Motor g_motor(g_pins);

void reset_all() { g_motor.reset(); }

struct Register {
  Register() {
    add_source(&g_motor, Due::Announced);  // its steps and edges change only as it fires
    on_reset(&reset_all);
  }
} g_register;

}  // namespace

void set_params(const board::MotorParams& params) {
  const std::string problem = board::check_motor_params(params);
  if (!problem.empty()) unsupported("motor parameters: " + problem);
  g_motor.set_params(params);
}
const board::MotorParams& params() { return g_motor.params(); }

void set_load_torque(double nm) {
  // Written as a negated comparison because NaN >= 0.0 is false, so NaN is rejected along with
  // negative values; zero passes.
  if (!(nm >= 0.0)) unsupported("negative or NaN load torque");
  g_motor.set_load_torque(nm);
}
double load_torque() { return g_motor.load_torque(); }
double steady_output_speed_rpm() { return g_motor.steady_output_speed_rpm(); }
double motor_angle() { return g_motor.motor_angle(); }
double motor_speed_rpm() { return g_motor.motor_speed_rpm(); }
double output_speed_rpm() { return g_motor.output_speed_rpm(); }
double current() { return g_motor.current(); }
double terminal_voltage() { return g_motor.terminal_voltage(); }
std::int64_t edges() { return g_motor.edges(); }
std::uint64_t edge_events() { return g_motor.edge_events(); }
bool phase_a() { return g_motor.phase_a(); }
bool phase_b() { return g_motor.phase_b(); }

}  // namespace twin::plant
