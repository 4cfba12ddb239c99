// The emulator's core on small hand-assembled programs: the exception model
// (pre-emption by group priority, nesting, tail-chaining, the FP frame),
// SysTick on the core clock, accesses nothing answers, refused images.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "emu/elf_image.h"
#include "emu/emulator.h"
#include "exception_program.h"

namespace {

emu::ElfImage ImageOf(const std::uint32_t* words, std::size_t count) {
  emu::ElfImage image;
  std::vector<std::uint8_t> bytes(count * 4);
  std::memcpy(bytes.data(), words, bytes.size());
  image.segments.push_back({0x08000000, std::move(bytes)});
  return image;
}

std::uint32_t Word(const emu::Emulator& e, std::uint32_t address) {
  std::uint32_t v = 0;
  EXPECT_TRUE(e.read_memory(address, &v, 4));
  return v;
}

constexpr std::uint32_t kParams = 0x20000000;
constexpr std::uint32_t kNone = 0xFF;

struct Params {
  std::uint32_t aircr, thread_pends, irq0_pends, irq1_pends;
};

// IRQ0 has priority 0x80, IRQ1 0x40 (higher). Each handler logs its start
// (0x10/0x20) and end (0x11/0x21) around pending another line; IRQ0 also
// overwrites s0-s15 and FPSCR, which thread mode loaded before.
TEST(ExceptionModel, PreemptionNestingAndTailChainingWithTheFpFrame) {
  struct Case {
    const char* what;
    std::uint32_t prigroup, thread_pends, irq0_pends, irq1_pends;
    std::vector<std::uint32_t> log;
    std::uint64_t tail_chains, nesting;
    std::uint32_t irq0_lr, irq1_lr;
  };
  const Case cases[] = {
      // IRQ1 arrives in IRQ0 and pre-empts it; IRQ0 had FP context active
      // by then, so IRQ1's frame is the extended one too.
      {"higher group pre-empts", 0, 0, 1, kNone, {0x10, 0x20, 0x21, 0x11}, 0, 2, 0xFFFFFFE9, 0xFFFFFFE1},
      {"one group bit still tells them apart", 6, 0, 1, kNone, {0x10, 0x20, 0x21, 0x11}, 0, 2, 0xFFFFFFE9, 0xFFFFFFE1},
      // No group bits: the priorities differ only in subpriority.
      {"same group waits, then tail-chains", 7, 0, 1, kNone, {0x10, 0x11, 0x20, 0x21}, 1, 1, 0xFFFFFFE9, 0xFFFFFFE9},
      {"lower priority waits, then tail-chains", 0, 1, kNone, 0, {0x20, 0x21, 0x10, 0x11}, 1, 1, 0xFFFFFFE9, 0xFFFFFFE9},
  };
  const float fp_values[16] = {1.5f,  -2.25f, 3.0f,  4.125f, 5.5f,  6.75f, 7.0f,  8.5f,
                               9.25f, 10.0f,  11.5f, 12.75f, 13.0f, 14.5f, 15.25f, 16.0f};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    emu::Emulator e(ImageOf(kExceptionProgram, std::size(kExceptionProgram)));
    const Params p{0x05FA0000u | (c.prigroup << 8), c.thread_pends, c.irq0_pends, c.irq1_pends};
    ASSERT_TRUE(e.write_memory(kParams, &p, sizeof p));
    const auto r = e.run_until(emu::kMs);
    ASSERT_EQ(r.reason, emu::Emulator::Stop::TimeUp) << r.message;

    std::vector<std::uint32_t> log(Word(e, kParams + 0x40));
    for (std::size_t i = 0; i < log.size(); ++i) log[i] = Word(e, kParams + 0x44 + 4 * static_cast<std::uint32_t>(i));
    EXPECT_EQ(log, c.log);
    EXPECT_EQ(e.stats().tail_chains, c.tail_chains);
    EXPECT_EQ(e.stats().max_nesting, c.nesting);
    EXPECT_EQ(Word(e, kParams + 0x30), c.irq0_lr);
    EXPECT_EQ(Word(e, kParams + 0x34), c.irq1_lr);
    EXPECT_FALSE(e.in_handler());
    // The interrupted code's FP registers and FPSCR came back from the frame.
    for (std::uint32_t i = 0; i < 16; ++i) {
      float f;
      const std::uint32_t w = Word(e, kParams + 0x100 + 4 * i);
      std::memcpy(&f, &w, 4);
      EXPECT_EQ(f, fp_values[i]) << "s" << i;
    }
    EXPECT_EQ(Word(e, kParams + 0x3C), 0x03C00000u);
  }
}

