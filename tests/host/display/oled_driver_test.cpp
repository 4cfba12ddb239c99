// Frame buffer addressing and the driver's bus traffic.
#include <array>

#include "display_fixture.h"
#include "i2c.h"

namespace {

using Driver = DisplayTest;

// A byte holds eight rows of one column, lowest bit on top: the index is x + (y / 8) * 128 and the
// bit is y % 8. For (5, 9) that gives 5 + 128 = 133 and bit 1. The cases at 128 and 64 are the
// first coordinates off the screen.
TEST_F(Driver, DrawPixelSetsItsBitAndClipsOutsideTheScreen) {
  struct Case {
    uint8_t x, y;
    int byte;  // -1: nothing may change
    uint8_t bit;
  };
  const Case cases[] = {
      {0, 0, 0, 0},   {5, 9, 133, 1},   {127, 63, 1023, 7}, {127, 0, 127, 0},
      {128, 0, -1, 0}, {0, 64, -1, 0}, {255, 255, -1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "(" << int(c.x) << ", " << int(c.y) << ")");
    clear_buffer();
    OLED_DrawPixel(c.x, c.y, White);
    // The whole buffer is compared, so a stray write elsewhere fails as well as a missing bit.
    std::array<uint8_t, OLED_BUFFER_SIZE> expected{};
    if (c.byte >= 0) expected[static_cast<size_t>(c.byte)] = static_cast<uint8_t>(1u << c.bit);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), OLED_Buffer));
  }
}

// Fill tests for Black and DrawPixel tests for White, so a value that is neither, such as 2,
// lights in one and clears in the other.
TEST_F(Driver, ColourValuesOtherThanWhiteClearAndFillLightsForAnyNonBlack) {
  OLED_Fill(static_cast<OLED_COLOR>(2));
  for (uint8_t b : OLED_Buffer) ASSERT_EQ(b, 0xFF);

  // Black and 2 both clear exactly their own bit.
  OLED_DrawPixel(5, 9, Black);
  OLED_DrawPixel(6, 10, static_cast<OLED_COLOR>(2));
  // Row 9 is bit 1 of its byte, so 0xFF becomes 0xFD; row 10 is bit 2, which leaves 0xFB. Byte 135
  // shows that the neighbour is untouched.
  EXPECT_EQ(OLED_Buffer[133], 0xFD);
  EXPECT_EQ(OLED_Buffer[134], 0xFB);
  EXPECT_EQ(OLED_Buffer[135], 0xFF);

  OLED_Fill(Black);
  for (uint8_t b : OLED_Buffer) ASSERT_EQ(b, 0x00);
}

// Fill(White) still gives 0xFF with the flag set, while a White pixel is cleared, leaving 0xFE. A
// Black pixel then lights the same bit again.
TEST_F(Driver, InvertedFlagSwapsColoursInDrawPixelButNotInFill) {
  SSD1306.Inverted = 1;
  OLED_Fill(White);
  OLED_DrawPixel(0, 0, White);
  OLED_DrawPixel(1, 0, static_cast<OLED_COLOR>(2));  // anything not Black becomes Black
  EXPECT_EQ(OLED_Buffer[0], 0xFE);
  EXPECT_EQ(OLED_Buffer[1], 0xFE);
  OLED_DrawPixel(0, 0, Black);
  EXPECT_EQ(OLED_Buffer[0], 0xFF);
}

TEST_F(Driver, InitSendsTheStartUpSequenceThenClearsTheScreen) {
  OLED_Fill(White);  // stale picture that the start-up must wipe
  // Start from a cursor other than (0, 0), or the check that init resets it would prove nothing.
  SSD1306.CurrentX = 40;
  SSD1306.CurrentY = 20;
  const twin::Time before = twin::now();
  OLED_Init();

  const std::vector<uint8_t> config = {0xAE, 0x20, 0x00, 0xB0, 0xC8, 0x00, 0x10, 0x40, 0x81, 0xFF,
                                       0xA1, 0xA6, 0xA8, 0x3F, 0xA4, 0xD3, 0x00, 0xD5, 0xF0, 0xD9,
                                       0x22, 0xDA, 0x12, 0xDB, 0x20, 0x8D, 0x14, 0xAF};
  const auto f = frames();
  // 28 configuration bytes, each in its own transaction, then 8 pages of 4 transactions: 60 in
  // all. ASSERT is needed because the loops below index f up to that size.
  ASSERT_EQ(f.size(), config.size() + 32);
  for (size_t i = 0; i < config.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(f[i].control, 0x00);
    EXPECT_EQ(f[i].payload, std::vector<uint8_t>{config[i]});
  }
  for (int page = 0; page < 8; ++page) {
    SCOPED_TRACE(page);
    // Each page sends its page number, the low and high column commands, then 128 data bytes. Page
    // 2, for example, starts at 28 + 8 = 36 and has its data at 39.
    const size_t at = config.size() + 4 * static_cast<size_t>(page);
    EXPECT_EQ(f[at].payload, std::vector<uint8_t>{static_cast<uint8_t>(0xB0 + page)});
    EXPECT_EQ(f[at + 1].payload, std::vector<uint8_t>{0x00});
    EXPECT_EQ(f[at + 2].payload, std::vector<uint8_t>{0x10});
    EXPECT_EQ(f[at + 3].control, 0x40);
    EXPECT_EQ(f[at + 3].payload, std::vector<uint8_t>(128, 0x00));
  }
  // Nothing reaches the display before the 100 ms wait is over.
  EXPECT_GE(bus().log().front().begin - before, 100 * twin::kMs);

  EXPECT_EQ(SSD1306.CurrentX, 0);
  EXPECT_EQ(SSD1306.CurrentY, 0);
  EXPECT_EQ(SSD1306.Initialized, 1);
  EXPECT_EQ(SSD1306.DisplayOn, 1);
  EXPECT_EQ(SSD1306.Inverted, 0);
}

