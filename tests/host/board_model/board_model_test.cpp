/*
 * Checks the simulated motor, buttons and wiring of the board against the firmware's pin
 * definitions and against plain fake pins. The motor reads its bridge inputs from a FakePins
 * object and reports shaft movement back as encoder levels, which FakePins decodes independently,
 * so the two counts can be compared. Time moves when a test fires the next due event of a model;
 * nothing runs by itself.
 */
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "board/buttons.h"
#include "board/motor.h"
#include "board/motor_params.h"
#include "board/wiring.h"
#include "main.h"

namespace {

using board::PinRef;

// Turns a port and pin mask into the port index and bit number used by the wiring table, e.g.
// GPIOB with mask 0x0040 gives {1, 6}. The mask must not be zero, because __builtin_ctz is
// undefined for it; an unlisted port yields index 5.
PinRef pin_of(const GPIO_TypeDef* port, std::uint16_t mask) {
  const GPIO_TypeDef* const ports[] = {GPIOA, GPIOB, GPIOC, GPIOD, GPIOE};
  std::uint8_t index = 0;
  while (index < 5 && ports[index] != port) ++index;
  return {index, static_cast<std::uint8_t>(__builtin_ctz(mask))};
}

// The board is wired as the firmware's pin names say.
TEST(Wiring, MatchesTheFirmwarePins) {
  EXPECT_EQ(board::wiring::kBridgeFin, pin_of(MOTOR_FIN_GPIO_Port, MOTOR_FIN_Pin));
  EXPECT_EQ(board::wiring::kBridgeRin, pin_of(MOTOR_RIN_GPIO_Port, MOTOR_RIN_Pin));
  EXPECT_EQ(board::wiring::kEncoderA, pin_of(ENC_PHASE_A_GPIO_Port, ENC_PHASE_A_Pin));
  EXPECT_EQ(board::wiring::kEncoderB, pin_of(ENC_PHASE_B_GPIO_Port, ENC_PHASE_B_Pin));
  const std::pair<GPIO_TypeDef*, std::uint16_t> buttons[5] = {{HMI_BTN_1_GPIO_Port, HMI_BTN_1_Pin},
                                                              {HMI_BTN_2_GPIO_Port, HMI_BTN_2_Pin},
                                                              {HMI_BTN_3_GPIO_Port, HMI_BTN_3_Pin},
                                                              {HMI_BTN_4_GPIO_Port, HMI_BTN_4_Pin},
                                                              {HMI_BTN_5_GPIO_Port, HMI_BTN_5_Pin}};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(board::wiring::kButtons[static_cast<std::size_t>(i)], pin_of(buttons[i].first, buttons[i].second))
        << "button " << i + 1;
  }
}

// Bridge inputs as plain levels or PWM, and the encoder pins as the motor
// leaves them.
class FakePins final : public board::MotorPins {
 public:
  double fin = 0.0, rin = 0.0, period_s = 0.0;
  std::uint64_t revision = 0;
  bool a = false, b = false;
  std::int64_t decoded = 0;  // quadrature count from the pin changes
  std::vector<std::string> faults;

  std::uint64_t output_revision() const override { return revision; }
  double high_fraction(Input input) const override { return input == Input::Fin ? fin : rin; }
  double pwm_period_s(Input) const override { return period_s; }
  void drive_encoder(Phase phase, bool level) override {
    const int before = state();
    (phase == Phase::A ? a : b) = level;
    // Forward (counting up) B leads A: 00 -> 01 -> 11 -> 10.
    static const int order[4] = {0, 1, 3, 2};  // state (a<<1|b) -> position in the cycle
    // The difference is taken modulo 4, so the wrap counts correctly: 10 to 00 is (0 - 3 + 4) % 4
    // = 1, forward, and 01 to 00 gives 3, backward. An unchanged level gives 0.
    const int step = (order[state()] - order[before] + 4) % 4;
    decoded += step == 1 ? 1 : (step == 3 ? -1 : 0);
  }
  void fault(const char* what) override { faults.emplace_back(what); }

 private:
  int state() const { return (a ? 2 : 0) | (b ? 1 : 0); }
};

// Ends once the next event lies beyond the limit, so each fire must move next_due forward.
void run(board::Motor& m, board::Time until) {
  while (m.next_due() <= until) m.fire(m.next_due());
}

TEST(MotorOnItsPins, EdgesOnThePinsCountWhatTheShaftTurned) {
  struct Case {
    const char* name;
    double fin, rin, period_s;
    int sign;
  };
  const Case cases[] = {{"forward full", 1.0, 0.0, 0.0, +1},
                        {"reverse PWM", 0.0, 0.4, 780e-6, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakePins pins;
    board::Motor m(pins);
    // Set after the motor is built and without a new revision: the motor must make its first read
    // while running, not in its constructor.
    pins.fin = c.fin, pins.rin = c.rin, pins.period_s = c.period_s;
    run(m, board::kS / 2);
    EXPECT_GT(c.sign * m.output_speed_rpm(), 10.0);
    EXPECT_NE(m.edges(), 0);
    EXPECT_EQ(pins.decoded, m.edges());
    EXPECT_TRUE(pins.faults.empty());
  }
}

TEST(MotorOnItsPins, ReadsTheInputsOnlyWhenTheirRevisionChanges) {
  FakePins pins;
  board::Motor m(pins);
  pins.fin = 1.0;
  run(m, board::kS / 10);
  pins.fin = 0.0;  // not announced: the bridge still drives as it was read
  run(m, board::kS / 5);
  EXPECT_GT(m.current(), 0.0);
  ++pins.revision;
  // Two further steps are enough for the motor to notice the new revision and drop its current to
  // exactly zero.
  run(m, board::kS / 5 + 2 * board::motor_params::kStep);
  EXPECT_EQ(m.current(), 0.0);
}

TEST(Buttons, OverlappingHoldsMakeOnePressAndOneRelease) {
  std::vector<std::pair<int, bool>> changes;
  // Button 2 is held from 10 to 30 and from 20 to 40, which merge into a press at 10 and a release
  // at 40. Button 5 goes down at 15 and has no release, so the loop below can end at kNever.
  board::Buttons buttons({{2, 10, 30}, {2, 20, 40}, {5, 15, board::kNever}},
                         [&](int button, bool pressed) { changes.emplace_back(button, pressed); });
  while (buttons.next_due() != board::kNever) buttons.fire(buttons.next_due());
  const std::vector<std::pair<int, bool>> expected = {{2, true}, {5, true}, {2, false}};
  EXPECT_EQ(changes, expected);
}

}  // namespace