TEST(ExceptionModel, SysTickCountsCoreCycles) {
  emu::Emulator e(ImageOf(kExceptionProgram, std::size(kExceptionProgram)));
  const Params p{0x05FA0000u, kNone, kNone, kNone};
  ASSERT_TRUE(e.write_memory(kParams, &p, sizeof p));
  // As HAL_SYSTICK_Config does: reload, counter cleared, core clock, interrupt, on.
  e.ppb_write(0xE014, 4, 999);
  e.ppb_write(0xE018, 4, 0);
  e.ppb_write(0xE010, 4, 7);
  // 24800 cycles at the reset clock: a tick every 1000.
  const auto r = e.run_until(1550 * emu::kUs);
  ASSERT_EQ(r.reason, emu::Emulator::Stop::TimeUp) << r.message;
  EXPECT_EQ(Word(e, kParams + 0x38), 24u);
  const auto v1 = e.ppb_read(0xE018, 4);
  e.run_until(1560 * emu::kUs);  // 160 cycles later, to within a block
  const auto v2 = e.ppb_read(0xE018, 4);
  EXPECT_NEAR(static_cast<double>(v1), 200.0, 8.0);
  EXPECT_NEAR(static_cast<double>(v1) - static_cast<double>(v2), 160.0, 8.0);
}

// str of 0x12345678 to 0x40023400, where no model is mapped.
const std::uint32_t kStrayWrite[] = {0x20002000, 0x08000009, 0x49024801, 0xE7FE6001, 0x40023400, 0x12345678};

TEST(MemoryMap, AnAccessNoModelCoversStopsWithAddressValueAndPc) {
  emu::Emulator e(ImageOf(kStrayWrite, std::size(kStrayWrite)));
  const auto r = e.run_until(emu::kMs);
  ASSERT_EQ(r.reason, emu::Emulator::Stop::Fault);
  EXPECT_NE(r.message.find("no model covers"), std::string::npos) << r.message;
  EXPECT_NE(r.message.find("0x40023400"), std::string::npos) << r.message;
  EXPECT_NE(r.message.find("0x12345678"), std::string::npos) << r.message;
  EXPECT_NE(r.message.find("PC 0x0800000"), std::string::npos) << r.message;
  EXPECT_LT(r.at, emu::kUs);  // at once, not after the run's time
}

std::string WriteFile(const std::string& name, const std::string& bytes) {
  const std::string path = std::string(EMU_TEST_OUTPUT_DIR) + "/" + name;
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

TEST(Images, RefusedWithAReason) {
  std::string arm_header(52, '\0');
  const char ident[] = {0x7F, 'E', 'L', 'F', 1, 1, 1};
  std::memcpy(arm_header.data(), ident, sizeof ident);
  arm_header[16] = 2;   // ET_EXEC
  arm_header[18] = 3;   // EM_386: not ARM
  struct Case {
    const char* name;
    std::string bytes;
    const char* reason;
  };
  const Case cases[] = {{"text.elf", "hello", "not an ELF file"},
                        {"x86.elf", arm_header, "not an ARM executable"}};
  for (const Case& c : cases) {
    try {
      emu::load_elf(WriteFile(c.name, c.bytes));
      ADD_FAILURE() << c.name << " was accepted";
    } catch (const emu::ImageError& e) {
      EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
    }
  }
  // An ARM image whose flash holds no vector table.
  const std::uint32_t blank[] = {0xFFFFFFFF, 0xFFFFFFFF};
  EXPECT_THROW(emu::Emulator(ImageOf(blank, std::size(blank))), emu::ImageError);
}

TEST(Images, TheToolExitsWithStatus2) {
  const std::string text = WriteFile("not_an_image.elf", "hello");
  const std::string command = std::string(BOARD_EMULATOR) + " --image " + text + " --time 1 2>/dev/null";
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 2);
}

}  // namespace

namespace {

// SysTick: a reload value written while counting is taken at the next
// reload (and starts a counter that sat at zero); a change of clock source
// keeps the count; CALIB as RM0090 gives it (HCLK/8 reference present,
// 21000 counts for 1 ms at 21 MHz, inexact).
TEST(ExceptionModel, SysTickReloadClockSourceAndCalibration) {
  emu::Emulator e(ImageOf(kExceptionProgram, std::size(kExceptionProgram)));
  const Params p{0x05FA0000u, kNone, kNone, kNone};
  ASSERT_TRUE(e.write_memory(kParams, &p, sizeof p));
  EXPECT_EQ(e.ppb_read(0xE01C, 4), 0x40005208u);

  e.ppb_write(0xE014, 4, 0);
  e.ppb_write(0xE010, 4, 7);
  e.run_until(100 * emu::kUs);
  EXPECT_EQ(Word(e, kParams + 0x38), 0u);
  e.ppb_write(0xE014, 4, 999);  // 1000 cycles at 16 MHz
  e.run_until(1100 * emu::kUs);
  EXPECT_NEAR(Word(e, kParams + 0x38), 16.0, 1.0);

  e.ppb_write(0xE010, 4, 0);
  e.ppb_write(0xE014, 4, 0xFFFFFF);
  e.ppb_write(0xE018, 4, 0);
  e.ppb_write(0xE010, 4, 5);  // core clock, no interrupt
  e.run_until(1200 * emu::kUs);
  const auto before = static_cast<double>(e.ppb_read(0xE018, 4));
  e.ppb_write(0xE010, 4, 1);  // HCLK/8 from here
  EXPECT_NEAR(static_cast<double>(e.ppb_read(0xE018, 4)), before, 1.0);
  e.run_until(1280 * emu::kUs);  // 1280 core cycles: 160 counts
  EXPECT_NEAR(static_cast<double>(e.ppb_read(0xE018, 4)), before - 160.0, 8.0);
}

}  // namespace
