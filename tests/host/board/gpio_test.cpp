// Pin set-up: start levels, no pulls, edge selection of the three
// interrupt inputs.
#include <vector>

#include "board_fixture.h"
#include "gpio.h"
#include "twin/gpio.h"
#include "twin/rcc.h"

namespace {

// One pin by its number 0 to 15, not by its GPIO_PIN_x mask.
struct PinRef {
  GPIO_TypeDef* port;
  int pin;
};

// Both ends are included: range(GPIOD, 4, 7) gives four pins.
std::vector<PinRef> range(GPIO_TypeDef* port, int first, int last) {
  std::vector<PinRef> pins;
  for (int p = first; p <= last; ++p) pins.push_back({port, p});
  return pins;
}

// 22 pins in all: 8 on port C, 8 on port E, 4 LEDs and the two on port A.
std::vector<PinRef> outputs() {
  std::vector<PinRef> pins = range(GPIOC, 0, 7);
  for (const PinRef& p : range(GPIOE, 8, 15)) pins.push_back(p);
  for (const PinRef& p : range(GPIOD, 4, 7)) pins.push_back(p);  // LEDs
  pins.push_back({GPIOA, 5});                                    // FIN
  pins.push_back({GPIOA, 6});                                    // RIN
  return pins;
}

// The last three, PA7, PB2 and PB8, are the interrupt inputs; they are listed here because an edge
// interrupt leaves the pin in input mode.
std::vector<PinRef> inputs() {
  std::vector<PinRef> pins = range(GPIOB, 12, 15);  // buttons 5..2
  for (const PinRef& p : range(GPIOD, 8, 12)) pins.push_back(p);  // button 1, switches
  pins.push_back({GPIOD, 1});                                    // SDIO_NDC
  pins.push_back({GPIOA, 7});
  pins.push_back({GPIOB, 2});
  pins.push_back({GPIOB, 8});
  return pins;
}

class Pins : public Board {
 protected:
  // The base call resets the twin, so it has to come before the clocks and pins are set up.
  void SetUp() override {
    Board::SetUp();
    start_platform();
    MX_GPIO_Init();
  }
};

TEST_F(Pins, EveryOutputStartsLowPushPullAtLowSpeed) {
  for (const PinRef& p : outputs()) {
    const twin::gpio::Pin s = twin::gpio::pin(p.port, p.pin);
    SCOPED_TRACE(testing::Message() << "port " << int(p.port->port) << " pin " << p.pin);
    EXPECT_EQ(s.mode, twin::gpio::Mode::Output);
    EXPECT_FALSE(s.open_drain);
    // The latch is what the port would drive and the level is what the pin shows; both are
    // checked, so a high value cannot hide behind the other.
    EXPECT_FALSE(s.latch);
    EXPECT_FALSE(s.level);
    EXPECT_EQ(s.speed, GPIO_SPEED_FREQ_LOW);
    EXPECT_EQ(s.pull, GPIO_NOPULL);
  }
}

TEST_F(Pins, EveryInputFloatsWithoutPull) {
  for (const PinRef& p : inputs()) {
    const twin::gpio::Pin s = twin::gpio::pin(p.port, p.pin);
    SCOPED_TRACE(testing::Message() << "port " << int(p.port->port) << " pin " << p.pin);
    EXPECT_EQ(s.mode, twin::gpio::Mode::Input);
    EXPECT_EQ(s.pull, GPIO_NOPULL);
  }
}

TEST_F(Pins, PortClocksOnAndEncoderGroupsEnabledAtFour) {
  for (uint32_t gate : {RCC_GATE_GPIOA, RCC_GATE_GPIOB, RCC_GATE_GPIOC, RCC_GATE_GPIOD, RCC_GATE_GPIOE,
                        RCC_GATE_GPIOH}) {
    EXPECT_TRUE(twin::rcc::gate_enabled(gate)) << gate;
  }
  for (int irq : {EXTI2_IRQn, EXTI9_5_IRQn}) {
    EXPECT_TRUE(twin::nvic::enabled(irq)) << irq;
    EXPECT_EQ(twin::nvic::priority(irq), 4) << irq;
  }
}

// Each edge on an interrupt input gives exactly the callbacks listed.
TEST_F(Pins, EdgesProduceExactlyTheSelectedCallbacks) {
  // The rows depend on their order, as a pin keeps the level of the row before: each falling edge
  // needs the rising row above it. PB8 is therefore driven high although that edge must give no
  // callback.
  struct Case {
    const char* what;
    GPIO_TypeDef* port;
    int pin;
    bool level;
    std::vector<uint16_t> expected;
  };
  const std::vector<Case> cases = {
      {"PA7 rising", GPIOA, 7, true, {GPIO_PIN_7}},
      {"PA7 falling", GPIOA, 7, false, {GPIO_PIN_7}},
      {"PB2 rising", GPIOB, 2, true, {GPIO_PIN_2}},
      {"PB2 falling", GPIOB, 2, false, {GPIO_PIN_2}},
      {"PB8 rising", GPIOB, 8, true, {}},
      {"PB8 falling", GPIOB, 8, false, {GPIO_PIN_8}},
  };
  for (const Case& c : cases) {
    extiCallbacks.clear();
    twin::gpio::drive(c.port, c.pin, c.level);
    // Gives the interrupt time to be taken before the callbacks are compared.
    twin::advance_by(10 * twin::kUs);
    EXPECT_EQ(extiCallbacks, c.expected) << c.what;
  }
  // A pin that is no interrupt input raises nothing.
  extiCallbacks.clear();
  twin::gpio::drive(GPIOB, 12, true);
  twin::advance_by(10 * twin::kUs);
  EXPECT_TRUE(extiCallbacks.empty());
}

}  // namespace
