// The blocks the programs only set up: what their set-up polls see, and
// what the models refuse to fake.
#include "chip_fixture.h"

namespace emu::test {
namespace {

constexpr std::uint32_t POWER = SDIO + 0x00, CLKCR = SDIO + 0x04, CMD = SDIO + 0x0C, STA = SDIO + 0x34,
                        ICR = SDIO + 0x38;
constexpr std::uint32_t CPSMEN = 1u << 10, CTIMEOUT = 1u << 2, CMDSENT = 1u << 7, CMDACT = 1u << 11;
constexpr std::uint32_t GRSTCTL = OTG_FS + 0x010, CSRST = 1u, AHBIDL = 1u << 31;

// SDIO at the board's identification clock: 48 MHz / (0x76 + 2) = 400 kHz.
struct CardSlot : Chip {
  explicit CardSlot(bool crystal = true, bool card = false)
      : Chip(periph::Options{.crystal = crystal, .sd_card = card}) {
    if (crystal) board_clocks();
    set(APB2ENR, 1u << 11);
    wr(CLKCR, 0x76);
    wr(POWER, 3);
    set(CLKCR, 1u << 8);
  }
};

TEST(Sdio, EmptySlotSendsCommandsAndTimesOutOnResponses) {
  CardSlot s;
  constexpr double kCardClock = 400e3;
  // CMD0 (no response): sent after 48 clocks.
  Time t0 = s.m.now();
  s.wr(CMD, 0 | CPSMEN);
  EXPECT_EQ(s.rd(STA), CMDACT);
  s.m.advance_to(t0 + static_cast<Time>(48 / kCardClock * 1e9) + 1);
  EXPECT_EQ(s.rd(STA), CMDSENT);
  s.wr(ICR, 0x7FF);
  EXPECT_EQ(s.rd(STA), 0u);
  // CMD8 (short response): no card answers within 64 clocks.
  t0 = s.m.now();
  s.wr(CMD, 8 | (1u << 6) | CPSMEN);
  s.m.advance_to(t0 + static_cast<Time>(48 / kCardClock * 1e9));
  EXPECT_EQ(s.rd(STA) & CTIMEOUT, 0u);
  s.m.advance_to(t0 + static_cast<Time>(112 / kCardClock * 1e9) + 1);
  EXPECT_EQ(s.rd(STA), CTIMEOUT);
}

TEST(Sdio, InterruptLineIsToldOnlyOfChanges) {
  CardSlot s;
  int asserts = 0;
  s.m.on_set_irq = [&](int line, bool asserted) { asserts += line == periph::Sdio::kIrq && asserted; };
  s.wr(SDIO + 0x3C, CMDSENT);  // MASK
  s.wr(CMD, 0 | CPSMEN);
  s.m.advance_by(1 * kMs);
  EXPECT_TRUE(s.m.irq(periph::Sdio::kIrq));
  s.wr(SDIO + 0x3C, CMDSENT);  // writes that leave the line asserted
  s.wr(SDIO + 0x08, 0x1234);
  EXPECT_EQ(asserts, 1);
  s.wr(ICR, CMDSENT);
  EXPECT_FALSE(s.m.irq(periph::Sdio::kIrq));
}

TEST(Sdio, WithoutACardClockACommandNeverCompletes) {
  CardSlot s(false);  // no crystal: no PLL, no 48 MHz
  s.wr(CMD, 0 | CPSMEN);
  s.m.advance_by(10 * kMs);
  EXPECT_EQ(s.rd(STA), CMDACT);
}

TEST(Sdio, CardInTheSlotAnswersIdentification) {
  CardSlot s(true, true);
  // Sends a command and waits for its end; the status it ended with.
  auto send = [&](unsigned index, std::uint32_t arg, unsigned waitresp) {
    s.wr(ICR, 0x7FF);
    s.wr(SDIO + 0x08, arg);
    s.wr(CMD, index | (waitresp << 6) | CPSMEN);
    s.m.advance_until([&] { return (s.rd(STA) & CMDACT) == 0; }, 5 * kMs, 1 * kUs);
    return s.rd(STA);
  };
  constexpr std::uint32_t CMDREND = 1u << 6, CCRCFAIL = 1u;
  EXPECT_EQ(send(0, 0, 0), CMDSENT);
  EXPECT_EQ(send(8, 0x1AA, 1), CMDREND);
  EXPECT_EQ(s.rd(SDIO + 0x10), 8u);
  EXPECT_EQ(s.rd(SDIO + 0x14) & 0xFFFu, 0x1AAu);
  // ACMD41 until the card leaves its busy state; R3 has no CRC.
  std::uint32_t ocr = 0;
  for (int tries = 0; tries < 5 && !(ocr & (1u << 31)); ++tries) {
    EXPECT_EQ(send(55, 0, 1), CMDREND);
    EXPECT_NE(s.rd(SDIO + 0x14) & (1u << 5), 0u);  // APP_CMD
    EXPECT_EQ(send(41, 0xC0100000, 1), CCRCFAIL);
    ocr = s.rd(SDIO + 0x14);
  }
  EXPECT_EQ(ocr & 0xC0000000u, 0xC0000000u);  // ready, high capacity
  EXPECT_EQ(send(2, 0, 3), CMDREND);
  EXPECT_EQ(send(3, 0, 1), CMDREND);
  const std::uint32_t rca = s.rd(SDIO + 0x14) >> 16;
  EXPECT_EQ(send(9, rca << 16, 3), CMDREND);
  const std::uint32_t c_size = ((s.rd(SDIO + 0x18) & 0x3F) << 16) | (s.rd(SDIO + 0x1C) >> 16);
  EXPECT_EQ((c_size + 1) * 1024, periph::Sdio::kCardBlocks);
  EXPECT_EQ(send(7, rca << 16, 1), CMDREND);
  EXPECT_EQ((s.rd(SDIO + 0x14) >> 9) & 0xFu, 3u);  // R1 tells the state the command found
  EXPECT_EQ(send(13, rca << 16, 1), CMDREND);
  EXPECT_EQ((s.rd(SDIO + 0x14) >> 9) & 0xFu, 4u);  // transfer state
  EXPECT_EQ(send(55, rca << 16, 1), CMDREND);
  EXPECT_EQ(send(6, 2, 1), CMDREND);
  EXPECT_EQ(s.chip.sdio->card_bus_width(), 4u);
  EXPECT_FALSE(s.stopped()) << s.last_stop();
  send(17, 0, 1);  // a block read: no program does one
  EXPECT_TRUE(s.stopped());
}

TEST(UsbCore, SoftResetNeedsThe48MHzClock) {
  for (const bool crystal : {true, false}) {
    Chip c(periph::Options{.crystal = crystal});
    if (crystal) c.board_clocks();
    c.set(AHB2ENR, 1u << 7);
    EXPECT_EQ(c.rd(GRSTCTL), AHBIDL);
    c.set(OTG_FS + 0x804, 1u << 1);  // soft disconnect
    c.set(GRSTCTL, CSRST);
    c.m.advance_by(1 * kUs);
    EXPECT_EQ(c.rd(GRSTCTL) & CSRST, crystal ? 0u : CSRST) << (crystal ? "crystal" : "no crystal");
    // The reset takes the soft disconnect with it: set-up code must set it again.
    EXPECT_EQ(c.rd(OTG_FS + 0x804) & (1u << 1), crystal ? 0u : 1u << 1);
  }
}

TEST(UsbCore, HostSeesTheDeviceOnlyWithoutSoftDisconnect) {
  // The device set-up, with or without setting the soft disconnect again
  // after the core reset cleared it.
  for (const bool again : {true, false}) {
    Chip c;
    c.board_clocks();
    c.set(AHB2ENR, 1u << 7);
    const std::uint32_t DCTL = OTG_FS + 0x804, GCCFG = OTG_FS + 0x038, GUSBCFG = OTG_FS + 0x00C, SDIS = 1u << 1;
    c.set(DCTL, SDIS);
    c.set(GUSBCFG, 1u << 6);
    c.set(GRSTCTL, CSRST);
    c.m.advance_by(1 * kUs);
    if (again) c.set(DCTL, SDIS);
    c.set(GCCFG, 1u << 16);  // transceiver on
    c.wr(GUSBCFG, (c.rd(GUSBCFG) & ~(1u << 29)) | (1u << 30));
    c.set(DCTL, SDIS);
    EXPECT_FALSE(c.chip.usb->pull_up());
    EXPECT_EQ(c.chip.usb->pull_up_ever(), !again) << (again ? "set again" : "not set again");
  }
}

TEST(Usart, TransmitEmptyAndCompleteAtTheBaudRate) {
  struct Case {
    const char* name;
    std::uint32_t brr, over8;
  };
  // 115200 Bd at 42 MHz: USARTDIV 22.79 (16x) or 45.57 (8x): 8.69 us a bit.
  const Case cases[] = {
      {"16x oversampling", 0x16D, 0},
      {"8x oversampling", 0x2D5, 1u << 15},
  };
  for (const Case& k : cases) {
    Chip c;
    c.board_clocks();
    c.set(APB1ENR, 1u << 17);
    c.wr(USART2 + 0x0C, k.over8);
    c.wr(USART2 + 0x08, k.brr);
    c.wr(USART2 + 0x0C, k.over8 | (1u << 13) | (1u << 3));
    EXPECT_EQ(c.rd(USART2 + 0x00), 0xC0u) << k.name;  // TXE, TC
    const Time t0 = c.m.now();
    c.wr(USART2 + 0x04, 0x55);
    EXPECT_EQ(c.rd(USART2 + 0x00) & 0x40u, 0u) << k.name;
    c.m.advance_to(t0 + 86 * kUs);  // 10 bits
    EXPECT_EQ(c.rd(USART2 + 0x00) & 0x40u, 0u) << k.name;
    c.m.advance_to(t0 + 87 * kUs);
    EXPECT_EQ(c.rd(USART2 + 0x00) & 0x40u, 0x40u) << k.name;
  }
}

TEST(Usart, DataRegisterHoldsABackToBackByteUntilTheFrameIsOut) {
  Chip c;
  c.board_clocks();
  c.set(APB1ENR, 1u << 17);
  c.wr(USART2 + 0x08, 0x16D);
  c.wr(USART2 + 0x0C, (1u << 13) | (1u << 3));
  const Time t0 = c.m.now();
  c.wr(USART2 + 0x04, 0x55);
  EXPECT_EQ(c.rd(USART2 + 0x00) & 0xC0u, 0u);  // DR full until the shift register takes it
  c.m.advance_by(1);
  EXPECT_EQ(c.rd(USART2 + 0x00) & 0xC0u, 0x80u);
  c.wr(USART2 + 0x04, 0xAA);  // waits behind the first frame
  c.m.advance_to(t0 + 86 * kUs);
  EXPECT_EQ(c.rd(USART2 + 0x00) & 0xC0u, 0u);
  c.m.advance_to(t0 + 87 * kUs);
  EXPECT_EQ(c.rd(USART2 + 0x00) & 0xC0u, 0x80u);  // second byte shifting
  c.m.advance_to(t0 + 174 * kUs);
  EXPECT_EQ(c.rd(USART2 + 0x00) & 0xC0u, 0xC0u);
  // With the transmitter off the byte stays in DR.
  c.clear(USART2 + 0x0C, 1u << 3);
  c.wr(USART2 + 0x04, 0x11);
  c.m.advance_by(1 * kMs);
  EXPECT_EQ(c.rd(USART2 + 0x00) & 0x80u, 0u);
}

TEST(SetupOnly, StartingWhatNoProgramStartsStopsTheRun) {
  struct Case {
    const char* name;
    std::uint32_t enable, enable_bit, address, value;
  };
  const Case cases[] = {
      {"DMA stream", AHB1ENR, 22, DMA2 + 0x10 + 3 * 0x18, 1},
      {"DAC output", APB1ENR, 29, DAC, 1},
      {"ADC conversion", APB2ENR, 8, ADC1 + 0x08, (1u << 30) | 1},
      {"SDIO data path", APB2ENR, 11, SDIO + 0x2C, 1},
      {"serial interrupt", APB1ENR, 17, USART2 + 0x0C, 1u << 7},
  };
  for (const Case& c : cases) {
    Chip chip;
    chip.set(c.enable, 1u << c.enable_bit);
    chip.wr(c.address, c.value);
    EXPECT_TRUE(chip.stopped()) << c.name;
  }
}

}  // namespace
}  // namespace emu::test
