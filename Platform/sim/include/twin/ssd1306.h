// The board's SSD1306 module as the twin wires it: the board model's
// display on I2C1 at 0x3C.
#pragma once
#include "board/ssd1306.h"
#include "twin/core.h"
#include "twin/i2c.h"

namespace twin {

using board::Glass;
using board::Ssd1306;

namespace ssd1306 {
// The board's display: on I2C1 at 0x3C, plugged in after every reset.
Ssd1306& board_display();
// Unplugging takes the display off the bus (its address goes unanswered)
// and powers it down; plugging it back starts it from power-on reset.
void set_plugged(bool plugged);
bool plugged();
}  // namespace ssd1306

}  // namespace twin
