/*
 * Brings the driver's state, the simulated chip and I2C1 to a known start before each test, and
 * turns what a test leaves behind into lists it can compare. SetUp() starts recording last, once
 * the bus is ready. From then on frames() splits the logged transactions and lit_pixels() reads
 * the frame buffer.
 */
#include "display_fixture.h"

#include <cstring>

#include "i2c.h"
#include "stm32f4xx_hal.h"

extern "C" {
void Error_Handler(void) {}
// HAL_Delay() and the HAL timeouts count this tick, so without it they would not end.
void SysTick_Handler(void) { HAL_IncTick(); }
}

void DisplayTest::SetUp() {
  // As after a board reset, also when the tests share one process.
  std::memset(OLED_Buffer, 0, sizeof OLED_Buffer);
  SSD1306 = OLED_t{};
  twin::reset();
  ASSERT_EQ(HAL_Init(), HAL_OK);
  MX_I2C1_Init();
  ASSERT_EQ(hi2c1.State, HAL_I2C_STATE_READY);
  bus().set_recording(true);
}

std::vector<std::pair<int, int>> DisplayTest::lit_pixels() {
  std::vector<std::pair<int, int>> lit;
  for (int y = 0; y < OLED_HEIGHT; ++y)
    for (int x = 0; x < OLED_WIDTH; ++x)
      if (buffer_pixel(x, y)) lit.emplace_back(x, y);
  return lit;
}

std::vector<DisplayTest::Frame> DisplayTest::frames() {
  std::vector<Frame> out;
  for (const auto& t : bus().log()) {
    EXPECT_EQ(t.address, 0x3C);
    EXPECT_FALSE(t.bytes.empty());
    // EXPECT_FALSE does not stop the loop, and begin() + 1 needs at least one byte.
    if (t.bytes.empty()) continue;
    out.push_back({t.bytes[0], {t.bytes.begin() + 1, t.bytes.end()}});
  }
  return out;
}

void send(std::initializer_list<std::uint8_t> bytes) {
  std::vector<std::uint8_t> v(bytes);
  ASSERT_TRUE(twin::i2c::bus(1).write(twin::Ssd1306::kAddress, v.data(), v.size()));
}
