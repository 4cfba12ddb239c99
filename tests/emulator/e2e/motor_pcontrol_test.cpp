// motor_pcontrol's image on the emulated board.
#include <algorithm>
#include <array>

#include "common_checks.h"

namespace {

using namespace e2e;
using program_test::Line;

TEST(PControlImage, StartUpPanelAsOnTheTwin) { ExpectStartUpPanelAsOnTheTwin("motor_pcontrol", 1.0); }

struct Band {
  double mean = 0, low = 1e9, high = -1e9;
};

Band Steady(const std::vector<twin_tool::PassRow>& rows, double from_ms) {
  Band b;
  int n = 0;
  for (const auto& r : rows) {
    if (r.time_ms < from_ms) continue;
    b.mean += r.output_rpm;
    b.low = std::min<double>(b.low, r.output_rpm);
    b.high = std::max<double>(b.high, r.output_rpm);
    ++n;
  }
  if (n > 0) b.mean /= n;
  return b;
}

// Button 5 selects the 100 rpm step; the loop settles where the twin's does.
// The image's timing differs from the twin's by the instructions it takes
// (the twin's firmware code takes no time), so the output is compared by
// its steady band, not row by row.
TEST(PControlImage, StepButtonSettlesInTheTwinsBand) {
  const ImageRun image = RunImage("motor_pcontrol", 8.0, Holding({Hold(5, 0.5, 1.0)}));
  const auto twin = program_test::RunFor(8.0, {program_test::Hold(5, 0.5, 1.0)});
  ASSERT_FALSE(image.rows.empty());
  for (const auto& r : image.rows) {
    if (r.time_ms >= 4000) {
      EXPECT_EQ(r.reference_rpm, 100) << r.time_ms;
    }
  }
  const Band e = Steady(image.rows, 7000), t = Steady(twin.rows, 7000);
  EXPECT_LE(e.high - e.low, 3.2);
  EXPECT_NEAR(e.mean, t.mean, 1.5);
  EXPECT_EQ(Line(image.glass, 1), "RA 100");
}

TEST(PControlImage, WithoutTheDisplayTheLoopGoesOn) {
  ImageSetup setup;
  setup.display = false;
  setup.holds = {Hold(5, 0.5, 1.0)};
  const ImageRun image = RunImage("motor_pcontrol", 3.0, setup);
  EXPECT_EQ(image.glass, board::Glass{});
  ASSERT_GT(image.rows.size(), 100u);  // a pass every 20 ms after start-up
  EXPECT_GT(image.rows.back().time_ms, 2900);
  EXPECT_EQ(image.rows.back().reference_rpm, 100);
}

// Faults on the display's bus for 0.6 s, as the twin's test puts them:
// refreshes in the window come out incomplete, and every refresh that starts
// after the window (and the recovery of a held bus) leaves the display's
// RAM equal to the image's frame buffer.
TEST(PControlImage, DisplayComesBackAfterEachBusFault) {
  constexpr emu::Time kFrom = 2 * emu::kS, kUntil = 2600 * emu::kMs;
  constexpr emu::Time kRefreshAndRecovery = 110 * emu::kMs;
  constexpr std::size_t kBufferSize = 1024;
  const emu::ElfImage image = emu::load_elf(image_dir() + "/motor_pcontrol.elf");
  const auto buffer = image.symbol("OLED_Buffer");
  ASSERT_TRUE(buffer.has_value());
  ASSERT_EQ(buffer->size, kBufferSize);
  const board::I2cFault faults[] = {board::I2cFault::ArbitrationLost, board::I2cFault::BusError,
                                    board::I2cFault::SdaStuckLow, board::I2cFault::NoAcknowledge};
  for (const board::I2cFault fault : faults) {
    SCOPED_TRACE(static_cast<int>(fault));
    int lost_in_window = 0, whole_after = 0, broken_after = 0;
    std::uint64_t data_bytes = 0;
    ImageSetup setup;
    setup.i2c_faults = {{fault, kFrom, kUntil}};
    setup.on_frame = [&](emu::Time at, emu::BoardSession& session) {
      std::array<std::uint8_t, kBufferSize> frame{};
      session.emulator().read_memory(buffer->address, frame.data(), frame.size());
      // All of the buffer arrived in this refresh, and the RAM holds it.
      bool whole = session.display().data_bytes() - data_bytes == kBufferSize;
      data_bytes = session.display().data_bytes();
      for (std::size_t i = 0; i < kBufferSize && whole; ++i) {
        whole = session.display().ram(static_cast<int>(i / 128), static_cast<int>(i % 128)) == frame[i];
      }
      if (at >= kFrom && at < kUntil) {
        lost_in_window += !whole;
      } else if (at >= kUntil + kRefreshAndRecovery) {
        (whole ? whole_after : broken_after) += 1;
      }
    };
    const ImageRun run = RunImage("motor_pcontrol", 4.0, setup);
    EXPECT_GT(lost_in_window, 0);
    EXPECT_GE(whole_after, 3);
    EXPECT_EQ(broken_after, 0);
  }
}

}  // namespace
