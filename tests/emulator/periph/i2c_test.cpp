// I2C master transmitter: the chip's flag sequence step by step, bytes to
// the device at the bus's bit timing, and the missing-acknowledge paths.
#include "chip_fixture.h"

namespace emu::test {
namespace {

constexpr std::uint32_t CR1 = 0x00, CR2 = 0x04, OAR1 = 0x08, DR = 0x10, SR1 = 0x14, SR2 = 0x18, CCR = 0x1C,
                        TRISE = 0x20;
constexpr std::uint32_t PE = 1u << 0, START = 1u << 8, STOP = 1u << 9, SWRST = 1u << 15;
constexpr std::uint32_t SB = 1u << 0, ADDR = 1u << 1, BTF = 1u << 2, TXE = 1u << 7, BERR = 1u << 8,
                        ARLO = 1u << 9, AF = 1u << 10;
constexpr std::uint32_t MSL = 1u << 0, BUSY = 1u << 1, TRA = 1u << 2;
constexpr Time kBit = 10 * kUs;  // CCR 210 at 42 MHz: 100 kHz
constexpr std::uint8_t kDisplay = 0x3C;

// A device that logs what reaches it and when.
struct Recorder : board::I2cDevice {
  explicit Recorder(const FakeMachine& m) : m(m) {}
  void start() override { log.push_back({'S', 0, m.now()}); }
  bool write(std::uint8_t b) override {
    log.push_back({'W', b, m.now()});
    return acks-- > 0;
  }
  void stop() override { log.push_back({'P', 0, m.now()}); }
  struct Entry {
    char what;
    std::uint8_t byte;
    Time at;
  };
  const FakeMachine& m;
  std::vector<Entry> log;
  int acks = 1000;
};

// I2C1 on PB6/PB7 set up as the board's display bus, the display attached.
struct Bus : Chip {
  explicit Bus(bool routed = true) {
    board_clocks();
    set(AHB1ENR, 1u << 1);
    if (routed) {
      for (unsigned pin : {6u, 7u}) {
        put(GPIOB + 0x24 - 4, pin * 4, 4, 4);  // AFRL
        set(GPIOB + 0x04, 1u << pin);         // open drain
        put(GPIOB + 0x0C, pin * 2, 2, 1);     // pull-up
        put(GPIOB + 0x00, pin * 2, 2, 2);
      }
    }
    set(APB1ENR, (1u << 21) | (1u << 22));
    for (std::uint32_t base : {I2C1, I2C2}) configure(base, 42, 210, 43);
    m.attach(1, kDisplay, &display);
  }

  // The chip backend's set-up: off, software reset, timing, on.
  void configure(std::uint32_t base, std::uint32_t freq, std::uint32_t ccr, std::uint32_t trise) {
    clear(base + CR1, PE);
    set(base + CR1, SWRST);
    clear(base + CR1, SWRST);
    put(base + CR2, 0, 6, freq);
    wr(base + TRISE, trise);
    wr(base + CCR, ccr);
    wr(base + OAR1, 1u << 14);
    set(base + CR1, PE);
  }

  // Waits for a flag; false on an error flag (kept in `errors`) or after
  // 2 ms without the flag.
  bool wait(std::uint32_t base, std::uint32_t flag) {
    errors = 0;
    const bool ok = m.advance_until(
        [&] {
          const std::uint32_t sr1 = rd(base + SR1);
          errors = sr1 & (AF | ARLO | BERR);
          return errors != 0 || (sr1 & flag);
        },
        2 * kMs, 1 * kUs);
    return ok && errors == 0;
  }
  // The memory write of the chip backend: START, address, register, data,
  // wait for BTF, STOP; on an error STOP (not after a lost arbitration)
  // and clear the flag.
  bool mem_write(std::uint32_t base, std::uint8_t address7, std::uint8_t reg, const std::vector<std::uint8_t>& data) {
    auto finish = [&](bool ok) {
      if (!(errors & ARLO)) set(base + CR1, STOP);
      if (!ok) wr(base + SR1, ~errors);
      return ok;
    };
    set(base + CR1, START);
    if (!wait(base, SB)) return finish(false);
    wr(base + DR, static_cast<std::uint32_t>(address7 << 1));
    if (!wait(base, ADDR)) return finish(false);
    rd(base + SR1);
    rd(base + SR2);
    std::vector<std::uint8_t> bytes{reg};
    bytes.insert(bytes.end(), data.begin(), data.end());
    for (std::uint8_t b : bytes) {
      if (!wait(base, TXE)) return finish(false);
      wr(base + DR, b);
    }
    return finish(wait(base, BTF));
  }

