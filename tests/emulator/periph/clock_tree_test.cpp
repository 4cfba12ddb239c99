// Clock tree: ready flags, PLL lock, the clock switch and the frequencies
// the machine is told, the missing crystal, and the chip's limits.
#include "chip_fixture.h"

namespace emu::test {
namespace {

constexpr std::uint32_t CR = RCC + 0x00, PLLCFGR = RCC + 0x04, CFGR = RCC + 0x08;
constexpr std::uint32_t HSERDY = 1u << 17, PLLON = 1u << 24, PLLRDY = 1u << 25;

using ClockTree = ChipTest;

TEST_F(ClockTree, ResetRunsOnTheInternalOscillator) {
  EXPECT_EQ(rd(CR) & 0x3u, 0x3u);  // HSION, HSIRDY
  EXPECT_EQ(rd(PLLCFGR), 0x24003010u);
  EXPECT_EQ(rd(CFGR), 0u);
  EXPECT_EQ(m.clocks(), Clocks{});
  // Ready flags are the hardware's: a write does not set them.
  wr(CR, rd(CR) | HSERDY | PLLRDY);
  EXPECT_EQ(rd(CR) & (HSERDY | PLLRDY), 0u);
}

TEST_F(ClockTree, CrystalStartsAfterItsStartUpTime) {
  set(CR, 1u << 16);
  m.advance_by(periph::Rcc::kHseStartup - 1);
  EXPECT_EQ(rd(CR) & HSERDY, 0u);
  m.advance_by(1);
  EXPECT_NE(rd(CR) & HSERDY, 0u);
  clear(CR, 1u << 16);
  EXPECT_EQ(rd(CR) & HSERDY, 0u);
}

TEST_F(ClockTree, PllLocksAfterTwoHundredInputCycles) {
  set(CR, 1u << 16);
  m.advance_by(periph::Rcc::kHseStartup);
  wr(PLLCFGR, 0x07402A04);  // 8 MHz / 4 = 2 MHz in: 100 us
  set(CR, PLLON);
  m.advance_by(100 * kUs - 1);
  EXPECT_EQ(rd(CR) & PLLRDY, 0u);
  m.advance_by(1);
  EXPECT_NE(rd(CR) & PLLRDY, 0u);
  EXPECT_EQ(m.clocks().pll48, 48'000'000u);  // the 48 MHz domain runs with the lock
  EXPECT_EQ(m.clocks().sysclk, 16'000'000u);  // not switched yet
}

TEST_F(ClockTree, PllSwitchedOnBeforeItsSourceLocksOnceTheSourceRuns) {
  const Time t0 = m.now();
  wr(PLLCFGR, 0x07402A04);
  set(CR, (1u << 16) | PLLON);  // crystal and PLL together
  m.advance_to(t0 + periph::Rcc::kHseStartup + 100 * kUs - 1);
  EXPECT_EQ(rd(CR) & PLLRDY, 0u);
  m.advance_to(t0 + periph::Rcc::kHseStartup + 100 * kUs);
  EXPECT_NE(rd(CR) & PLLRDY, 0u);
  // Its source stopped, the PLL loses lock and the 48 MHz domain with it.
  clear(CR, 1u << 16);
  EXPECT_EQ(rd(CR) & PLLRDY, 0u);
  EXPECT_EQ(m.clocks().pll48, 0u);
  EXPECT_FALSE(stopped()) << last_stop();
}

TEST_F(ClockTree, BoardTreeGivesTheBoardsFrequencies) {
  board_clocks();
  ASSERT_FALSE(stopped()) << last_stop();
  const Clocks& c = m.clocks();
  EXPECT_EQ(c.sysclk, 168'000'000u);
  EXPECT_EQ(c.hclk, 168'000'000u);
  EXPECT_EQ(c.pclk1, 42'000'000u);
  EXPECT_EQ(c.pclk2, 84'000'000u);
  EXPECT_EQ(c.tim_apb1, 84'000'000u);
  EXPECT_EQ(c.tim_apb2, 168'000'000u);
  EXPECT_EQ(c.pll48, 48'000'000u);
  // The PLL and crystal cannot be switched off under the running system.
  clear(CR, PLLON | (1u << 16));
  EXPECT_NE(rd(CR) & PLLRDY, 0u);
}

TEST_F(ClockTree, SwitchStatusFollowsOnlyAReadySource) {
  put(FLASH, 0, 3, 5);
  put(CFGR, 0, 2, 2);  // PLL, which is off
  m.advance_by(1 * kMs);
  EXPECT_EQ((rd(CFGR) >> 2) & 3u, 0u);
  EXPECT_EQ(m.clocks().sysclk, 16'000'000u);
}

class NoCrystal : public ChipTest {
 protected:
  NoCrystal() : ChipTest(periph::Options{.crystal = false}) {}
};

TEST_F(NoCrystal, NothingLocksAndTheChipStaysAt16MHz) {
  set(CR, 1u << 16);
  m.advance_by(200 * kMs);
  EXPECT_EQ(rd(CR) & HSERDY, 0u);
  wr(PLLCFGR, 0x07402A04);
  set(CR, PLLON);
  m.advance_by(10 * kMs);
  EXPECT_EQ(rd(CR) & PLLRDY, 0u);
  put(FLASH, 0, 3, 5);
  put(CFGR, 0, 2, 2);
  m.advance_by(10 * kMs);
  EXPECT_EQ((rd(CFGR) >> 2) & 3u, 0u);
  EXPECT_EQ(m.clocks().hclk, 16'000'000u);
  EXPECT_EQ(m.clocks().pll48, 0u);
  EXPECT_FALSE(stopped()) << last_stop();
}

// Faults the set-up code can make, each stopping the run at its access.
TEST_F(ClockTree, ChipLimitsStopTheRun) {
  struct Case {
    const char* name;
    std::function<void(Chip&)> act;
    const char* expect;
  };
  // Up to the point of the fault, the board's sequence.
  const auto to_pll = [](Chip& t, unsigned latency, bool scale1) {
    t.set(APB1ENR, 1u << 28);
    if (!scale1) t.clear(PWR, 1u << 14);
    t.set(CR, 1u << 16);
    t.m.advance_by(periph::Rcc::kHseStartup);
    t.wr(PLLCFGR, 0x07402A04);
    t.set(CR, PLLON);
    t.m.advance_by(1 * kMs);
    t.put(FLASH, 0, 3, latency);
    t.set(CFGR, (7u << 10) | (7u << 13));
    t.put(CFGR, 0, 2, 2);
    t.m.advance_by(1 * kMs);
  };
  const Case cases[] = {
      {"too few wait states", [&](Chip& t) { to_pll(t, 4, true); }, "flash wait states"},
      {"regulator at scale 2", [&](Chip& t) { to_pll(t, 5, false); }, "scale 2"},
      {"APB1 undivided",
       [&](Chip& t) {
         to_pll(t, 5, true);
         t.put(CFGR, 10, 3, 0);
       },
       "APB clock above"},
      {"PLL retuned while on",
       [&](Chip& t) {
         t.set(CR, PLLON);
         t.wr(PLLCFGR, 0x07402A08);
       },
       "changed while the PLL is on"},
      {"PLL N out of range",
       [&](Chip& t) {
         t.wr(PLLCFGR, 0x07400A04);  // N = 40
         t.set(CR, PLLON);
       },
       "outside the chip's ranges"},
      {"GPIOA without its clock", [&](Chip& t) { t.wr(GPIOA, 0); }, "clock is off"},
      // Lowered under the running clock, not just missing before the switch.
      {"wait states lowered at 168 MHz",
       [&](Chip& t) {
         t.board_clocks();
         t.put(FLASH, 0, 3, 4);
       },
       "LATENCY 4 is too low for HCLK 168000000 Hz"},
      {"regulator lowered at 168 MHz",
       [&](Chip& t) {
         t.board_clocks();
         t.clear(PWR, 1u << 14);
       },
       "VOS scale 2 while HCLK is above 144 MHz"},
  };
  for (const Case& c : cases) {
    Chip t;
    c.act(t);
    ASSERT_FALSE(t.m.stops.empty()) << c.name;
    EXPECT_NE(t.m.stops.front().what.find(c.expect), std::string::npos) << c.name << ": " << t.m.stops.front().what;
  }
}

}  // namespace
}  // namespace emu::test
