// The core against the ARMv7-M architecture and the Cortex-M4's timing
// table, on an image assembled from core_cases.s: encodings and timings the
// decoder must know, and what the image's own handlers see of a fault.
#include <gtest/gtest.h>
#include <unicorn/unicorn.h>

#include <cstdio>
#include <memory>
#include <string>

#include "emu/elf_image.h"
#include "emu/emulator.h"

namespace {

#ifdef CORE_CASES_IMAGE
constexpr bool kHaveImage = true;
constexpr const char* kImagePath = CORE_CASES_IMAGE;
#else
constexpr bool kHaveImage = false;
constexpr const char* kImagePath = "";
#endif

// LDR 2 opening the measurement, B (1 + P, P = 2) closing it.
constexpr std::uint32_t kBrackets = 2 + 3;

const emu::ElfImage& Image() {
  static const emu::ElfImage image = emu::load_elf(kImagePath);
  return image;
}

std::uint32_t Symbol(const std::string& name) {
  const auto s = Image().symbol(name);
  EXPECT_TRUE(s.has_value()) << name;
  return s ? s->address & ~1u : 0;
}

std::unique_ptr<emu::Emulator> At(const std::string& entry, bool faults_to_image = false) {
  auto e = std::make_unique<emu::Emulator>(Image());
  e->set_faults_to_image(faults_to_image);
  e->set_reg(UC_ARM_REG_PC, Symbol(entry) | 1u);
  return e;
}

std::uint32_t Word(const emu::Emulator& e, const std::string& symbol, std::uint32_t offset = 0) {
  std::uint32_t v = 0;
  EXPECT_TRUE(e.read_memory(Symbol(symbol) + offset, &v, 4));
  return v;
}

std::string Hex(std::uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%08X", v);
  return b;
}

#define NEED_IMAGE() \
  if (!kHaveImage) GTEST_SKIP() << "no arm-none-eabi-as to build the image"

struct CycleCase {
  const char* entry;
  std::uint32_t cycles;  // between the two reads of DWT_CYCCNT
};

std::uint32_t Measure(const char* entry) {
  auto e = At(entry);
  const auto r = e->run_until(50 * emu::kUs);
  EXPECT_EQ(r.reason, emu::Emulator::Stop::TimeUp) << entry << ": " << r.message;
  return Word(*e, "cycles");
}

TEST(CoreCycles, TableBranchesDoubleTransfersAndExceptionEntry) {
  NEED_IMAGE();
  const CycleCase cases[] = {
      {"case_tbb", kBrackets + 2 + 2},
      {"case_tbh", kBrackets + 2 + 2},
      {"case_vldr_f64", kBrackets + 3},
      {"case_vstr_f64", kBrackets + 3},
      {"case_entry", 2 + 1 + 1 + 3 + 12},
      // With FP context: FPCCR.LSPEN (its reset value) only reserves the FP
      // frame; without it the registers are stacked at once.
      {"case_fp_entry", 2 + 1 + 1 + 3 + 12},
      {"case_fp_entry_eager", 2 + 1 + 1 + 3 + 12 + emu::kFpFrameCycles},
  };
  for (const CycleCase& c : cases) EXPECT_EQ(Measure(c.entry), c.cycles) << c.entry;
}

// Encodings ARMv8-M put where ARMv7-M has none: the chip faults on them.
TEST(CoreFaults, Armv8mFpStateInstructionsAreUndefined) {
  NEED_IMAGE();
  for (const char* name : {"vlstm", "vlldm"}) {
    SCOPED_TRACE(name);
    auto e = At(std::string("case_") + name);
    const auto r = e->run_until(50 * emu::kUs);
    ASSERT_EQ(r.reason, emu::Emulator::Stop::Fault);
    EXPECT_NE(r.message.find("UNDEFINSTR at PC " + Hex(Symbol(std::string(name) + "_at"))), std::string::npos)
        << r.message;
    EXPECT_EQ(e->cfsr(), 1u << 16);
  }
}

// Halfword exclusives need halfword alignment, not word alignment; an odd
// address is UNALIGNED whatever CCR.UNALIGN_TRP says.
TEST(CoreFaults, HalfwordExclusivesNeedHalfwordAlignment) {
  NEED_IMAGE();
  auto e = At("case_ldrexh");
  const auto r = e->run_until(50 * emu::kUs);
  ASSERT_EQ(r.reason, emu::Emulator::Stop::TimeUp) << r.message;
  EXPECT_EQ(Word(*e, "result"), 2u);

  auto odd = At("case_ldrexh_odd");
  const auto f = odd->run_until(50 * emu::kUs);
  ASSERT_EQ(f.reason, emu::Emulator::Stop::Fault);
  EXPECT_NE(f.message.find("UNALIGNED at PC " + Hex(Symbol("case_ldrexh_odd") + 2)), std::string::npos) << f.message;
}

// Known differences from the chip, kept here so that they show when mended.

// Two reads of DWT_CYCCNT with no branch between them: the second sees the
// cycles of the instructions between, though the block is charged at once,
// and a divide's cost by its operands, known only as it runs.
TEST(CoreCycles, ReadsOfTheCounterInOneBlockSeeTheCyclesBetween) {
  NEED_IMAGE();
  const CycleCase cases[] = {{"case_straight", 2 + 4}, {"case_straight_divide", 2 + 12}};
  for (const CycleCase& c : cases) EXPECT_EQ(Measure(c.entry), c.cycles) << c.entry;
}

// With lazy stacking the FP registers are saved by the handler's first FPU
// instruction, which then pays for it; LSPACT is set until then, FPCAR
// points at the space the entry reserved.
TEST(CoreCycles, TheHandlerFirstFpuInstructionPaysForTheLazySave) {
  NEED_IMAGE();
  auto e = At("case_fp_entry_saved");
  ASSERT_EQ(e->run_until(50 * emu::kUs).reason, emu::Emulator::Stop::TimeUp);
  EXPECT_EQ(Word(*e, "cycles"), 2u + 1u + 1u + 3u + 12u);
  constexpr std::uint32_t kAspenLspen = 0xC0000000u, kThread = 1u << 3, kLspact = 1u;
  EXPECT_EQ(Word(*e, "lazy", 0), kAspenLspen | kThread | kLspact);
  EXPECT_EQ(Word(*e, "lazy", 4), 0x20008000u - 0x68u + 0x20u);  // the frame's s0
  EXPECT_EQ(Word(*e, "lazy", 8), kBrackets + 1 + emu::kFpFrameCycles);  // VMOV 1 and the save
  EXPECT_EQ(Word(*e, "lazy", 12), kAspenLspen | kThread);
  EXPECT_EQ(e->ppb_read(0xEF34, 4) & kLspact, 0u);
}

// The peripheral and system regions are execute-never in the default
// memory map: a fetch there is a MemManage fault (IACCVIOL, CFSR bit 0,
// MMFAR not valid), here escalated to HardFault.
TEST(CoreFaults, FetchFromAnExecuteNeverRegionIsIaccviol) {
  NEED_IMAGE();
  struct Case {
    const char* entry;
    std::uint32_t target;
  };
  for (const Case& c : {Case{"case_fetch_peripheral", 0x40000000}, Case{"case_fetch_system", 0xE000E000}}) {
    SCOPED_TRACE(c.entry);
    auto stop = At(c.entry);
    const auto r = stop->run_until(50 * emu::kUs);
    ASSERT_EQ(r.reason, emu::Emulator::Stop::Fault);
    EXPECT_NE(r.message.find("MemManage IACCVIOL at PC " + Hex(c.target)), std::string::npos) << r.message;

    auto e = At(c.entry, true);
    ASSERT_EQ(e->run_until(50 * emu::kUs).reason, emu::Emulator::Stop::TimeUp);
    EXPECT_EQ(Word(*e, "seen", 0), static_cast<std::uint32_t>(emu::kHardFault));
    EXPECT_EQ(Word(*e, "seen", 4), 1u);        // CFSR.IACCVIOL
    EXPECT_EQ(Word(*e, "seen", 8), 1u << 30);  // HFSR.FORCED
    EXPECT_EQ(Word(*e, "seen", 12), c.target);
  }
}

// A handler sees its own active bit in SHCSR. And the frame of an INVSTATE
// fault holds xPSR with T clear, as the branch left it.
TEST(CoreFaults, HandlerSeesItsActiveBitAndTheClearedThumbBit) {
  NEED_IMAGE();
  auto e = At("case_bx_even", true);
  e->ppb_write(0xED24, 4, 1u << 18);  // SHCSR.USGFAULTENA
  ASSERT_EQ(e->run_until(50 * emu::kUs).reason, emu::Emulator::Stop::TimeUp);
  EXPECT_EQ(Word(*e, "seen", 0), static_cast<std::uint32_t>(emu::kUsageFault));
  EXPECT_EQ(Word(*e, "seen", 4), 1u << 17);  // INVSTATE
  EXPECT_EQ(Word(*e, "seen", 16) & (1u << 24), 0u);
  EXPECT_EQ(Word(*e, "seen", 20), (1u << 18) | (1u << 3));
}

// SHCSR as the other system handlers see it on their first instruction,
// and once they have returned.
TEST(CoreRegisters, ShcsrShowsTheActiveSystemHandler) {
  NEED_IMAGE();
  struct Case {
    const char* entry;
    const char* handler;
    std::uint32_t active;
  };
  const Case cases[] = {{"case_entry", "pendsv", 1u << 10},       // PENDSVACT
                        {"case_invalid_return", "svc", 1u << 7},  // SVCALLACT
                        {"case_ldrexh", "systick", 1u << 11}};    // SYSTICKACT
  for (const Case& c : cases) {
    SCOPED_TRACE(c.handler);
    auto e = At(c.entry, true);
    if (std::string(c.handler) == "systick") {
      e->ppb_write(0xE014, 4, 999);  // LOAD
      e->ppb_write(0xE010, 4, 7);    // processor clock, interrupt, enable
    }
    std::uint32_t seen = ~0u;
    e->on_address(Symbol(c.handler), [&] {
      if (seen == ~0u) seen = static_cast<std::uint32_t>(e->ppb_read(0xED24, 4));
    });
    e->run_until(2 * emu::kMs);
    EXPECT_EQ(seen, c.active);
  }
  auto after = At("case_entry");
  ASSERT_EQ(after->run_until(50 * emu::kUs).reason, emu::Emulator::Stop::TimeUp);
  EXPECT_EQ(after->stats().entries[emu::kPendSv], 1u);
  EXPECT_EQ(after->ppb_read(0xED24, 4), 0u);
}

// DISABLED: exception entry and return leave the exclusive monitor set, so
// a STREX after an interrupt that came between it and its LDREX succeeds;
// the chip clears the monitor when an exception is taken.
TEST(CoreExclusives, DISABLED_AnExceptionBetweenLdrexAndStrexMakesStrexFail) {
  NEED_IMAGE();
  auto e = At("case_exclusive");
  ASSERT_EQ(e->run_until(50 * emu::kUs).reason, emu::Emulator::Stop::TimeUp);
  EXPECT_EQ(e->stats().entries[emu::kPendSv], 1u);
  EXPECT_EQ(Word(*e, "result"), 1u);
}

// WFI sleeps until an interrupt (here SysTick, 16000 cycles on), and the
// handler runs before the next instruction; also when a run ends while the
// core sleeps and the next one goes on from there.
TEST(CoreSleep, WfiWaitsForTheNextInterrupt) {
  NEED_IMAGE();
  for (const emu::Time first : {2 * emu::kMs, 300 * emu::kUs}) {
    SCOPED_TRACE(first);
    auto e = At("case_wfi");
    ASSERT_EQ(e->run_until(first).reason, emu::Emulator::Stop::TimeUp);
    ASSERT_EQ(e->run_until(2 * emu::kMs).reason, emu::Emulator::Stop::TimeUp);
    EXPECT_EQ(Word(*e, "result"), 1u);  // SysTick handler runs
    EXPECT_GT(Word(*e, "cycles"), 15000u);
    EXPECT_LT(Word(*e, "cycles"), 16100u);
  }
}

// A store to memory that is not there goes through the write buffer
// (ACTLR.DISDEFWBUF clear at reset), so the error is IMPRECISERR, without
// BFAR; only with DISDEFWBUF set is it PRECISERR.
TEST(CoreFaults, AStoreToNothingIsImpreciseUnlessTheWriteBufferIsOff) {
  NEED_IMAGE();
  struct Case {
    const char* entry;
    const char* bit;
    std::uint32_t cfsr;
    std::uint32_t bfar;
    std::uint32_t returns_to;  // past the store (imprecise), or to it
  };
  const std::uint32_t store = Symbol("case_store_unmapped") + 4;
  const Case cases[] = {{"case_store_unmapped", "IMPRECISERR", 1u << 10, 0, store + 2},
                        {"case_store_unmapped_precise", "PRECISERR", (1u << 9) | (1u << 15), 0x20020008, store}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    auto e = At(c.entry);
    const auto r = e->run_until(50 * emu::kUs);
    ASSERT_EQ(r.reason, emu::Emulator::Stop::Fault);
    EXPECT_NE(r.message.find(std::string("BusFault ") + c.bit), std::string::npos) << r.message;
    EXPECT_EQ(e->cfsr(), c.cfsr);

    auto image = At(c.entry, true);
    ASSERT_EQ(image->run_until(50 * emu::kUs).reason, emu::Emulator::Stop::TimeUp);
    EXPECT_EQ(Word(*image, "seen", 4), c.cfsr);
    EXPECT_EQ(Word(*image, "seen", 12), c.returns_to);
    EXPECT_EQ(Word(*image, "seen", 28), c.bfar);
  }
}

// A reserved EXC_RETURN value is UsageFault INVPC, and a branch to such a
// value in thread mode fetches from the execute-never system region,
// MemManage IACCVIOL; both escalate here. Without the image's handlers the
// run stops naming the fault.
TEST(CoreFaults, BadExceptionReturnsFaultAsOnTheChip) {
  NEED_IMAGE();
  struct Case {
    const char* entry;
    std::uint32_t cfsr;
    const char* message;
  };
  const Case cases[] = {{"case_invalid_return", 1u << 18, "UsageFault INVPC (escalated to HardFault, FORCED)"},
                        {"case_return_in_thread", 1u, "MemManage IACCVIOL at PC 0xFFFFFFF8"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    auto e = At(c.entry, true);
    const auto r = e->run_until(50 * emu::kUs);
    ASSERT_EQ(r.reason, emu::Emulator::Stop::TimeUp) << r.message;
    EXPECT_EQ(Word(*e, "seen", 0), static_cast<std::uint32_t>(emu::kHardFault));
    EXPECT_EQ(Word(*e, "seen", 4), c.cfsr);
    EXPECT_EQ(Word(*e, "seen", 8), 1u << 30);  // FORCED

    auto stop = At(c.entry);
    const auto s = stop->run_until(50 * emu::kUs);
    ASSERT_EQ(s.reason, emu::Emulator::Stop::Fault);
    EXPECT_NE(s.message.find(c.message), std::string::npos) << s.message;
    EXPECT_EQ(stop->cfsr(), c.cfsr);
  }
}

// The INVPC fault is taken on the frame of the return that failed, which
// is no longer active: the UsageFault handler sees the value in LR and
// returns from it to where SVC was called.
TEST(CoreFaults, InvpcIsTakenOnTheFrameOfTheFailedReturn) {
  NEED_IMAGE();
  auto e = At("case_invalid_return", true);
  e->ppb_write(0xED24, 4, 1u << 18);  // SHCSR.USGFAULTENA
  std::uint32_t lr = 0;
  e->on_address(Symbol("fault"), [&] { lr = e->reg(UC_ARM_REG_LR); });
  ASSERT_EQ(e->run_until(50 * emu::kUs).reason, emu::Emulator::Stop::TimeUp);
  EXPECT_EQ(lr, 0xFFFFFFF5u);
  EXPECT_EQ(Word(*e, "seen", 0), static_cast<std::uint32_t>(emu::kUsageFault));
  EXPECT_EQ(Word(*e, "seen", 20), (1u << 18) | (1u << 3));  // SVCALLACT clear
  EXPECT_EQ(e->hfsr(), 0u);
}

// BKPT with no debugger is a HardFault of its own, HFSR.DEBUGEVT (not
// FORCED), with the BKPT as return address; without the image's handlers
// the run stops naming it.
TEST(CoreFaults, BkptWithoutADebuggerIsAHardFault) {
  NEED_IMAGE();
  const std::uint32_t at = Symbol("case_bkpt") + 2;
  auto e = At("case_bkpt", true);
  ASSERT_EQ(e->run_until(50 * emu::kUs).reason, emu::Emulator::Stop::TimeUp);
  EXPECT_EQ(Word(*e, "seen", 0), static_cast<std::uint32_t>(emu::kHardFault));
  EXPECT_EQ(Word(*e, "seen", 8), 1u << 31);
  EXPECT_EQ(Word(*e, "seen", 12), at);

  auto stop = At("case_bkpt");
  const auto r = stop->run_until(50 * emu::kUs);
  ASSERT_EQ(r.reason, emu::Emulator::Stop::Fault);
  EXPECT_NE(r.message.find("HardFault DEBUGEVT at PC " + Hex(at)), std::string::npos) << r.message;
  EXPECT_EQ(r.message.find("value"), std::string::npos) << r.message;
  EXPECT_EQ(stop->hfsr(), 1u << 31);
}

// The MPU's type, the FPU's features and the debug unit's device ID, as
// start-up code that checks what it runs on reads them.
TEST(CoreRegisters, IdentificationRegistersReadAsOnTheChip) {
  NEED_IMAGE();
  auto e = At("case_id_registers");
  const auto r = e->run_until(50 * emu::kUs);
  ASSERT_EQ(r.reason, emu::Emulator::Stop::TimeUp) << r.message;
  EXPECT_EQ(Word(*e, "seen", 0), 8u << 8);        // MPU_TYPE.DREGION
  EXPECT_EQ(Word(*e, "seen", 4), 0x10110021u);    // MVFR0: SP, divide, sqrt, 16 registers
  EXPECT_EQ(Word(*e, "seen", 8), 0x413u);         // STM32F405/407
}

// A word of the SRAM bit-band alias (0x22000000) sets, clears and reads one
// bit, leaving its neighbours.
TEST(CoreMemory, SramBitBandAliasWritesAndReadsOneBit) {
  NEED_IMAGE();
  auto e = At("case_bitband");
  const auto r = e->run_until(50 * emu::kUs);
  ASSERT_EQ(r.reason, emu::Emulator::Stop::TimeUp) << r.message;
  EXPECT_EQ(Word(*e, "result"), 8u + 1u);
  EXPECT_EQ(Word(*e, "seen"), 0x41u);
}

// Code run from SRAM and then overwritten runs as it now is.
TEST(CoreMemory, CodeInSramRunsAsLastWritten) {
  NEED_IMAGE();
  auto e = At("case_sram_code");
  const auto r = e->run_until(50 * emu::kUs);
  ASSERT_EQ(r.reason, emu::Emulator::Stop::TimeUp) << r.message;
  EXPECT_EQ(Word(*e, "result"), 1u);
  EXPECT_EQ(Word(*e, "seen"), 7u);
}

}  // namespace
