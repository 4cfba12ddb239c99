// GPIO ports, EXTI lines and their SYSCFG routing.
#include "twin/gpio.h"

#include <array>

#include "stm32f4xx_hal.h"
#include "twin/core.h"
#include "twin_internal.h"

namespace twin::gpio {
namespace {

// Keeps the state of every pin and interrupt line in two shared tables and works out a pin's level
// from that state on demand instead of storing it. An operation that can move a level, from the
// HAL side or from outside, reads the old level first, changes the state, then passes the old
// level to level_changed, which turns a matching edge into a pending line and interrupt. Changes
// that may alter an output also bump a shared revision counter. HAL_GPIO_EXTI_IRQHandler ends the
// path by clearing the pending lines and running the callback.
constexpr int kPorts = 9;

// The defaults double as the reset state, because reset_all and HAL_GPIO_DeInit assign an empty
// value. The latch survives mode changes, so a level written while the pin is an input appears
// once it becomes an output.
struct PinState {
  Mode mode = Mode::Input;
  bool open_drain = false;
  std::uint8_t pull = GPIO_NOPULL;
  std::uint8_t speed = GPIO_SPEED_FREQ_LOW;
  std::uint8_t af = 0;
  bool latch = false;
  bool driven = false;
  bool drive_level = false;
};

// There is one line per pin number, shared by all ports; port tells which of them it listens to.
struct Line {
  std::uint8_t port = 0;
  bool rising = false;
  bool falling = false;
  bool unmasked = false;
  bool pending = false;
};

std::array<std::array<PinState, 16>, kPorts> g_pins;
std::array<Line, 16> g_lines;

void reset_all() {
  g_pins = {};
  g_lines = {};
}

struct Register {
  Register() { on_reset(&reset_all); }
} g_register;

int port_index(const GPIO_TypeDef* port) {
  // The index goes unchecked into g_pins afterwards, so a bad port has to stop here.
  if (port == nullptr || port->port >= kPorts) unsupported("GPIO port outside A..I");
  return port->port;
}

// A push-pull output shows its latch whatever the outside does. An open drain with its latch high
// falls through: driven low it reads low, undriven with a pull-up it reads high. An analog pin
// reads low even when driven.
bool level_of(const PinState& p) {
  if (p.mode == Mode::Output) {
    // An open-drain output released high floats to the outside or the pull.
    if (!p.open_drain || !p.latch) return p.latch;
  }
  if (p.mode == Mode::Analog) return false;
  if (p.driven) return p.drive_level;
  return p.pull == GPIO_PULLUP;
}

// Called after anything that may change a pin's level.
void level_changed(int port, int pin, bool before) {
  const bool after = level_of(g_pins[port][pin]);
  if (after == before) return;
  Line& l = g_lines[pin];
  // An edge on the same pin number of another port is dropped, and a masked line does not remember
  // edges.
  if (l.port != port || !l.unmasked) return;
  if ((after && l.rising) || (!after && l.falling)) {
    // Must come before set_pending, which may run the handler at once; the handler would otherwise
    // find no pending line and skip the callback.
    l.pending = true;
    nvic::set_pending(exti_irq(pin));
  }
}

template <typename F>
void each_pin(std::uint32_t mask, F&& f) {
  for (int pin = 0; pin < 16; ++pin)
    if (mask & (1U << pin)) f(pin);
}

}  // namespace

int exti_irq(int line) {
  if (line <= 4) return EXTI0_IRQn + line;
  if (line <= 9) return EXTI9_5_IRQn;
  return EXTI15_10_IRQn;
}

void drive(GPIO_TypeDef* port, int pin, bool level) {
  const int p = port_index(port);
  PinState& s = g_pins[p][pin & 15];
  const bool before = level_of(s);
  s.driven = true;
  s.drive_level = level;
  if (s.mode == Mode::Output) ++detail::g_output_revision;  // an open drain may follow
  level_changed(p, pin & 15, before);
}

void release(GPIO_TypeDef* port, int pin) {
  const int p = port_index(port);
  PinState& s = g_pins[p][pin & 15];
  const bool before = level_of(s);
  s.driven = false;
  if (s.mode == Mode::Output) ++detail::g_output_revision;
  level_changed(p, pin & 15, before);
}

Pin pin(GPIO_TypeDef* port, int pin) {
  const PinState& s = g_pins[port_index(port)][pin & 15];
  return Pin{s.mode, s.open_drain, s.pull, s.speed, s.af, s.latch, s.driven, level_of(s)};
}

bool level(GPIO_TypeDef* port, int pin) { return level_of(g_pins[port_index(port)][pin & 15]); }

ExtiLine exti(int line) {
  const Line& l = g_lines[line & 15];
  return ExtiLine{l.port, l.rising, l.falling, l.unmasked, l.pending};
}

}  // namespace twin::gpio

using twin::gpio::g_lines;
using twin::gpio::g_pins;
using twin::gpio::Mode;

