// The board display as the twin wires it: on I2C1, plugged in after reset.
#include "twin/ssd1306.h"

namespace twin {

namespace ssd1306 {

namespace {
bool g_plugged = true;

void reset_board_display() {
  board_display().power_on_reset();
  set_plugged(true);
}
}  // namespace

Ssd1306& board_display() {
  // The I2C1 bus attaches it when the board is wired up (first bus use).
  static Ssd1306 display(&now);
  static const bool hooked = (on_reset(&reset_board_display), true);
  (void)hooked;
  return display;
}

void set_plugged(bool on) {
  i2c::Bus& bus = i2c::bus(1);
  Ssd1306& d = board_display();
  if (on == g_plugged) return;
  g_plugged = on;
  d.power_on_reset();  // unplugged it has no supply; plugged back it starts afresh
  if (on) {
    bus.attach(Ssd1306::kAddress, &d);
  } else {
    bus.detach(Ssd1306::kAddress);
  }
}

bool plugged() { return g_plugged; }

}  // namespace ssd1306

}  // namespace twin
