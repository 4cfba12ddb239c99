// Polling loops skipped ahead: a run with skipping gives the image the same
// registers, memory, cycles and counts as a run of every pass, whether an
// event, the loop's own counter or an interrupt ends the skip; loops whose
// passes do not repeat run in full.
#include <gtest/gtest.h>
#include <unicorn/unicorn.h>

#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include "emu/elf_image.h"
#include "emu/emulator.h"
#include "emu/peripheral.h"
#include "poll_program.h"

namespace {

constexpr std::uint32_t kScratch = 0x20000000;
constexpr emu::Time kRun = 4 * emu::kMs;

// A flag register an event sets; its reads hold still until then unless
// the block says otherwise.
class Flag final : public emu::Peripheral {
 public:
  Flag(emu::Machine& m, bool stable) : Peripheral(m, "FLAG", 0x40000000, 0x400), stable_(stable) {}
  std::uint32_t read(std::uint32_t offset, unsigned) override { return offset == 0 ? value_ : 0; }
  void write(std::uint32_t, std::uint32_t value, unsigned) override { value_ = value; }
  void reset() override { value_ = 0; }
  bool stable_read(std::uint32_t offset) const override { return offset == 0 && stable_; }
  void set(std::uint32_t v) { value_ = v; }

 private:
  bool stable_;
  std::uint32_t value_ = 0;
};

struct Case {
  const char* what;
  std::uint32_t entry;
  emu::Time flag_at;  // kNever: the counter ends the loop
  bool stable = true;
  emu::Time irq_every = 0;
  bool skips = true;  // some passes are skipped
};

struct Outcome {
  emu::Emulator::Result result;
  emu::RunStats stats;
  std::array<std::uint32_t, 18> regs{};
  std::array<std::uint32_t, 16> ram{};
  std::uint64_t s0 = 0;
};

Outcome RunLoop(const Case& c, bool skipping) {
  emu::ElfImage image;
  std::vector<std::uint8_t> bytes(sizeof kPollProgram);
  std::memcpy(bytes.data(), kPollProgram, bytes.size());
  image.segments.push_back({0x08000000, std::move(bytes)});
  emu::Emulator e(image);
  auto flag = std::make_unique<Flag>(e, c.stable);
  Flag* f = flag.get();
  e.add_peripheral(std::move(flag));
  e.set_loop_skipping(skipping);
  e.ppb_write(0xED88, 4, 0x00F00000);  // FPU on
  e.ppb_write(0xE100, 4, 1);           // IRQ 0 enabled
  e.ppb_write(0xEDFC, 4, 1u << 24);    // DEMCR.TRCENA
  e.ppb_write(0x1000, 4, 1);           // DWT_CTRL.CYCCNTENA
  if (c.flag_at != emu::kNever) e.schedule(c.flag_at, [f] { f->set(1); });
  if (c.irq_every != 0) {
    for (emu::Time t = c.irq_every; t < kRun; t += c.irq_every) {
      e.schedule(t, [&e] {
        e.set_irq(0, true);
        e.set_irq(0, false);
      });
    }
  }
  e.set_reg(UC_ARM_REG_R4, kScratch);
  e.set_reg(UC_ARM_REG_PC, c.entry | 1u);
  Outcome o;
  o.result = e.run_until(kRun);
  o.stats = e.stats();
  for (int i = 0; i < 13; ++i) o.regs[static_cast<std::size_t>(i)] = e.reg(UC_ARM_REG_R0 + i);
  o.regs[13] = e.reg(UC_ARM_REG_SP), o.regs[14] = e.reg(UC_ARM_REG_LR);
  o.regs[15] = e.reg(UC_ARM_REG_PC), o.regs[16] = e.reg(UC_ARM_REG_XPSR), o.regs[17] = e.reg(UC_ARM_REG_FPSCR);
  e.read_memory(kScratch, o.ram.data(), sizeof o.ram);
  o.s0 = e.reg64(UC_ARM_REG_D0);
  return o;
}

TEST(PollingLoops, SkippingChangesNothingTheImageComputes) {
  const Case cases[] = {
      {"flag set by an event", kPollDownCount, 100 * emu::kUs},
      {"the down counter runs out first", kPollDownCount, emu::kNever},
      {"the up counter reaches its bound in a register", kPollUpCount, emu::kNever},
      {"flag read through the FPU", kPollThroughFpu, 150 * emu::kUs},
      {"interrupts between the passes", kPollDownCount, 400 * emu::kUs, true, 37 * emu::kUs},
      {"a pass that counts in RAM", kPollInRam, 100 * emu::kUs, true, 0, false},
      {"a flag the block says may change", kPollDownCount, 100 * emu::kUs, false, 0, false},
      {"a counter that feeds an address", kPollIndexed, emu::kNever, true, 0, false},
      {"the cycle counter polled", kPollCycleWait, emu::kNever, true, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome every = RunLoop(c, false), skipped = RunLoop(c, true);
    ASSERT_EQ(every.result.reason, emu::Emulator::Stop::TimeUp) << every.result.message;
    ASSERT_EQ(skipped.result.reason, emu::Emulator::Stop::TimeUp) << skipped.result.message;
    EXPECT_EQ(every.stats.skipped_passes, 0u);
    EXPECT_EQ(skipped.stats.skipped_passes > 0, c.skips);
    EXPECT_EQ(skipped.stats.cycles, every.stats.cycles);
    EXPECT_EQ(skipped.stats.instructions, every.stats.instructions);
    EXPECT_EQ(skipped.stats.bus_wait_cycles, every.stats.bus_wait_cycles);
    EXPECT_EQ(skipped.stats.flash_wait_cycles, every.stats.flash_wait_cycles);
    EXPECT_EQ(skipped.stats.handler_cycles, every.stats.handler_cycles);
    EXPECT_EQ(skipped.stats.entries, every.stats.entries);
    EXPECT_EQ(skipped.regs, every.regs);
    EXPECT_EQ(skipped.ram, every.ram);
    EXPECT_EQ(skipped.s0, every.s0);
  }
}

// The loops end where the program says, skipped or not: the counts left
// and the interrupts taken.
TEST(PollingLoops, TheLoopsEndWhereTheyWould) {
  const Outcome flag = RunLoop({"", kPollDownCount, 100 * emu::kUs}, true);
  EXPECT_GT(flag.ram[0], 0u);
  EXPECT_LT(flag.ram[0], 3000u);
  EXPECT_EQ(flag.ram[1], 1u);
  const Outcome down = RunLoop({"", kPollDownCount, emu::kNever}, true);
  EXPECT_EQ(down.ram[0], 0u);
  const Outcome up = RunLoop({"", kPollUpCount, emu::kNever}, true);
  EXPECT_EQ(up.ram[0], 2500u);
  const Outcome irq = RunLoop({"", kPollDownCount, 400 * emu::kUs, true, 37 * emu::kUs}, true);
  EXPECT_EQ(irq.ram[3], kRun / (37 * emu::kUs));  // every one taken
}

}  // namespace