extern "C" {

void HAL_GPIO_Init(GPIO_TypeDef* GPIOx, GPIO_InitTypeDef* GPIO_Init) {
  const int port = twin::gpio::port_index(GPIOx);
  ++twin::detail::g_output_revision;
  const std::uint32_t mode = GPIO_Init->Mode;
  if (mode & GPIO_MODE_EVT_FLAG) twin::unsupported("GPIO event mode");
  if (GPIO_Init->Pull > GPIO_PULLDOWN) twin::unsupported("GPIO pull value");
  if (GPIO_Init->Speed > GPIO_SPEED_FREQ_VERY_HIGH) twin::unsupported("GPIO speed value");
  const std::uint32_t field = mode & GPIO_MODE_FIELD_MASK;
  if ((mode & GPIO_MODE_IT_FLAG) && field != 0) twin::unsupported("GPIO interrupt on a non-input pin");
  twin::gpio::each_pin(GPIO_Init->Pin, [&](int pin) {
    auto& s = g_pins[port][pin];
    const bool before = twin::gpio::level_of(s);
    // The latch and the outside drive are left alone, so a new output starts at the level last
    // written to it.
    s.mode = static_cast<Mode>(field);
    s.open_drain = (mode & GPIO_MODE_OD_FLAG) != 0;
    s.pull = static_cast<std::uint8_t>(GPIO_Init->Pull);
    s.speed = static_cast<std::uint8_t>(GPIO_Init->Speed);
    if (s.mode == Mode::Alternate) {
      if (GPIO_Init->Alternate > 15) twin::unsupported("alternate function above 15");
      s.af = static_cast<std::uint8_t>(GPIO_Init->Alternate);
    }
    if (mode & GPIO_MODE_IT_FLAG) {
      // SYSCFG routes the line to this port; then edges and mask.
      auto& l = g_lines[pin];
      // The last port to ask for the line takes it over from any other port.
      l.port = static_cast<std::uint8_t>(port);
      l.rising = (mode & GPIO_MODE_RISING_FLAG) != 0;
      l.falling = (mode & GPIO_MODE_FALLING_FLAG) != 0;
      l.unmasked = true;
    } else if (g_lines[pin].port == port) {
      // The pin leaves interrupt mode: its line stops interrupting.
      g_lines[pin].unmasked = false;
      g_lines[pin].rising = g_lines[pin].falling = false;
    }
    // Runs after the line is set up, so the reconfiguration can itself raise an interrupt: an
    // undriven input going from pull-down to pull-up with a rising edge selected pends its line
    // here.
    twin::gpio::level_changed(port, pin, before);
  });
}

void HAL_GPIO_DeInit(GPIO_TypeDef* GPIOx, uint32_t GPIO_Pin) {
  const int port = twin::gpio::port_index(GPIOx);
  ++twin::detail::g_output_revision;
  twin::gpio::each_pin(GPIO_Pin, [&](int pin) {
    auto& s = g_pins[port][pin];
    const bool before = twin::gpio::level_of(s);
    // Back to the reset state; the outside may still drive the pin.
    const bool driven = s.driven;
    const bool drive_level = s.drive_level;
    s = {};
    s.driven = driven;
    s.drive_level = drive_level;
    auto& l = g_lines[pin];
    // A line routed to another port stays as it is. Clearing our own before level_changed drops
    // its pending flag and keeps the level change below from raising an edge.
    if (l.port == port) l = {};
    twin::gpio::level_changed(port, pin, before);
  });
}

GPIO_PinState HAL_GPIO_ReadPin(GPIO_TypeDef* GPIOx, uint16_t GPIO_Pin) {
  const int port = twin::gpio::port_index(GPIOx);
  // A single bit shares no bits with itself minus one: 0x0020 & 0x001F is 0, and the trailing zero
  // count gives pin 5. Zero is excluded because that count is undefined for it.
  if (GPIO_Pin != 0 && (GPIO_Pin & (GPIO_Pin - 1)) == 0) {  // the usual single pin
    return twin::gpio::level_of(g_pins[port][__builtin_ctz(GPIO_Pin)]) ? GPIO_PIN_SET : GPIO_PIN_RESET;
  }
  bool any = false;
  // With several pins the result is set if one of them is high; an empty mask reads as reset.
  twin::gpio::each_pin(GPIO_Pin, [&](int pin) { any = any || twin::gpio::level_of(g_pins[port][pin]); });
  return any ? GPIO_PIN_SET : GPIO_PIN_RESET;
}

void HAL_GPIO_WritePin(GPIO_TypeDef* GPIOx, uint16_t GPIO_Pin, GPIO_PinState PinState) {
  const int port = twin::gpio::port_index(GPIOx);
  ++twin::detail::g_output_revision;
  twin::gpio::each_pin(GPIO_Pin, [&](int pin) {
    auto& s = g_pins[port][pin];
    const bool before = twin::gpio::level_of(s);
    s.latch = PinState != GPIO_PIN_RESET;
    twin::gpio::level_changed(port, pin, before);
  });
}

void HAL_GPIO_TogglePin(GPIO_TypeDef* GPIOx, uint16_t GPIO_Pin) {
  const int port = twin::gpio::port_index(GPIOx);
  ++twin::detail::g_output_revision;
  twin::gpio::each_pin(GPIO_Pin, [&](int pin) {
    auto& s = g_pins[port][pin];
    const bool before = twin::gpio::level_of(s);
    s.latch = !s.latch;
    twin::gpio::level_changed(port, pin, before);
  });
}

void HAL_GPIO_EXTI_IRQHandler(uint16_t GPIO_Pin) {
  bool was_pending = false;
  twin::gpio::each_pin(GPIO_Pin, [&](int pin) {
    if (g_lines[pin].pending) {
      // Cleared before the callback runs, so an edge that arrives during the callback can mark the
      // line again.
      g_lines[pin].pending = false;
      was_pending = true;
    }
  });
  // One call covers the whole mask, even if only some of its lines were pending.
  if (was_pending) HAL_GPIO_EXTI_Callback(GPIO_Pin);
}

__attribute__((weak)) void HAL_GPIO_EXTI_Callback(uint16_t GPIO_Pin) { (void)GPIO_Pin; }
}
