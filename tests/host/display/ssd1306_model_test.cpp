// The SSD1306 model: framing, command decoding, RAM addressing, the glass,
// and the bus timing the foreground waits for.
#include <map>

#include "display_fixture.h"
#include "i2c.h"

namespace {

using Model = DisplayTest;
using Addressing = twin::Ssd1306::Addressing;

// Panel on, pump on, the board's orientation: RAM maps straight to glass.
void switch_on() { send({0x00, 0x8D, 0x14, 0xA1, 0xC8, 0xAF}); }

// The first byte after the address is a control byte whose top bit decides how far it reaches:
// with 0x00 or 0x40 the whole rest of the transfer is commands or data, with 0x80 or 0xC0 just the
// next byte is. The RAM pointer carries on from one send to the next, so the columns checked below
// depend on the order of the sends.
TEST_F(Model, ControlByteChoosesCommandsOrDataAndCoInterleavesThem) {
  send({0x00, 0xAF});  // Co = 0, commands
  EXPECT_TRUE(display().registers().display_on);
  send({0x40, 0xAE, 0x12});  // Co = 0, data: 0xAE is a RAM byte here
  EXPECT_TRUE(display().registers().display_on);
  EXPECT_EQ(display().ram(0, 0), 0xAE);
  EXPECT_EQ(display().ram(0, 1), 0x12);

  // Co = 1: one byte, then a new control byte.
  send({0x80, 0xA7, 0xC0, 0x55, 0x80, 0xA5});
  // 0x80 marks 0xA7 as a command, 0xC0 marks 0x55 as data, and the second 0x80 marks 0xA5 as a
  // command. The data byte lands in column 2 because two data bytes went before it.
  EXPECT_TRUE(display().registers().inverse);
  EXPECT_TRUE(display().registers().entire_on);
  EXPECT_EQ(display().ram(0, 2), 0x55);
}

TEST_F(Model, ParameterBytesMayComeInLaterTransactions) {
  // The driver sends 0x81 and its value in two transactions.
  send({0x00, 0x81});
  // A command still waiting for its parameter leaves the register at its reset value.
  EXPECT_EQ(display().registers().contrast, 0x7F);
  send({0x00, 0x10});
  // 0x10 is also a command code of its own, so finding it in the contrast shows that the pending
  // 0x81 outlived the end of its transaction.
  EXPECT_EQ(display().registers().contrast, 0x10);
  EXPECT_EQ(display().registers().column, 0) << "parameter taken as a column command";

  // A scroll set-up swallows its six parameters, whatever they look like.
  send({0x00, 0x26, 0x00, 0xAF, 0x00, 0xA7, 0x00, 0xFF, 0x2F});
  // 0xAF and 0xA7 sit among the six bytes after 0x26; decoded as commands they would switch the
  // panel on and invert it. 0x2F is the first byte after the parameters and starts the scroll.
  EXPECT_FALSE(display().registers().display_on);
  EXPECT_FALSE(display().registers().inverse);
  EXPECT_TRUE(display().registers().scrolling);
  EXPECT_EQ(display().unknown_commands(), 0u);
  // 0xE3 is the controller's NOP and must not be counted, which leaves 0xFE as the one unknown
  // code.
  send({0x00, 0xE3, 0xFE});
  EXPECT_EQ(display().unknown_commands(), 1u);
}

TEST_F(Model, CommandsSetTheirRegisters) {
  send({0x00, 0x8D, 0x14, 0x81, 0x33, 0xA1, 0xA7, 0xA5, 0xC8, 0x52, 0xD3, 0x45, 0xA8, 0x1F, 0xDA, 0x22,
        0xD5, 0xF0, 0xD9, 0xF1, 0xDB, 0x30, 0xAF});
  // The checks after the second send read through this same reference, so registers() has to hand
  // out the live state and not a copy.
  const auto& r = display().registers();
  EXPECT_TRUE(r.charge_pump);
  EXPECT_EQ(r.contrast, 0x33);
  EXPECT_TRUE(r.segment_remap);
  EXPECT_TRUE(r.inverse);
  EXPECT_TRUE(r.entire_on);
  EXPECT_TRUE(r.com_remap);
  // The start line is packed into the command itself: 0x52 is 0x40 plus 0x12.
  EXPECT_EQ(r.start_line, 0x12);
  // Six bits of the offset count, so 0x45 is stored as 0x05.
  EXPECT_EQ(r.offset, 0x05);
  // The multiplex parameter is the row count less one: 0x1F gives 32.
  EXPECT_EQ(r.multiplex, 32);
  EXPECT_FALSE(r.com_alternative);
  EXPECT_TRUE(r.com_lr_remap);
  EXPECT_EQ(r.clock, 0xF0);
  EXPECT_EQ(r.precharge, 0xF1);
  EXPECT_EQ(r.vcomh, 0x30);
  EXPECT_TRUE(r.display_on);

  // Out-of-range values are ignored as the controller does.
  send({0x00, 0xA8, 0x0E, 0x20, 0x03, 0x8D, 0x10});
  // 0x0E would mean 15 rows, below the controller's minimum of 16, and 3 is no addressing mode, so
  // both registers keep their values. 0x8D 0x10 is a valid command with the enable bit clear and
  // does turn the pump off.
  EXPECT_EQ(r.multiplex, 32);
  EXPECT_EQ(r.addressing, Addressing::Page);
  EXPECT_FALSE(r.charge_pump);
}

TEST_F(Model, AddressingModesWalkTheirWindow) {
  struct Case {
    const char* name;
    std::vector<uint8_t> setup;
    std::vector<std::pair<int, int>> cells;  // (page, column) of five data bytes in turn
  };
  // Five bytes into a window of four cells show the wrap back to its first cell. In page mode 0x0D
  // and 0x17 give the low and high half of column 0x7D = 125; after column 127 the pointer returns
  // to 125, not to 0, and the page stays.
  const Case cases[] = {
      {"horizontal", {0x20, 0x00, 0x21, 10, 11, 0x22, 2, 3}, {{2, 10}, {2, 11}, {3, 10}, {3, 11}, {2, 10}}},
      {"vertical", {0x20, 0x01, 0x21, 10, 11, 0x22, 2, 3}, {{2, 10}, {3, 10}, {2, 11}, {3, 11}, {2, 10}}},
      {"horizontal full", {0x20, 0x00, 0x21, 126, 127, 0x22, 6, 7}, {{6, 126}, {6, 127}, {7, 126}, {7, 127}, {6, 126}}},
      {"page", {0x20, 0x02, 0xB5, 0x0D, 0x17}, {{5, 125}, {5, 126}, {5, 127}, {5, 125}, {5, 126}}},
      {"page start in horizontal mode", {0x20, 0x00, 0xB3, 0x04, 0x10}, {{3, 4}, {3, 5}, {3, 6}, {3, 7}, {3, 8}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    twin::ssd1306::board_display().power_on_reset();
    std::vector<uint8_t> setup{0x00};
    setup.insert(setup.end(), c.setup.begin(), c.setup.end());
    ASSERT_TRUE(bus().write(0x3C, setup.data(), setup.size()));
    send({0x40, 1, 2, 3, 4, 5});
    std::map<std::pair<int, int>, uint8_t> expected;  // later bytes overwrite earlier ones
    // In the horizontal case cell (2, 10) takes 1 and then, after the wrap, 5, so 5 is what the
    // map expects there.
    for (size_t i = 0; i < c.cells.size(); ++i) expected[c.cells[i]] = static_cast<uint8_t>(i + 1);
    for (const auto& [cell, value] : expected) {
      EXPECT_EQ(display().ram(cell.first, cell.second), value) << "page " << cell.first << " column " << cell.second;
    }
  }
}

TEST_F(Model, GlassIsDarkWithoutPanelOrChargePumpAndFollowsContrast) {
  send({0x40, 0xFF});  // RAM column 0, page 0
  switch_on();
  ASSERT_TRUE(display().glass().lit(0, 0));
  const uint8_t bright = display().glass().at(0, 0);
  send({0x00, 0x81, 0x00});
  const uint8_t dim = display().glass().at(0, 0);
  EXPECT_GT(dim, 0);
  EXPECT_LT(dim, bright);

  // Pump off with the panel on, then pump on with the panel off: each condition alone must darken
  // the glass.
  send({0x00, 0x8D, 0x10});
  EXPECT_EQ(display().glass(), twin::Glass{});
  send({0x00, 0x8D, 0x14, 0xAE});
  EXPECT_EQ(display().glass(), twin::Glass{});
}

TEST_F(Model, GlassShowsWhereTheSettingsPutRamColumn0Row0) {
  struct Case {
    const char* name;
    std::vector<uint8_t> commands;
    int x, y;  // where RAM column 0, row 0 shows
  };
  const Case cases[] = {
      {"board orientation", {}, 0, 0},
      {"segment not remapped", {0xA0}, 127, 0},
      {"COM scan not remapped", {0xC0}, 0, 63},
      {"neither remapped", {0xA0, 0xC0}, 127, 63},
      {"start line 1", {0x41}, 0, 63},
      {"display offset 2", {0xD3, 0x02}, 0, 62},
      {"sequential COM pins", {0xDA, 0x02}, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without the reset a remap or offset would carry over into the next case, and the RAM pointer
    // would have moved on from column 0.
    twin::ssd1306::board_display().power_on_reset();
    switch_on();
    send({0x40, 0x01});
    std::vector<uint8_t> cmds{0x00};
    cmds.insert(cmds.end(), c.commands.begin(), c.commands.end());
    ASSERT_TRUE(bus().write(0x3C, cmds.data(), cmds.size()));
    const twin::Glass g = display().glass();
    std::vector<std::pair<int, int>> lit;
    for (int y = 0; y < 64; ++y)
      for (int x = 0; x < 128; ++x)
        if (g.lit(x, y)) lit.emplace_back(x, y);
    // Comparing the whole list also proves that no second pixel is lit.
    EXPECT_EQ(lit, (std::vector<std::pair<int, int>>{{c.x, c.y}}));
  }
}

TEST_F(Model, SequentialComPinsInterleaveTheHalvesOfTheRam) {
  switch_on();
  send({0x00, 0xDA, 0x02, 0xB4});  // page 4 holds rows 32..39
  send({0x40, 0x01});
  const twin::Glass g = display().glass();
  EXPECT_TRUE(g.lit(0, 1)) << "RAM row 32 shows right below row 0";
  EXPECT_FALSE(g.lit(0, 32));
}

// Each step builds on the settings the one before left behind, so the sends cannot be reordered.
TEST_F(Model, InverseEntireOnAndMultiplex) {
  switch_on();
  send({0x40, 0x01});
  auto lit_count = [] {
    const twin::Glass g = DisplayTest::display().glass();
    return std::count_if(g.level.begin(), g.level.end(), [](uint8_t l) { return l != 0; });
  };
  EXPECT_EQ(lit_count(), 1);
  send({0x00, 0xA7});
  EXPECT_EQ(lit_count(), 128 * 64 - 1);
  EXPECT_FALSE(display().glass().lit(0, 0));
  send({0x00, 0xA6, 0xA5});
  EXPECT_EQ(lit_count(), 128 * 64);
  send({0x00, 0xA8, 0x1F});  // 32 rows driven
  EXPECT_EQ(lit_count(), 128 * 32);
  // Back to showing RAM: the pixel written at the start is still there and lies within the 32
  // driven rows.
  send({0x00, 0xA4});
  EXPECT_EQ(lit_count(), 1);
}

TEST_F(Model, TransfersTakeBitTimesWhileInterruptsGoOn) {
  // 100 kHz: 10 us a bit, 9 bits a byte, one bit each for START and STOP.
  const twin::Time bit = 10 * twin::kUs;
  EXPECT_EQ(bus().config().bit_time, bit);
  EXPECT_EQ(bus().config().clock_speed, 100000u);

  const twin::Time t0 = twin::now();
  OLED_WriteCommand(0xAF);
  // Address, control byte and command make three bytes: 29 bit times, or 290 us.
  EXPECT_EQ(twin::now() - t0, (2 + 9 * 3) * bit);

  const uint32_t tick0 = HAL_GetTick();
  const twin::Time t1 = twin::now();
  // The total fits eight pages, each with three 3-byte commands and one 130-byte data transfer: 8
  // * (9 + 130) = 1112. That takes 10072 bit times, about 100.7 ms, hence the 100 ticks expected
  // below.
  OLED_UpdateScreen();
  const twin::Time refresh = twin::now() - t1;
  // 1112 bytes on the bus in 32 transactions.
  EXPECT_EQ(refresh, (1112 * 9 + 32 * 2) * bit);
  EXPECT_GE(HAL_GetTick() - tick0, 100u) << "the tick kept running during the transfer";

  const auto& log = bus().log();
  ASSERT_EQ(log.size(), 33u);
  EXPECT_EQ(log.back().end - log.back().begin, (2 + 9 * 130) * bit);
}

TEST_F(Model, ObserverSeesVisibleChangesOnly) {
  std::vector<twin::Time> calls;
  display().set_observer([&](twin::Time t) { calls.push_back(t); });
  send({0x00, 0xB2, 0x00, 0x10});  // pointer moves only
  EXPECT_TRUE(calls.empty());
  send({0x40, 0x00});  // RAM unchanged
  EXPECT_TRUE(calls.empty());
  const auto gen = display().generation();
  // This write is reported although the panel is not switched on until the next send; each of the
  // two sends gives one call and one generation.
  send({0x40, 0x01});
  send({0x00, 0xAF});
  EXPECT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls.back(), twin::now());
  EXPECT_EQ(display().generation(), gen + 2);
  // The observer holds a reference to the local vector, so it has to go before the vector does.
  display().set_observer(nullptr);
}

}  // namespace
