// The chip's core on small hand-assembled sequences: encodings a Cortex-M4
// lacks, the FPU behind CPACR, traps, bus errors, how each fault is raised
// (its own handler or HardFault by escalation), SVC and PendSV.
#include <gtest/gtest.h>
#include <unicorn/unicorn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "emu/elf_image.h"
#include "emu/emulator.h"
#include "fault_program.h"

namespace {

constexpr std::uint32_t kScratch = 0x20000000;
constexpr std::uint32_t kCpacr = 0xED88, kCcr = 0xED14, kShcsr = 0xED24, kShpr3 = 0xED20;
constexpr std::uint32_t kFpuOn = 0x00F00000, kDivTrap = 0x10, kAlignTrap = 0x8, kUsageEnable = 1u << 18, kBusEnable = 1u << 17;

std::unique_ptr<emu::Emulator> At(std::uint32_t entry, std::uint32_t cpacr = kFpuOn, std::uint32_t ccr = 0x200) {
  emu::ElfImage image;
  std::vector<std::uint8_t> bytes(sizeof kFaultProgram);
  std::memcpy(bytes.data(), kFaultProgram, bytes.size());
  image.segments.push_back({0x08000000, std::move(bytes)});
  auto e = std::make_unique<emu::Emulator>(image);
  e->ppb_write(kCpacr, 4, cpacr);
  e->ppb_write(kCcr, 4, ccr);
  e->set_reg(UC_ARM_REG_R4, kScratch);
  e->set_reg(UC_ARM_REG_PC, entry | 1u);
  return e;
}

std::string Hex(std::uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%08X", v);
  return b;
}

// By default a run stops at the first fault, naming the fault status bit
// and the address of the instruction that faulted.
TEST(Faults, EachSequenceStopsWithItsStatusBitAndPc) {
  struct Case {
    const char* what;
    std::uint32_t entry, cpacr, ccr;
    std::uint32_t pc;  // of the faulting instruction
    const char* bit;
    std::uint32_t cfsr;
  };
  const Case cases[] = {
      {"ARMv8-M load-acquire", kCaseLda, kFpuOn, 0x200, kCaseLda + 2, "UNDEFINSTR", 1u << 16},
      {"FPv5 VSEL", kCaseVsel, kFpuOn, 0x200, kCaseVsel + 2, "UNDEFINSTR", 1u << 16},
      {"double-precision add", kCaseVaddF64, kFpuOn, 0x200, kCaseVaddF64, "UNDEFINSTR", 1u << 16},
      {"conversion to double", kCaseVcvtF64, kFpuOn, 0x200, kCaseVcvtF64 + 2, "UNDEFINSTR", 1u << 16},
      {"FPv5 VRINTZ", kCaseVrintz, kFpuOn, 0x200, kCaseVrintz, "UNDEFINSTR", 1u << 16},
      {"UDF", kCaseUdf, kFpuOn, 0x200, kCaseUdf + 2, "UNDEFINSTR", 1u << 16},
      {"FPU while CPACR has it off", kCaseVadd, 0, 0x200, kCaseVadd + 2, "NOCP", 1u << 19},
      {"FPU with privileged access only, privileged", kCaseVadd, 0x00500000, 0x200, 0, "", 0},
      {"a coprocessor the chip lacks", kCaseMcr, kFpuOn, 0x200, kCaseMcr, "NOCP", 1u << 19},
      {"branch to an even address", kCaseBxEven, kFpuOn, 0x200, kCaseOk, "INVSTATE", 1u << 17},
      {"divide by zero, trapped", kCaseSdiv, kFpuOn, 0x200 | kDivTrap, kCaseSdiv + 4, "DIVBYZERO", 1u << 25},
      {"divide by zero, not trapped", kCaseSdiv, kFpuOn, 0x200, 0, "", 0},
      {"LDRD from an unaligned address", kCaseLdrd, kFpuOn, 0x200, kCaseLdrd + 2, "UNALIGNED", 1u << 24},
      {"unaligned LDR, trapped", kCaseLdrOdd, kFpuOn, 0x200 | kAlignTrap, kCaseLdrOdd + 2, "UNALIGNED", 1u << 24},
      {"unaligned LDR, not trapped", kCaseLdrOdd, kFpuOn, 0x200, 0, "", 0},
      {"load from unmapped memory", kCaseUnmapped, kFpuOn, 0x200, kCaseUnmapped + 6, "PRECISERR", (1u << 9) | (1u << 15)},
      {"fetch from unmapped memory", kCaseFetch, kFpuOn, 0x200, 0x30000000, "IBUSERR", 1u << 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto e = At(c.entry, c.cpacr, c.ccr);
    const auto r = e->run_until(100 * emu::kUs);
    EXPECT_EQ(e->cfsr(), c.cfsr);
    if (c.cfsr == 0) {
      EXPECT_EQ(r.reason, emu::Emulator::Stop::TimeUp) << r.message;
      continue;
    }
    ASSERT_EQ(r.reason, emu::Emulator::Stop::Fault);
    EXPECT_NE(r.message.find(c.bit), std::string::npos) << r.message;
    EXPECT_NE(r.message.find("PC " + Hex(c.pc)), std::string::npos) << r.message;
    EXPECT_LT(r.at, emu::kUs);
  }
  // A bus error records the address it was for.
  auto e = At(kCaseUnmapped);
  e->run_until(100 * emu::kUs);
  EXPECT_EQ(e->bfar(), 0x30000008u);
}

// With the image's handlers in charge: a fault goes to its own handler when
// SHCSR enables it, else to HardFault with HFSR.FORCED; the frame holds the
// faulting instruction's address.
TEST(Faults, TakenByTheImageOwnHandlerOrEscalated) {
  struct Case {
    const char* what;
    std::uint32_t entry, shcsr;
    int handler;
    std::uint32_t hfsr;
    std::uint32_t stacked_pc;
  };
  const Case cases[] = {
      {"UsageFault disabled", kCaseLda, 0, emu::kHardFault, 1u << 30, kCaseLda + 2},
      {"UsageFault enabled", kCaseLda, kUsageEnable, emu::kUsageFault, 0, kCaseLda + 2},
      {"BusFault disabled", kCaseUnmapped, kUsageEnable, emu::kHardFault, 1u << 30, kCaseUnmapped + 6},
      {"BusFault enabled", kCaseUnmapped, kBusEnable, emu::kBusFault, 0, kCaseUnmapped + 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto e = At(c.entry);
    e->ppb_write(kShcsr, 4, c.shcsr);
    e->set_faults_to_image(true);
    const auto r = e->run_until(100 * emu::kUs);
    ASSERT_EQ(r.reason, emu::Emulator::Stop::TimeUp) << r.message;
    EXPECT_EQ(e->running_exception(), c.handler);
    EXPECT_EQ(e->hfsr(), c.hfsr);
    // The image reads the same status through the SCB.
    EXPECT_EQ(e->ppb_read(0xED2C, 4), c.hfsr);
    EXPECT_EQ(e->ppb_read(0xED28, 4), e->cfsr());
    std::uint32_t stacked = 0;
    ASSERT_TRUE(e->read_memory(e->reg(UC_ARM_REG_MSP) + 24, &stacked, 4));
    EXPECT_EQ(stacked, c.stacked_pc);
  }
}

TEST(Faults, AFaultInHardFaultLocksUp) {
  auto e = At(kCaseLda);
  e->set_faults_to_image(true);
  e->set_reg(UC_ARM_REG_FAULTMASK, 1);  // execution priority -1, as in HardFault
  const auto r = e->run_until(100 * emu::kUs);
  ASSERT_EQ(r.reason, emu::Emulator::Stop::Fault);
  EXPECT_NE(r.message.find("lockup"), std::string::npos) << r.message;
}

// SVC goes through vector 11 and returns after the instruction; its handler
// pends PendSV (vector 14), which tail-chains when its priority is lower.
TEST(Exceptions, SvcAndPendSvThroughTheirVectors) {
  auto e = At(kCaseSvc);
  e->ppb_write(kShpr3, 4, 0x00F00000);  // PendSV lowest
  const auto r = e->run_until(100 * emu::kUs);
  ASSERT_EQ(r.reason, emu::Emulator::Stop::TimeUp) << r.message;
  EXPECT_EQ(e->stats().entries[emu::kSvc], 1u);
  EXPECT_EQ(e->stats().entries[emu::kPendSv], 1u);
  EXPECT_EQ(e->stats().tail_chains, 1u);
  EXPECT_FALSE(e->in_handler());
  std::uint32_t count = 0;
  e->read_memory(kScratch + 16, &count, 4);
  EXPECT_EQ(count, 1u);

  // Pended from thread mode through ICSR.
  auto p = At(kCasePendsv);
  ASSERT_EQ(p->run_until(100 * emu::kUs).reason, emu::Emulator::Stop::TimeUp);
  EXPECT_EQ(p->stats().entries[emu::kPendSv], 1u);
}

// SVC is synchronous: masked by PRIMASK it cannot be taken and escalates.
TEST(Exceptions, SvcThatCannotBeTakenEscalates) {
  for (const bool to_image : {false, true}) {
    auto e = At(kCaseSvc);
    e->set_faults_to_image(to_image);
    e->set_reg(UC_ARM_REG_PRIMASK, 1);
    const auto r = e->run_until(100 * emu::kUs);
    if (!to_image) {
      ASSERT_EQ(r.reason, emu::Emulator::Stop::Fault);
      EXPECT_NE(r.message.find("FORCED"), std::string::npos) << r.message;
    } else {
      ASSERT_EQ(r.reason, emu::Emulator::Stop::TimeUp) << r.message;
      EXPECT_EQ(e->running_exception(), emu::kHardFault);
      EXPECT_EQ(e->hfsr(), 1u << 30);
    }
  }
}

// The command line: a faulting image ends with status 1, the fault named and
// its PC placed in the image's code, also when it was built for a core
// whose instructions the M4 has; an image built for another core or FPU is
// refused with status 2. With the image's handlers taking the fault the run
// goes on, and ends saying what they got. Initialised data linked into RAM
// without a load address in flash runs here as after a debugger's load,
// with a warning.
TEST(Faults, TheToolReportsTheFaultWithStatus1) {
#ifdef NO_ARM_ASSEMBLER
  GTEST_SKIP() << "no arm-none-eabi-as to build the images";
#else
  struct Case {
    const char* image;
    const char* options;
    int status;
    const char* says;
  };
  const Case cases[] = {
      {"faulting", "", 1, "UNDEFINSTR at PC"},
      {"faulting", "", 1, "PC 0x0800000C is reset+0x4"},
      {"m3", "", 1, "UNDEFINSTR at PC"},
      {"m0", "", 1, "UNDEFINSTR at PC"},
      {"v8m", "", 2, "Tag_CPU_arch 17"},
      {"a9", "", 2, "Tag_CPU_arch 10"},
      {"m7", "", 2, "Tag_FP_arch 8"},
      {"ramdata", "", 1, "the segment at 0x20000000 (4 bytes) loads into RAM"},
      {"handlers", "--faults-to-image", 0,
       "took a fault (CFSR 0x00010000 UNDEFINSTR, HFSR 0x40000000 FORCED); at the end it was in HardFault"},
  };
  for (const Case& c : cases) {
    const std::string out = std::string(EMU_TEST_OUTPUT_DIR) + "/tool_output.txt";
    const std::string image = std::string(TOOL_IMAGES) + "/" + c.image + ".elf";
    const std::string command = std::string(BOARD_EMULATOR) + " --image " + image + " --time 0.01 " + c.options +
                                " >" + out + " 2>&1";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), c.status) << c.image;
    std::FILE* f = std::fopen(out.c_str(), "r");
    ASSERT_NE(f, nullptr);
    std::string text(4096, '\0');
    text.resize(std::fread(text.data(), 1, text.size(), f));
    std::fclose(f);
    EXPECT_NE(text.find(c.says), std::string::npos) << text;
  }
#endif
}

}  // namespace

