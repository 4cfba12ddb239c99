// Shared set-up for the display tests: a running tick, I2C1 initialised
// with the board's settings, the bus recorded.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "OLED.h"
#include "twin/core.h"
#include "twin/i2c.h"
#include "twin/ssd1306.h"

// The driver's private state, looked at from outside as a debugger would.
extern "C" {
extern uint8_t OLED_Buffer[OLED_BUFFER_SIZE];
extern OLED_t SSD1306;
}

class DisplayTest : public ::testing::Test {
 protected:
  void SetUp() override;

  static twin::i2c::Bus& bus() { return twin::i2c::bus(1); }
  static twin::Ssd1306& display() { return twin::ssd1306::board_display(); }

  static bool buffer_pixel(int x, int y) { return (OLED_Buffer[x + (y / 8) * OLED_WIDTH] >> (y % 8)) & 1; }
  // Lit pixels of the frame buffer, row by row.
  static std::vector<std::pair<int, int>> lit_pixels();
  static void clear_buffer() { OLED_Fill(Black); }

  // The recorded bus traffic as (control byte, payload) per transaction.
  struct Frame {
    std::uint8_t control;
    std::vector<std::uint8_t> payload;
  };
  static std::vector<Frame> frames();
};

// Sends raw bytes to the display (control byte first) as one transaction.
void send(std::initializer_list<std::uint8_t> bytes);
