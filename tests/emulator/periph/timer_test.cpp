// Timers: the PWM waveform channel 1 puts on the H-bridge pins, compare
// preload, the update event and flag, and the sampling timer's interrupt.
#include "chip_fixture.h"

namespace emu::test {
namespace {

constexpr std::uint32_t CR1 = 0x00, DIER = 0x0C, SR = 0x10, EGR = 0x14, CCMR1 = 0x18, CCER = 0x20, CNT = 0x24,
                        PSC = 0x28, ARR = 0x2C, CCR1 = 0x34;
constexpr std::uint32_t CEN = 1u << 0, URS = 1u << 2, ARPE = 1u << 7, UG = 1u, UIF = 1u, UIE = 1u;
constexpr std::uint32_t PWM1 = 6u << 4, PWM2 = 7u << 4, OC1PE = 1u << 3, CC1E = 1u, CC1P = 1u << 1;
constexpr Pin PA5{0, 5};

// TIM2 channel 1 on PA5 (AF1) at the board's 84 MHz timer clock.
struct PwmChip : Chip {
  PwmChip() {
    board_clocks();
    set(AHB1ENR, 1u << 0);
    set(APB1ENR, 1u << 0);
    put(GPIOA + 0x20, 20, 4, 1);
    put(GPIOA + 0x00, 10, 2, 2);
  }
  // The set-up sequence of the PWM driver.
  void start(std::uint32_t psc, std::uint32_t arr, std::uint32_t ccr, std::uint32_t mode = PWM1 | OC1PE,
             std::uint32_t ccer = CC1E) {
    wr(TIM2 + ARR, arr);
    wr(TIM2 + PSC, psc);
    wr(TIM2 + EGR, UG);
    wr(TIM2 + CCMR1, mode);
    wr(TIM2 + CCR1, ccr);
    wr(TIM2 + CCER, ccer);
    set(TIM2 + CR1, CEN);
  }
  PinOutput out() const { return m.pin_output(PA5); }
};

class Pwm : public ::testing::Test, public PwmChip {};

TEST_F(Pwm, WaveformFollowsPrescalerPeriodCompareAndPolarity) {
  struct Case {
    const char* name;
    std::uint32_t psc, arr, ccr, mode, ccer;
    PinOutput expect;
  };
  using K = PinOutput::Kind;
  const Case cases[] = {
      {"board PWM at half duty", 0, 0xFFFF, 0x8000, PWM1, CC1E, {K::Pwm, false, 0.5, 780190}},
      {"prescaled", 1, 999, 250, PWM1, CC1E, {K::Pwm, false, 0.25, 23809}},
      {"mode 2 is the complement", 1, 999, 250, PWM2, CC1E, {K::Pwm, false, 0.75, 23809}},
      {"active low", 1, 999, 250, PWM1, CC1E | CC1P, {K::Pwm, false, 0.75, 23809}},
      {"compare 0: always low", 0, 0xFFFF, 0, PWM1, CC1E, {K::Level, false, 0, 0}},
      {"compare above the period: always high", 0, 999, 1000, PWM1, CC1E, {K::Level, true, 0, 0}},
      {"channel never enabled", 0, 0xFFFF, 0x8000, PWM1, 0, {K::Level, false, 0, 0}},
      {"forced active", 0, 0xFFFF, 0, 5u << 4, CC1E, {K::Level, true, 0, 0}},
  };
  for (const Case& c : cases) {
    PwmChip t;
    t.start(c.psc, c.arr, c.ccr, c.mode, c.ccer);
    EXPECT_EQ(t.out(), c.expect) << c.name << ": kind " << int(t.out().kind) << " high " << t.out().high_fraction
                                 << " period " << t.out().period;
    EXPECT_FALSE(t.stopped()) << c.name << ": " << t.last_stop();
  }
}


TEST_F(Pwm, PreloadedCompareTakesEffectAtTheNextUpdate) {
  const Time t0 = m.now();
  start(0, 0xFFFF, 0x8000);  // compare written after preload was switched on
  const Time period = 780190;  // 65536 counts at 84 MHz, rounded down
  EXPECT_EQ(out(), (PinOutput{PinOutput::Kind::Level, false, 0, 0}));
  m.advance_to(t0 + period + 1);
  EXPECT_DOUBLE_EQ(out().high_fraction, 0.5);
  m.advance_by(100 * kUs);
  wr(TIM2 + CCR1, 0x4000);
  EXPECT_DOUBLE_EQ(out().high_fraction, 0.5);
  m.advance_to(t0 + 2 * period);
  EXPECT_DOUBLE_EQ(out().high_fraction, 0.5);
  m.advance_to(t0 + 2 * period + 2);
  EXPECT_DOUBLE_EQ(out().high_fraction, 0.25);
  // Without preload the new compare applies at once.
  clear(TIM2 + CCMR1, OC1PE);
  wr(TIM2 + CCR1, 0xC000);
  EXPECT_DOUBLE_EQ(out().high_fraction, 0.75);
}

TEST_F(Pwm, PinLevelFollowsTheCounter) {
  EXPECT_TRUE(chip.gpio[0]->stable_read(0x10));
  start(0, 999, 500, PWM1);  // 1000 counts of 1/84 us
  EXPECT_FALSE(chip.gpio[0]->stable_read(0x10));  // a polling loop must not skip over it
  EXPECT_NE(rd(GPIOA + 0x10) & (1u << 5), 0u);
  m.advance_by(6 * kUs);  // count 504
  EXPECT_EQ(rd(TIM2 + CNT), 504u);
  EXPECT_EQ(rd(GPIOA + 0x10) & (1u << 5), 0u);
}

TEST_F(Pwm, UpdateGenerationLoadsAtOnce) {
  wr(TIM2 + PSC, 9);
  wr(TIM2 + EGR, UG);
  EXPECT_NE(rd(TIM2 + SR) & UIF, 0u);
  wr(TIM2 + SR, ~UIF);  // rc_w0
  EXPECT_EQ(rd(TIM2 + SR) & UIF, 0u);
  wr(TIM2 + ARR, 99);
  set(TIM2 + CR1, CEN);
  m.advance_by(10 * kUs);  // 840 timer clocks / 10 = 84 counts
  EXPECT_EQ(rd(TIM2 + CNT), 84u);
  // With URS the software update loads but leaves the flag alone.
  set(TIM2 + CR1, URS);
  wr(TIM2 + EGR, UG);
  EXPECT_EQ(rd(TIM2 + CNT), 0u);
  EXPECT_EQ(rd(TIM2 + SR) & UIF, 0u);
}

TEST_F(Pwm, AutoReloadBelowTheCountWrapsThroughTheTopWithoutUpdate) {
  // 32-bit TIM2 counting at 84 MHz; ARR lowered under the count, no preload.
  wr(TIM2 + ARR, 0xFFFFFFFF);
  wr(TIM2 + EGR, UG);
  wr(TIM2 + SR, ~UIF);
  wr(TIM2 + CNT, 0xFFFFFFF0);
  set(TIM2 + CR1, CEN);
  wr(TIM2 + ARR, 100);
  m.advance_by(1 * kUs);  // 84 counts: past the top, no update on the way
  EXPECT_EQ(rd(TIM2 + CNT), 84u - 16u);
  EXPECT_EQ(rd(TIM2 + SR) & UIF, 0u);
  m.advance_by(1 * kUs);  // 168 counts in all: through ARR = 100
  EXPECT_EQ(rd(TIM2 + CNT), 168u - 16u - 101u);
  EXPECT_NE(rd(TIM2 + SR) & UIF, 0u);
}

TEST_F(Pwm, ModesTheModelCannotHonourStopTheRun) {
  struct Case {
    const char* name;
    std::function<void(PwmChip&)> act;
  };
  const Case cases[] = {
      {"toggle on match", [](PwmChip& t) { t.start(0, 999, 10, 3u << 4); }},
      {"compare interrupt", [](PwmChip& t) { t.wr(TIM2 + DIER, 1u << 1); }},
      {"down-counting", [](PwmChip& t) { t.wr(TIM2 + CR1, CEN | (1u << 4)); }},
      {"channel 2 output", [](PwmChip& t) { t.wr(TIM2 + CCER, 1u << 4); }},
  };
  for (const Case& c : cases) {
    PwmChip t;
    c.act(t);
    EXPECT_TRUE(t.stopped()) << c.name;
  }
}

// TIM10 as the speed-sampling timer: 10 Hz on the 168 MHz APB2 timer clock.
class Sampling : public ChipTest {
 protected:
  Sampling() {
    board_clocks();
    set(APB2ENR, 1u << 17);
    wr(TIM10 + CR1, ARPE);
    wr(TIM10 + ARR, 999);
    wr(TIM10 + PSC, 16799);
    wr(TIM10 + EGR, UG);
  }
};

TEST_F(Sampling, FirstSampleAtOnceThenEveryPeriod) {
  EXPECT_NE(rd(TIM10 + SR) & UIF, 0u);  // left pending by the update generation
  EXPECT_FALSE(m.irq(25));
  set(TIM10 + DIER, UIE);
  EXPECT_TRUE(m.irq(25));
  wr(TIM10 + SR, ~UIF);
  EXPECT_FALSE(m.irq(25));
  set(TIM10 + CR1, CEN);
  const Time start = m.now();
  m.advance_to(start + 100 * kMs - 1);
  EXPECT_FALSE(m.irq(25));
  EXPECT_EQ(rd(TIM10 + CNT), 999u);
  m.advance_to(start + 100 * kMs);
  EXPECT_TRUE(m.irq(25));
  wr(TIM10 + SR, ~UIF);
  m.advance_to(start + 200 * kMs);
  EXPECT_TRUE(m.irq(25));
}

// A write lands after every update that fell due before it, whether or not
// anything looked at the timer in between.
TEST(TimerWrites, LandAfterTheUpdatesDueBeforeThem) {
  struct Case {
    const char* name;
    std::function<void(Chip&)> check;
  };
  // TIM10 at 10 kHz counts, 1000 per period, no interrupt: nothing is
  // scheduled, so only the write can bring it to the present.
  const auto sampling = [](Chip& c) {
    c.board_clocks();
    c.set(APB2ENR, 1u << 17);
    c.wr(TIM10 + ARR, 999);
    c.wr(TIM10 + PSC, 16799);
    c.wr(TIM10 + EGR, UG);
    c.wr(TIM10 + SR, ~UIF);
    c.set(TIM10 + CR1, CEN);
  };
  const Case cases[] = {
      {"flag cleared after an unseen update stays clear",
       [&](Chip& c) {
         sampling(c);
         c.m.advance_by(150 * kMs);
         c.wr(TIM10 + SR, ~UIF);
         EXPECT_EQ(c.rd(TIM10 + SR) & UIF, 0u);
         c.m.advance_by(50 * kMs);  // the next update
         EXPECT_NE(c.rd(TIM10 + SR) & UIF, 0u);
       }},
      {"new prescaler waits for the next update",
       [&](Chip& c) {
         sampling(c);
         c.m.advance_by(150 * kMs);
         c.wr(TIM10 + PSC, 1679);  // ten times faster from the next update on
         c.m.advance_by(10 * kMs);
         EXPECT_EQ(c.rd(TIM10 + CNT), 600u);
       }},
      {"preloaded compare waits for the next update",
       [&](Chip& c) {
         PwmChip& t = static_cast<PwmChip&>(c);
         const Time t0 = t.m.now();
         t.start(0, 0xFFFF, 0x8000);
         t.m.advance_to(t0 + 780190 + 1);  // the compare is loaded
         t.rd(TIM2 + CNT);
         t.m.advance_to(t0 + 780190 * 5 / 2);  // past an update with nothing to load
         t.wr(TIM2 + CCR1, 0x4000);
         t.m.advance_by(1);
         EXPECT_DOUBLE_EQ(t.out().high_fraction, 0.5);
         t.m.advance_to(t0 + 3 * 780190 + 2);
         EXPECT_DOUBLE_EQ(t.out().high_fraction, 0.25);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PwmChip chip;
    c.check(chip);
    EXPECT_FALSE(chip.stopped()) << chip.last_stop();
  }
}

// The interrupt controller pends a line at each assertion: a write that
// leaves the update interrupt asserted must not assert it again.
TEST(TimerIrq, LineIsToldOnlyOfChanges) {
  int asserts = 0;
  Chip c;
  c.board_clocks();
  c.set(APB2ENR, 1u << 17);
  c.wr(TIM10 + EGR, UG);
  c.set(TIM10 + DIER, UIE);
  ASSERT_TRUE(c.m.irq(25));
  c.m.on_set_irq = [&](int line, bool asserted) { asserts += line == 25 && asserted; };
  c.wr(TIM10 + SR, UIF);     // rc_w0: writing 1 leaves the flag
  c.set(TIM10 + DIER, UIE);  // already enabled
  c.wr(TIM10 + PSC, 7);
  EXPECT_EQ(asserts, 0);
  c.wr(TIM10 + SR, ~UIF);
  c.wr(TIM10 + EGR, UG);
  EXPECT_EQ(asserts, 1);
}

TEST_F(Sampling, ZeroAutoReloadBlocksTheCounter) {
  clear(TIM10 + CR1, ARPE);
  wr(TIM10 + ARR, 0);
  wr(TIM10 + SR, ~UIF);
  set(TIM10 + DIER, UIE);
  set(TIM10 + CR1, CEN);
  m.advance_by(10 * kMs);
  EXPECT_EQ(rd(TIM10 + CNT), 0u);
  EXPECT_FALSE(m.irq(25));
  wr(TIM10 + ARR, 9);  // counts again: 10 counts of 100 us
  m.advance_by(1 * kMs);
  EXPECT_TRUE(m.irq(25));
}

TEST_F(Sampling, CountSoFarStandsWhenTheClockChanges) {
  set(TIM10 + CR1, CEN);
  m.advance_by(50 * kMs);
  EXPECT_EQ(rd(TIM10 + CNT), 500u);
  Clocks half = m.clocks();
  half.tim_apb2 /= 2;
  m.set_clocks(half);
  m.advance_by(100 * kMs - 1);  // the remaining 500 counts now take 100 ms
  EXPECT_EQ(rd(TIM10 + SR) & UIF, UIF);  // still the flag of the update generation
  wr(TIM10 + SR, ~UIF);
  m.advance_by(1);
  EXPECT_NE(rd(TIM10 + SR) & UIF, 0u);
}

}  // namespace
}  // namespace emu::test