TEST_F(Driver, UpdateScreenSendsTheBufferPageByPageUnchanged) {
  // The i / 128 term makes all pages differ. One page further on, i * 7 grows by 896, which is 128
  // modulo 256, so without the term pages two apart would be identical and a mix-up between them
  // would go unseen.
  for (int i = 0; i < OLED_BUFFER_SIZE; ++i) OLED_Buffer[i] = static_cast<uint8_t>(i * 7 + i / 128);
  std::array<uint8_t, OLED_BUFFER_SIZE> before;
  std::copy(std::begin(OLED_Buffer), std::end(OLED_Buffer), before.begin());

  OLED_UpdateScreen();

  const auto f = frames();
  ASSERT_EQ(f.size(), 32u);
  for (int page = 0; page < 8; ++page) {
    SCOPED_TRACE(page);
    const auto& data = f[4 * static_cast<size_t>(page) + 3];
    ASSERT_EQ(data.control, 0x40);
    EXPECT_TRUE(std::equal(data.payload.begin(), data.payload.end(), before.begin() + 128 * page,
                           before.begin() + 128 * (page + 1)));
  }
  EXPECT_TRUE(std::equal(before.begin(), before.end(), OLED_Buffer));
}

TEST_F(Driver, ContrastAndDisplayOnSendTheirCommands) {
  struct Case {
    void (*call)();
    std::vector<uint8_t> sent;
    int display_on;  // -1: not recorded by this call
  };
  const Case cases[] = {
      {[] { OLED_SetContrast(0); }, {0x81, 0x00}, -1},
      {[] { OLED_SetContrast(0x7F); }, {0x81, 0x7F}, -1},
      {[] { OLED_SetDisplayOn(5); }, {0xAF}, 1},
      {[] { OLED_SetDisplayOn(1); }, {0xAF}, 1},
      {[] { OLED_SetDisplayOn(0); }, {0xAE}, 0},
  };
  for (const Case& c : cases) {
    bus().clear_log();
    // 7 is a value neither display command stores, so it shows whether a call wrote the field.
    // SetContrast must leave it alone, and SetDisplayOn(5) must store 1, not 5.
    SSD1306.DisplayOn = 7;
    c.call();
    std::vector<uint8_t> sent;
    for (const auto& fr : frames()) {
      EXPECT_EQ(fr.control, 0x00);
      EXPECT_EQ(fr.payload.size(), 1u) << "one command byte per transaction";
      sent.insert(sent.end(), fr.payload.begin(), fr.payload.end());
    }
    EXPECT_EQ(sent, c.sent);
    EXPECT_EQ(SSD1306.DisplayOn, c.display_on < 0 ? 7 : c.display_on);
  }
}

// The driver ignores bus errors, so its own state advances as if the display were there; only the
// bus log and the model show that nothing arrived.
TEST_F(Driver, WithTheDisplayUnpluggedEveryOperationReturnsAndTheBufferKeepsThePicture) {
  twin::ssd1306::set_plugged(false);
  OLED_Init();
  OLED_DrawPixel(3, 4, White);
  OLED_Line(0, 63, 127, 63, White);
  OLED_SetContrast(10);
  OLED_SetDisplayOn(0);
  OLED_UpdateScreen();

  EXPECT_EQ(SSD1306.Initialized, 1);
  EXPECT_EQ(SSD1306.DisplayOn, 0);
  EXPECT_TRUE(buffer_pixel(3, 4));
  // The line along row 63 gives 128 pixels and (3, 4) one more.
  EXPECT_EQ(lit_pixels().size(), 129u);
  // With an empty log the loop below would check nothing and still pass.
  ASSERT_FALSE(bus().log().empty());
  for (const auto& t : bus().log()) {
    EXPECT_FALSE(t.acknowledged);
    EXPECT_TRUE(t.bytes.empty()) << "the transfer ends after the address byte";
  }
  EXPECT_EQ(display().data_bytes(), 0u);

  // The HAL reports it (the driver does not look): no acknowledge, after the
  // START, the address byte and the STOP.
  uint8_t byte = 0xAF;
  const twin::Time t0 = twin::now();
  // The HAL takes the address shifted left by one bit: 0x3C becomes 0x78.
  EXPECT_EQ(HAL_I2C_Mem_Write(&hi2c1, 0x78, 0x00, I2C_MEMADD_SIZE_8BIT, &byte, 1, HAL_MAX_DELAY), HAL_ERROR);
  EXPECT_EQ(hi2c1.ErrorCode, HAL_I2C_ERROR_AF);
  // One bit time each for START and STOP and nine for the address byte with its acknowledge slot
  // make 11, at 10 us each: 110 us.
  EXPECT_EQ(twin::now() - t0, 11 * 10 * twin::kUs);

  // Plugged back in, the next start-up and refresh bring the picture.
  twin::ssd1306::set_plugged(true);
  // The display missed the first start-up, and init also wipes the frame buffer, so the pixel has
  // to be drawn again before the refresh.
  OLED_Init();
  OLED_DrawPixel(3, 4, White);
  OLED_UpdateScreen();
  EXPECT_TRUE(display().glass().lit(3, 4));
}

}  // namespace
