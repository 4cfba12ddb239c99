// GPIO ports, SYSCFG routing and EXTI: what IDR reads, what the board is
// told, and the pending/interrupt sequence of the encoder lines.
#include "chip_fixture.h"

namespace emu::test {
namespace {

constexpr std::uint32_t MODER = 0x00, OTYPER = 0x04, PUPDR = 0x0C, IDR = 0x10, ODR = 0x14, BSRR = 0x18,
                        LCKR = 0x1C, AFRL = 0x20;
constexpr std::uint32_t IMR = EXTI + 0x00, RTSR = EXTI + 0x08, FTSR = EXTI + 0x0C, SWIER = EXTI + 0x10,
                        PR = EXTI + 0x14;
constexpr Pin PA7{0, 7}, PB2{1, 2}, PB8{1, 8};

class Gpio : public ChipTest {
 protected:
  Gpio() { set(AHB1ENR, 0x1F); }
};

TEST_F(Gpio, ResetValuesHoldTheDebugPins) {
  EXPECT_EQ(rd(GPIOA + MODER), 0xA8000000u);
  EXPECT_EQ(rd(GPIOA + PUPDR), 0x64000000u);
  EXPECT_EQ(rd(GPIOB + MODER), 0x00000280u);
  EXPECT_EQ(rd(GPIOA + IDR) & 0xE000u, 0xA000u);  // SWDIO and JTDI pulled up, SWCLK pulled down
}

TEST_F(Gpio, BsrrSetsAndResetsWithSetWinning) {
  struct Case {
    std::uint32_t odr, bsrr, expect;
  };
  const Case cases[] = {
      {0x0000, 0x00000021, 0x0021},  // set two pins
      {0x00FF, 0x00030000, 0x00FC},  // reset two pins
      {0x0000, 0x00010001, 0x0001},  // both on one pin: set wins
      {0x00F0, 0x00F0000F, 0x000F},  // set and reset different pins in one write
      {0x1234, 0x00000000, 0x1234},  // nothing asked, nothing changes
  };
  for (const Case& c : cases) {
    wr(GPIOA + ODR, c.odr);
    wr(GPIOA + BSRR, c.bsrr);
    EXPECT_EQ(rd(GPIOA + ODR), c.expect) << std::hex << c.odr << " " << c.bsrr;
    EXPECT_EQ(rd(GPIOA + BSRR), 0u);  // write-only
  }
  // A half-word write to the upper half resets only.
  wr(GPIOA + ODR, 0x3);
  wr(GPIOA + BSRR + 2, 0x1, 2);
  EXPECT_EQ(rd(GPIOA + ODR), 0x2u);
}

TEST_F(Gpio, PinLevelAndOutputFollowModeLatchPullAndBoard) {
  // PA5 push-pull output high; PA6 open drain released; PA7 input pulled down.
  put(GPIOA + MODER, 10, 2, 1);
  put(GPIOA + MODER, 12, 2, 1);
  set(GPIOA + OTYPER, 1u << 6);
  put(GPIOA + PUPDR, 14, 2, 2);
  wr(GPIOA + BSRR, (1u << 5) | (1u << 6));
  EXPECT_EQ(m.pin_output({0, 5}).kind, PinOutput::Kind::Level);
  EXPECT_TRUE(m.pin_output({0, 5}).level);
  EXPECT_EQ(m.pin_output({0, 6}).kind, PinOutput::Kind::Floating);
  EXPECT_EQ(rd(GPIOA + IDR) & 0xE0u, 0x20u);
  m.drive({0, 6}, PinInput::High);
  m.drive(PA7, PinInput::High);
  EXPECT_EQ(rd(GPIOA + IDR) & 0xE0u, 0xE0u);
  // Analog: the input buffer is off.
  put(GPIOA + MODER, 14, 2, 3);
  EXPECT_EQ(rd(GPIOA + IDR) & 0x80u, 0u);
}

TEST_F(Gpio, AlternateFunctionWithoutAModelStopsTheRun) {
  put(GPIOA + AFRL, 20, 4, 5);  // PA5: SPI1_SCK, nothing on this board models it
  put(GPIOA + MODER, 10, 2, 2);
  ASSERT_TRUE(stopped());
  EXPECT_NE(last_stop().find("PA5 switched to alternate function 5"), std::string::npos) << last_stop();
}

TEST_F(Gpio, LockedPinsKeepTheirConfiguration) {
  const std::uint32_t key = 1u << 16, pins = 1u << 3;
  wr(GPIOB + LCKR, key | pins);
  wr(GPIOB + LCKR, pins);
  wr(GPIOB + LCKR, key | pins);
  EXPECT_NE(rd(GPIOB + LCKR) & key, 0u);
  put(GPIOB + MODER, 6, 2, 1);   // locked PB3
  put(GPIOB + MODER, 10, 2, 1);  // free PB5
  EXPECT_EQ((rd(GPIOB + MODER) >> 6) & 3u, 2u);
  EXPECT_EQ((rd(GPIOB + MODER) >> 10) & 3u, 1u);
}

TEST_F(Gpio, BrokenKeySequenceDoesNotLock) {
  const std::uint32_t key = 1u << 16;
  wr(GPIOB + LCKR, key | 0x8);
  wr(GPIOB + LCKR, 0x10);  // other pins in the middle of the sequence
  wr(GPIOB + LCKR, key | 0x8);
  EXPECT_EQ(rd(GPIOB + LCKR) & key, 0u);
  put(GPIOB + MODER, 6, 2, 1);
  EXPECT_EQ((rd(GPIOB + MODER) >> 6) & 3u, 1u);
}

// The encoder set-up: PA7 (line 7) and PB2 (line 2) on both edges, PB8 on
// the rising edge, all unmasked.
class Exti : public Gpio {
 protected:
  Exti() {
    set(APB2ENR, 1u << 14);
    put(SYSCFG + 0x08, 8, 4, 1);   // line 2 <- port B
    put(SYSCFG + 0x0C, 12, 4, 0);  // line 7 <- port A
    put(SYSCFG + 0x10, 0, 4, 1);   // line 8 <- port B
    wr(RTSR, (1u << 2) | (1u << 7) | (1u << 8));
    wr(FTSR, (1u << 2) | (1u << 7));
    wr(IMR, (1u << 2) | (1u << 7) | (1u << 8));
  }
};

TEST_F(Exti, EdgeSetsPendingAndWriteOneClears) {
  m.drive(PB2, PinInput::High);
  EXPECT_EQ(rd(PR), 1u << 2);
  EXPECT_TRUE(m.irq(8));
  wr(PR, 0);  // a written 0 leaves it
  EXPECT_EQ(rd(PR), 1u << 2);
  wr(PR, 1u << 2);
  EXPECT_EQ(rd(PR), 0u);
  EXPECT_FALSE(m.irq(8));
  m.drive(PB2, PinInput::Low);  // falling edge, selected too
  EXPECT_EQ(rd(PR), 1u << 2);
  m.drive(PB2, PinInput::Low);  // no change, no edge
  wr(PR, 1u << 2);
  EXPECT_EQ(rd(PR), 0u);
}

TEST_F(Exti, SharedLineStaysAssertedUntilEveryLineIsCleared) {
  m.drive(PA7, PinInput::High);
  m.drive(PB8, PinInput::High);
  EXPECT_TRUE(m.irq(23));
  wr(PR, 1u << 7);
  EXPECT_TRUE(m.irq(23));
  wr(PR, 1u << 8);
  EXPECT_FALSE(m.irq(23));
  m.drive(PB8, PinInput::Low);  // falling edge not selected on line 8
  EXPECT_EQ(rd(PR), 0u);
}

TEST_F(Exti, OnlyTheRoutedUnmaskedPinRaisesTheLine) {
  m.drive({0, 2}, PinInput::High);  // PA2: line 2 is routed to port B
  EXPECT_EQ(rd(PR), 0u);
  clear(IMR, 1u << 7);
  m.drive(PA7, PinInput::High);
  EXPECT_EQ(rd(PR), 0u);
  EXPECT_FALSE(m.irq(23));
}

TEST_F(Exti, AnOutputPinRoutedToALineRaisesItToo) {
  put(GPIOB + MODER, 4, 2, 1);  // PB2 as an output: the input path still sees it
  wr(GPIOB + BSRR, 1u << 2);
  EXPECT_EQ(rd(PR), 1u << 2);
}

TEST(ExtiRouting, EveryLineReachesItsInterruptThroughItsSelector) {
  struct Case {
    unsigned line;
    int irq;
  };
  const Case cases[] = {{0, 6}, {1, 7}, {3, 9}, {4, 10}, {5, 23}, {9, 23}, {10, 40}, {15, 40}};
  for (const Case& c : cases) {
    Chip t;
    t.set(AHB1ENR, 1u << 2);
    t.set(APB2ENR, 1u << 14);
    t.put(SYSCFG + 0x08 + 4 * (c.line / 4), 4 * (c.line % 4), 4, 2);  // port C
    t.wr(RTSR, 1u << c.line);
    t.wr(IMR, 1u << c.line);
    t.m.drive({0, static_cast<std::uint8_t>(c.line)}, PinInput::High);  // port A: not selected
    EXPECT_EQ(t.rd(PR), 0u) << c.line;
    t.m.drive({2, static_cast<std::uint8_t>(c.line)}, PinInput::High);
    EXPECT_EQ(t.rd(PR), 1u << c.line) << c.line;
    EXPECT_TRUE(t.m.irq(c.irq)) << c.line;
  }
}

TEST_F(Exti, SoftwareTriggerPendsUntilCleared) {
  wr(SWIER, 1u << 2);
  EXPECT_EQ(rd(PR), 1u << 2);
  EXPECT_TRUE(m.irq(8));
  wr(PR, 1u << 2);
  EXPECT_EQ(rd(SWIER), 0u);
  EXPECT_FALSE(m.irq(8));
}

}  // namespace
}  // namespace emu::test