namespace {

std::uint32_t Scratch(const emu::Emulator& e, std::uint32_t offset) {
  std::uint32_t v = 0;
  e.read_memory(kScratch + offset, &v, 4);
  return v;
}

// The SVC handler uses the FPU and sets FAULTMASK, then pends PendSV, which
// tail-chains: returning clears FAULTMASK, and PendSV starts without FP
// context (CONTROL.FPCA clear, and no bit 3, which the core lacks).
TEST(ExceptionModel, ReturnClearsFaultMaskAndATailChainStartsWithoutFpContext) {
  auto e = At(kCaseSvc);
  e->ppb_write(kShpr3, 4, 0x00F00000);
  ASSERT_EQ(e->run_until(100 * emu::kUs).reason, emu::Emulator::Stop::TimeUp);
  EXPECT_EQ(e->stats().tail_chains, 1u);
  EXPECT_EQ(e->reg(UC_ARM_REG_FAULTMASK), 0u);
  EXPECT_EQ(Scratch(*e, 20) & 0xC, 0u);
}

TEST(ExceptionModel, TailChainToAVectorWithoutTheThumbBitIsInvState) {
  auto e = At(kCaseSvc);
  e->ppb_write(kShpr3, 4, 0x00F00000);
  std::uint32_t vector = 0;
  ASSERT_TRUE(e->read_memory(0x08000000 + 4 * emu::kPendSv, &vector, 4));
  vector &= ~1u;
  ASSERT_TRUE(e->write_memory(0x08000000 + 4 * emu::kPendSv, &vector, 4));
  const auto r = e->run_until(100 * emu::kUs);
  ASSERT_EQ(r.reason, emu::Emulator::Stop::Fault);
  EXPECT_NE(r.message.find("INVSTATE"), std::string::npos) << r.message;
  EXPECT_NE(r.message.find("PC " + Hex(vector)), std::string::npos) << r.message;
}

// Thread mode unprivileged on the process stack: the exception is taken on
// that stack and the return puts both stacks and CONTROL back.
TEST(ExceptionModel, EntryAndReturnFromUnprivilegedThreadModeOnTheProcessStack) {
  auto e = At(kCaseSvc);
  e->set_reg(UC_ARM_REG_PSP, 0x20001000);
  e->set_reg(UC_ARM_REG_CONTROL, 2);  // SPSEL, still privileged
  e->set_reg(UC_ARM_REG_CONTROL, 3);  // then nPRIV
  ASSERT_EQ(e->run_until(100 * emu::kUs).reason, emu::Emulator::Stop::TimeUp);
  EXPECT_EQ(e->stats().entries[emu::kSvc], 1u);
  EXPECT_EQ(e->stats().entries[emu::kPendSv], 1u);
  EXPECT_FALSE(e->in_handler());
  EXPECT_EQ(e->reg(UC_ARM_REG_CONTROL) & 3, 3u);
  EXPECT_EQ(e->reg(UC_ARM_REG_SP), 0x20001000u);
  // The frame went to the process stack (basic: the thread used no FPU).
  std::uint32_t basic_pc = 0;
  e->read_memory(0x20001000 - 0x20 + 24, &basic_pc, 4);
  EXPECT_EQ(basic_pc, kCaseSvc + 2);
}

// A peripheral that asserts its line again while the handler runs, then has
// its flag cleared by the handler, must not run the handler once more; a
// line still held at the return does.
TEST(ExceptionModel, ALineAssertedAgainWhileItsHandlerRunsPendsOnlyIfStillHeld) {
  for (const bool held : {false, true}) {
    SCOPED_TRACE(held ? "held at the return" : "cleared by the handler");
    auto e = At(kCaseOk);
    e->ppb_write(0xE100, 4, 1);  // ISER: line 0
    e->set_irq(0, true);
    ASSERT_EQ(e->run_until(20 * emu::kUs).reason, emu::Emulator::Stop::TimeUp);
    ASSERT_EQ(e->running_exception(), emu::kFirstIrq);
    e->set_irq(0, true);
    if (!held) e->set_irq(0, false);
    const std::uint32_t go = 1;
    e->write_memory(kScratch + 24, &go, 4);
    ASSERT_EQ(e->run_until(40 * emu::kUs).reason, emu::Emulator::Stop::TimeUp);
    EXPECT_EQ(Scratch(*e, 28), held ? 2u : 1u);
  }
}

}  // namespace
