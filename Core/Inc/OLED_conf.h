// Display bus, address and font selection.
#pragma once
#include "i2c.h"

#define OLED_I2C_PORT hi2c1
#define OLED_I2C_ADDR (0x3C << 1)

#define OLED_INCLUDE_FONT_6x8
#define OLED_INCLUDE_FONT_7x10
#define OLED_INCLUDE_FONT_11x18
#define OLED_INCLUDE_FONT_16x26
