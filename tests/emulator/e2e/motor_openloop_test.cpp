// motor_openloop's image on the emulated board.
#include <cmath>

#include "common_checks.h"

namespace {

using namespace e2e;

TEST(OpenLoopImage, StartUpPanelAsOnTheTwin) { ExpectStartUpPanelAsOnTheTwin("motor_openloop", 1.5); }

TEST(OpenLoopImage, ReferenceRisesBy20APassWhileButton4IsHeld) {
  const ImageRun image = RunImage("motor_openloop", 3.0, Holding({Hold(4, 1.0, 2.0)}));
  int rises = 0;
  for (std::size_t i = 1; i < image.rows.size(); ++i) {
    const auto& a = image.rows[i - 1];
    const auto& b = image.rows[i];
    if (a.time_ms > 1000 && b.time_ms < 2000) {
      EXPECT_EQ(b.reference_rpm - a.reference_rpm, 20) << b.time_ms;
      ++rises;
    }
  }
  EXPECT_GE(rises, 4);  // a pass about every 200 ms: the 100 ms pause and the refresh
  EXPECT_EQ(program_test::Line(image.glass, 1), "RefRPM 100");
  // The duty reaches the motor through the timer channel and the pin.
  EXPECT_GT(image.rows.back().output_rpm, 100.0f);
}

// Polling loops skipped or run pass by pass: the same rows, frames and
// counts, with the motor turning (encoder interrupts during the waits)
// and the display refreshed over I2C.
TEST(OpenLoopImage, SkippingPollingLoopsChangesNothing) {
  ImageSetup every = Holding({Hold(4, 0.5, 1.0)});
  every.every_pass = true;
  const ImageRun skipped = RunImage("motor_openloop", 1.2, Holding({Hold(4, 0.5, 1.0)}));
  const ImageRun full = RunImage("motor_openloop", 1.2, every);
  EXPECT_GT(skipped.profile.stats.skipped_passes, 0u);
  EXPECT_EQ(full.profile.stats.skipped_passes, 0u);
  EXPECT_EQ(skipped.profile.stats.cycles, full.profile.stats.cycles);
  EXPECT_EQ(skipped.profile.stats.instructions, full.profile.stats.instructions);
  EXPECT_EQ(skipped.profile.stats.bus_wait_cycles, full.profile.stats.bus_wait_cycles);
  EXPECT_EQ(skipped.profile.stats.handler_cycles, full.profile.stats.handler_cycles);
  EXPECT_EQ(skipped.profile.encoder_edges, full.profile.encoder_edges);
  ASSERT_EQ(skipped.rows.size(), full.rows.size());
  for (std::size_t i = 0; i < full.rows.size(); ++i) {
    EXPECT_EQ(skipped.rows[i].time_ms, full.rows[i].time_ms) << i;
    EXPECT_EQ(skipped.rows[i].encoder_position, full.rows[i].encoder_position) << i;
    EXPECT_EQ(skipped.rows[i].motor_rpm, full.rows[i].motor_rpm) << i;
    EXPECT_EQ(skipped.rows[i].fin_duty, full.rows[i].fin_duty) << i;
  }
  ASSERT_EQ(skipped.frames.size(), full.frames.size());
  for (std::size_t i = 0; i < full.frames.size(); ++i) EXPECT_EQ(skipped.frames[i].at, full.frames[i].at) << i;
  EXPECT_TRUE(skipped.glass == full.glass);
}

// Without the crystal the clock tree stays on the 16 MHz oscillator, and the
// sampling timer, set up for the 168 MHz tree, fires 10.5 times as slowly.
TEST(OpenLoopImage, WithoutTheCrystalRunsAt16MHzAndSamplesEvery1_05s) {
  ImageSetup setup;
  setup.crystal = false;
  setup.timed_function = "TIM1_UP_TIM10_IRQHandler";
  const ImageRun image = RunImage("motor_openloop", 4.5, setup);
  EXPECT_EQ(image.profile.hclk, 16'000'000u);
  ASSERT_GE(image.timed.size(), 3u);
  for (std::size_t i = 1; i < image.timed.size(); ++i) {
    EXPECT_NEAR(static_cast<double>(image.timed[i] - image.timed[i - 1]) / 1e9, 1.05, 1e-4);
  }
}

}  // namespace
