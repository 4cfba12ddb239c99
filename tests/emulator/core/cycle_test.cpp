// Cycles as the Cortex-M4 spends them, measured by the image itself with
// the DWT cycle counter over hand-assembled sequences, against the
// processor's timing table (zero wait states unless FLASH_ACR says more).
#include <gtest/gtest.h>
#include <unicorn/unicorn.h>

#include <cstring>
#include <memory>
#include <vector>

#include "cycle_program.h"
#include "emu/elf_image.h"
#include "emu/emulator.h"
#include "emu/peripheral.h"

namespace {

constexpr std::uint32_t kScratch = 0x20000000;
// The read that opens the measurement (LDR 2) and the branch that closes it
// (B, 1 + P with P = 2).
constexpr std::uint32_t kBrackets = 2 + 3;

// FLASH_ACR alone, for the wait states.
class FlashAcr final : public emu::Peripheral {
 public:
  explicit FlashAcr(emu::Machine& m) : Peripheral(m, "FLASH", 0x40023C00, 0x400) {}
  std::uint32_t read(std::uint32_t offset, unsigned) override { return offset == 0 ? acr_ : 0; }
  void write(std::uint32_t offset, std::uint32_t value, unsigned) override {
    if (offset == 0) acr_ = value;
  }
  void reset() override { acr_ = 0; }

 private:
  std::uint32_t acr_ = 0;
};

std::uint32_t Measure(std::uint32_t entry, std::uint32_t flash_acr = 0) {
  emu::ElfImage image;
  std::vector<std::uint8_t> bytes(sizeof kCycleProgram);
  std::memcpy(bytes.data(), kCycleProgram, bytes.size());
  image.segments.push_back({0x08000000, std::move(bytes)});
  emu::Emulator e(image);
  e.add_peripheral(std::make_unique<FlashAcr>(e));
  e.mmio_write(0x40023C00, 4, flash_acr);
  e.ppb_write(0xED88, 4, 0x00F00000);  // FPU on
  e.ppb_write(0xEDFC, 4, 1u << 24);    // DEMCR.TRCENA
  e.ppb_write(0x1000, 4, 1);           // DWT_CTRL.CYCCNTENA
  e.set_reg(UC_ARM_REG_R4, kScratch);
  e.set_reg(UC_ARM_REG_PC, entry | 1u);
  const auto r = e.run_until(50 * emu::kUs);
  EXPECT_EQ(r.reason, emu::Emulator::Stop::TimeUp) << r.message;
  std::uint32_t cycles = 0;
  e.read_memory(kScratch, &cycles, 4);
  return cycles;
}

TEST(Cycles, SequencesCostWhatTheTimingTableSays) {
  struct Case {
    const char* what;
    std::uint32_t entry, cycles;
  };
  const Case cases[] = {
      {"four ALU instructions, 1 each", kCyclesAlu, 4},
      {"three back-to-back loads: N + 1", kCyclesLoads, 1 + 4},
      {"STR immediate 1, STR register 2", kCyclesStore, 1 + 1 + 1 + 2},
      {"PUSH and POP of four: 1 + N each", kCyclesPushPop, 5 + 5},
      {"MUL 1, MLA 2", kCyclesMulMla, 1 + 2},
      {"UDIV of a smaller dividend: 2", kCyclesUdivSmall, 1 + 1 + 2},
      {"UDIV with 32 quotient bits: 12", kCyclesUdivLarge, 1 + 1 + 1 + 12},
      {"VADD 1, VMUL 1, VMLA 3, VMOV 1", kCyclesFpu, 1 + 1 + 3 + 1},
      {"VDIV 14, VSQRT 14", kCyclesVdivVsqrt, 14 + 14},
      {"branch taken: 1 + P", kCyclesTaken, 1 + 3 + 1},
      {"branch not taken: 1", kCyclesNotTaken, 1 + 1 + 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Measure(c.entry), kBrackets + c.cycles) << c.what;
  }
}

// Five wait states: the fetch of a new 128-bit line waits unless the
// prefetch buffer read it ahead; with the ART cache a line fetched once
// is free afterwards.
TEST(Cycles, FlashWaitStatesAsFlashAcrSetsThem) {
  struct Case {
    const char* what;
    std::uint32_t acr, wait;
  };
  const Case cases[] = {
      {"zero wait states", 0, 0},
      {"five, no prefetch: the next line waits", 5, 5},
      {"five, prefetch on: read ahead", 5 | (1u << 8), 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Measure(kCyclesFlash, c.acr), kBrackets + 8 + c.wait) << c.what;
  }
}

}  // namespace