  // The chip backend's bus recovery on PB6/PB7: controller off, SCL pulsed
  // by hand while SDA stays low, a STOP, back to the controller.
  bool sda_level() { return (rd(GPIOB + 0x10) & (1u << 7)) != 0; }
  void recover_by_hand() {
    clear(I2C1 + CR1, PE);
    auto scl = [&](bool high) {
      wr(GPIOB + 0x18, high ? 1u << 6 : 1u << 22);
      m.advance_by(5 * kUs);
    };
    wr(GPIOB + 0x18, (1u << 6) | (1u << 7));
    put(GPIOB + 0x00, 12, 2, 1);
    put(GPIOB + 0x00, 14, 2, 1);
    for (int n = 0; n < 9 && !sda_level(); ++n) scl(false), scl(true);
    scl(false);
    wr(GPIOB + 0x18, 1u << 23);
    scl(true);
    wr(GPIOB + 0x18, 1u << 7);
    put(GPIOB + 0x00, 12, 2, 2);
    put(GPIOB + 0x00, 14, 2, 2);
    configure(I2C1, 42, 210, 43);
  }

  std::uint32_t errors = 0;
  Recorder display{m};
};

class I2c : public ::testing::Test, public Bus {};

TEST_F(I2c, MasterTransmitFlagSequence) {
  const Time t0 = m.now();
  set(I2C1 + CR1, START);
  EXPECT_EQ(rd(I2C1 + SR1) & SB, 0u);
  m.advance_to(t0 + kBit);
  EXPECT_EQ(rd(I2C1 + SR1), SB);
  EXPECT_EQ(rd(I2C1 + SR2), MSL | BUSY);
  EXPECT_EQ(rd(I2C1 + CR1) & START, 0u);
  wr(I2C1 + DR, kDisplay << 1);  // after the SR1 read above: SB clears, the address goes out
  EXPECT_EQ(rd(I2C1 + SR1) & SB, 0u);
  m.advance_to(t0 + kBit + 9 * kBit - 1);
  EXPECT_EQ(rd(I2C1 + SR1) & ADDR, 0u);
  m.advance_to(t0 + 10 * kBit);
  ASSERT_EQ(display.log.size(), 1u);
  EXPECT_EQ(display.log[0].what, 'S');
  // ADDR clears on SR1 then SR2, not on SR2 alone.
  rd(I2C1 + SR2);
  EXPECT_EQ(rd(I2C1 + SR1), ADDR);
  EXPECT_EQ(rd(I2C1 + SR2), MSL | BUSY | TRA);
  EXPECT_EQ(rd(I2C1 + SR1), TXE);
  // First byte straight into the shift register, second waits in DR.
  const Time t1 = m.now();
  wr(I2C1 + DR, 0x40);
  EXPECT_EQ(rd(I2C1 + SR1), TXE);
  wr(I2C1 + DR, 0xA5);
  EXPECT_EQ(rd(I2C1 + SR1), 0u);
  m.advance_to(t1 + 9 * kBit);
  EXPECT_EQ(rd(I2C1 + SR1), TXE);
  m.advance_to(t1 + 18 * kBit);
  EXPECT_EQ(rd(I2C1 + SR1), TXE | BTF);
  set(I2C1 + CR1, STOP);
  m.advance_to(t1 + 19 * kBit);
  EXPECT_EQ(rd(I2C1 + SR2), 0u);
  EXPECT_EQ(rd(I2C1 + SR1), 0u);
  EXPECT_EQ(rd(I2C1 + CR1) & STOP, 0u);
  ASSERT_EQ(display.log.size(), 4u);
  EXPECT_EQ(display.log[1].byte, 0x40);
  EXPECT_EQ(display.log[1].at, t1 + 9 * kBit);
  EXPECT_EQ(display.log[2].byte, 0xA5);
  EXPECT_EQ(display.log[2].at, t1 + 18 * kBit);
  EXPECT_EQ(display.log[3].what, 'P');
  EXPECT_FALSE(stopped()) << last_stop();
}

TEST_F(I2c, DataWrittenWithoutReadingSr1KeepsSbAndSendsNothing) {
  set(I2C1 + CR1, START);
  m.advance_by(kBit);
  wr(I2C1 + DR, kDisplay << 1);
  m.advance_by(20 * kBit);
  EXPECT_EQ(rd(I2C1 + SR1), SB);
  EXPECT_TRUE(display.log.empty());
}

TEST_F(I2c, MemoryWriteDeliversEveryByteAtTheBitRate) {
  const std::vector<std::uint8_t> data{1, 2, 3, 4, 5, 6, 7, 8};
  const Time t0 = m.now();
  ASSERT_TRUE(mem_write(I2C1, kDisplay, 0x40, data));
  m.advance_by(2 * kBit);
  std::vector<std::uint8_t> got;
  for (const auto& e : display.log) {
    if (e.what == 'W') got.push_back(e.byte);
  }
  EXPECT_EQ(got, (std::vector<std::uint8_t>{0x40, 1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(display.log.back().what, 'P');
  // START, 10 bytes of 9 bits, STOP; the polling adds at most a few us.
  const Time took = display.log.back().at - t0;
  EXPECT_GE(took, 92 * kBit);
  EXPECT_LE(took, 92 * kBit + 20 * kUs);
  EXPECT_EQ(rd(I2C1 + SR2) & BUSY, 0u);
}

TEST_F(I2c, NoAcknowledgeRaisesAfAndTheBusIsReleased) {
  struct Case {
    const char* name;
    std::uint32_t base;
    std::uint8_t address;
    int acks;  // of the data bytes
    std::size_t bytes_seen;
  };
  const Case cases[] = {
      {"display unplugged", I2C1, 0x3D, 1000, 0},
      {"nothing on the second bus", I2C2, kDisplay, 1000, 0},
      {"device refuses the second byte", I2C1, kDisplay, 1, 2},
  };
  for (const Case& c : cases) {
    Bus b;
    b.display.acks = c.acks;
    EXPECT_FALSE(b.mem_write(c.base, c.address, 0x00, {0xAE, 0xD5, 0x80})) << c.name;
    std::size_t seen = 0;
    for (const auto& e : b.display.log) seen += e.what == 'W';
    EXPECT_EQ(seen, c.bytes_seen) << c.name;
    EXPECT_EQ(b.rd(c.base + SR1) & (AF | ADDR), 0u) << c.name;  // AF cleared by writing 0
    b.m.advance_by(2 * kBit);
    EXPECT_EQ(b.rd(c.base + SR2), 0u) << c.name;
    // The next transfer starts afresh.
    b.display.acks = 1000;
    EXPECT_EQ(b.mem_write(I2C1, kDisplay, 0x00, {0xAF}), true) << c.name;
    EXPECT_FALSE(b.stopped()) << c.name << ": " << b.last_stop();
  }
}

TEST_F(I2c, StartAskedForWhileAByteShiftsRepeatsAfterIt) {
  set(I2C1 + CR1, START);
  m.advance_by(kBit);
  rd(I2C1 + SR1);
  wr(I2C1 + DR, kDisplay << 1);
  m.advance_by(9 * kBit);
  rd(I2C1 + SR1);
  rd(I2C1 + SR2);
  const Time t1 = m.now();
  wr(I2C1 + DR, 0x80);
  set(I2C1 + CR1, START);  // during the byte
  m.advance_to(t1 + 9 * kBit);
  EXPECT_EQ(rd(I2C1 + SR1) & SB, 0u);
  m.advance_to(t1 + 10 * kBit);
  EXPECT_EQ(rd(I2C1 + SR1) & (SB | BTF), SB);
  EXPECT_NE(rd(I2C1 + SR2) & MSL, 0u);
  // The byte went out whole, then the device saw the transfer end.
  ASSERT_EQ(display.log.size(), 3u);
  EXPECT_EQ(display.log[1].byte, 0x80);
  EXPECT_EQ(display.log[2].what, 'P');
  // The new transfer addresses the device again.
  wr(I2C1 + DR, kDisplay << 1);
  m.advance_by(9 * kBit);
  EXPECT_NE(rd(I2C1 + SR1) & ADDR, 0u);
  EXPECT_FALSE(stopped()) << last_stop();
}

// The controller's timing as the set-up programs it against PCLK1 (42 MHz):
// what the chip would not keep stops the run when PE is set.
TEST(I2cTiming, RulesOfTheModesAreKept) {
  struct Case {
    const char* name;
    std::uint32_t freq, ccr, trise;
    const char* expect;  // nullptr: accepted
  };
  constexpr std::uint32_t FS = 1u << 15, DUTY = 1u << 14;
  const Case cases[] = {
      {"board: 100 kHz standard mode", 42, 210, 43, nullptr},
      {"400 kHz fast mode 2:1", 42, FS | 35, 13, nullptr},
      {"400 kHz fast mode 16:9", 42, FS | DUTY | 5, 13, nullptr},
      {"slower than the mode allows is fine", 42, 420, 43, nullptr},
      {"FREQ below PCLK1", 36, 210, 43, "CR2.FREQ 36 MHz does not match PCLK1 of 42000000 Hz"},
      {"FREQ out of range", 50, 210, 51, "outside 2..42 MHz"},
      {"fast mode needs 4 MHz", 3, FS | 35, 13, "outside 4..42 MHz for fast mode"},
      {"standard mode above 100 kHz", 42, 200, 43, "SCL of 105000 Hz is above the 100 kHz of standard mode"},
      {"fast mode above 400 kHz", 42, FS | 30, 13, "SCL of 466666 Hz is above the 400 kHz of fast mode"},
      {"standard CCR below 4", 42, 3, 43, "CCR below the minimum"},
      {"TRISE short of 1000 ns", 42, 210, 13, "TRISE 13 is short of the standard mode rise time: needs 43"},
      {"TRISE short of 300 ns", 42, FS | 35, 12, "needs 13"},
  };
  for (const Case& c : cases) {
    Bus b;
    b.configure(I2C2, c.freq, c.ccr, c.trise);
    if (c.expect == nullptr) {
      EXPECT_FALSE(b.stopped()) << c.name << ": " << b.last_stop();
    } else {
      ASSERT_TRUE(b.stopped()) << c.name;
      EXPECT_NE(b.last_stop().find(c.expect), std::string::npos) << c.name << ": " << b.last_stop();
    }
  }
  // PCLK1 halved under an enabled controller: its next START is refused.
  Bus b;
  Clocks slow = b.m.clocks();
  slow.pclk1 /= 2;
  b.m.set_clocks(slow);
  EXPECT_FALSE(b.stopped());
  b.set(I2C1 + CR1, START);
  ASSERT_TRUE(b.stopped());
  EXPECT_NE(b.last_stop().find("does not match PCLK1"), std::string::npos) << b.last_stop();
}

// Faults on the display's bus from 1 ms to 5 ms: a transfer in the window
// fails with the fault's flag, and once the window is over (and, for a held
// SDA, the bus recovered by hand) the next one goes through.
TEST(I2cFaults, ShowInTheWindowAndTheBusComesBack) {
  using board::I2cFault;
  struct Case {
    const char* name;
    I2cFault fault;
    std::uint32_t flag;  // 0: the START never goes out
    std::size_t bytes_seen;
  };
  const Case cases[] = {
      {"arbitration lost", I2cFault::ArbitrationLost, ARLO, 0},
      {"bus error", I2cFault::BusError, BERR, 0},
      {"no acknowledge", I2cFault::NoAcknowledge, AF, 0},
      {"SDA stuck low", I2cFault::SdaStuckLow, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bus b;
    const Time t0 = b.m.now();
    b.chip.i2c1->inject(c.fault, t0 + 1 * kMs, t0 + 5 * kMs);
    b.m.advance_to(t0 + 1 * kMs);
    EXPECT_FALSE(b.mem_write(I2C1, kDisplay, 0x40, {1, 2, 3}));
    EXPECT_EQ(b.errors, c.flag);
    std::size_t seen = 0;
    for (const auto& e : b.display.log) seen += e.what == 'W';
    EXPECT_EQ(seen, c.bytes_seen);
    EXPECT_EQ(b.rd(I2C1 + SR1) & (AF | ARLO | BERR), 0u);  // cleared by the write of 0
    if (c.fault == I2cFault::SdaStuckLow) {
      EXPECT_NE(b.rd(I2C1 + SR2) & BUSY, 0u);
      EXPECT_FALSE(b.sda_level());
      b.recover_by_hand();  // inside the window: the device keeps SDA low
      EXPECT_FALSE(b.sda_level());
      EXPECT_NE(b.rd(I2C1 + SR2) & BUSY, 0u);
      b.m.advance_to(t0 + 5 * kMs);
      EXPECT_FALSE(b.sda_level());  // still held until clocked out
      b.recover_by_hand();
      EXPECT_TRUE(b.sda_level());
    }
    b.m.advance_to(t0 + 6 * kMs);
    EXPECT_EQ(b.rd(I2C1 + SR2) & BUSY, 0u);
    b.display.log.clear();
    EXPECT_TRUE(b.mem_write(I2C1, kDisplay, 0x40, {1, 2, 3}));
    b.m.advance_by(2 * kBit);
    ASSERT_EQ(b.display.log.size(), 6u);
    EXPECT_EQ(b.display.log.back().what, 'P');
    EXPECT_FALSE(b.stopped()) << b.last_stop();
  }
}

TEST(I2cFaults, SdaHeldDuringATransferLosesArbitrationAtTheByteEnd) {
  Bus b;
  const Time t0 = b.m.now();
  b.chip.i2c1->inject(board::I2cFault::SdaStuckLow, t0 + 150 * kUs, t0 + 1 * kMs);  // after the address
  std::vector<std::uint8_t> data(10, 0x55);
  EXPECT_FALSE(b.mem_write(I2C1, kDisplay, 0x40, data));
  EXPECT_EQ(b.errors, ARLO);
  // Address acknowledged before the hold; the byte under way is lost.
  ASSERT_EQ(b.display.log.size(), 2u);
  EXPECT_EQ(b.display.log[0].what, 'S');
  EXPECT_EQ(b.display.log[1].what, 'P');
  EXPECT_LE(b.display.log[1].at, t0 + 150 * kUs + 9 * kBit);
  EXPECT_NE(b.rd(I2C1 + SR2) & BUSY, 0u);
  EXPECT_EQ(b.rd(I2C1 + SR2) & MSL, 0u);
}

TEST(I2cPins, BusNotOnItsPinsHearsNoAcknowledge) {
  Bus b(false);
  EXPECT_FALSE(b.mem_write(I2C1, kDisplay, 0x00, {0xAF}));
  EXPECT_TRUE(b.display.log.empty());
}

TEST(I2cRefusals, WhatTheModelCannotHonourStopsTheRun) {
  struct Case {
    const char* name;
    std::function<void(Bus&)> act;
    const char* expect;
  };
  const Case cases[] = {
      {"timing changed while enabled", [](Bus& b) { b.wr(I2C1 + CCR, 0x8000 | 35); }, "PE = 0"},
      {"10-bit address header", [](Bus& b) { b.mem_write(I2C1, 0x78, 0, {}); }, "10-bit"},
      {"interrupt-driven transfer", [](Bus& b) { b.set(I2C1 + CR2, 1u << 9); }, "interrupts"},
      {"SMBus", [](Bus& b) { b.set(I2C1 + CR1, 1u << 1); }, "SMBus"},
  };
  for (const Case& c : cases) {
    Bus b;
    c.act(b);
    ASSERT_TRUE(b.stopped()) << c.name;
    EXPECT_NE(b.last_stop().find(c.expect), std::string::npos) << c.name << ": " << b.last_stop();
  }
  // A read address to a device that answers.
  Bus b;
  b.set(I2C1 + CR1, START);
  b.m.advance_by(kBit);
  b.rd(I2C1 + SR1);
  b.wr(I2C1 + DR, (kDisplay << 1) | 1);
  b.m.advance_by(10 * kBit);
  ASSERT_TRUE(b.stopped());
  EXPECT_NE(b.last_stop().find("master receiver"), std::string::npos) << b.last_stop();
}

}  // namespace
}  // namespace emu::test
