// A load step in virtual time on the P-control program's 100 rpm step:
// before it the run is the unloaded run to the bit, after it the program
// settles where a run loaded from the start settles.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "program_test.h"

namespace {

using namespace program_test;

constexpr double kStepAt_s = 3.0;
constexpr double kLoad_Nm = 0.05;

twin_tool::RunOutcome RunLoaded(double start_nm, std::vector<twin_tool::LoadStep> steps) {
  twin_tool::RunSetup setup;
  setup.time_s = 7.0;
  setup.presses = {Hold(5, 0.5, 1.0)};  // the 100 rpm step, kept after release
  setup.load_nm = start_nm;
  setup.load_steps = std::move(steps);
  return twin_tool::run_program(twin_tool::program_probe(), setup);
}

template <typename T>
bool SameBits(const T& a, const T& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

bool SameRow(const twin_tool::PassRow& a, const twin_tool::PassRow& b) {
  return SameBits(a.time_ms, b.time_ms) && a.reference_rpm == b.reference_rpm && SameBits(a.output_rpm, b.output_rpm) &&
         SameBits(a.motor_rpm, b.motor_rpm) && a.encoder_position == b.encoder_position &&
         SameBits(a.fin_duty, b.fin_duty) && SameBits(a.rin_duty, b.rin_duty) && SameBits(a.error_rpm, b.error_rpm) &&
         SameBits(a.controller_output, b.controller_output) && SameBits(a.kprop, b.kprop);
}

double MeanOutput(const twin_tool::RunOutcome& run, double from_ms, double to_ms) {
  double sum = 0;
  int n = 0;
  for (const auto& r : run.rows) {
    if (r.time_ms >= from_ms && r.time_ms < to_ms) {
      sum += r.output_rpm;
      ++n;
    }
  }
  return n ? sum / n : 0.0;
}

TEST(LoadStep, BitEqualBeforeTheStepAndLoadedSpeedAfterIt) {
  const auto unloaded = RunLoaded(0.0, {});
  const auto stepped = RunLoaded(0.0, {{kStepAt_s, kLoad_Nm}});
  const auto loaded = RunLoaded(kLoad_Nm, {});

  ASSERT_GT(stepped.rows.size(), 100u);
  std::size_t before = 0, first_difference = stepped.rows.size();
  for (std::size_t i = 0; i < stepped.rows.size() && i < unloaded.rows.size(); ++i) {
    if (stepped.rows[i].time_ms < kStepAt_s * 1000) {
      ++before;
      EXPECT_TRUE(SameRow(stepped.rows[i], unloaded.rows[i])) << "pass at " << stepped.rows[i].time_ms << " ms";
    } else if (!SameRow(stepped.rows[i], unloaded.rows[i])) {
      first_difference = std::min(first_difference, i);
    }
  }
  EXPECT_GT(before, 50u);
  // The load bites within a sample or two of the step.
  ASSERT_LT(first_difference, stepped.rows.size());
  EXPECT_LT(stepped.rows[first_difference].time_ms, kStepAt_s * 1000 + 60);

  // Well after the step: the loaded run's speed, clearly below the unloaded one.
  const double after = MeanOutput(stepped, 5000, 7000);
  EXPECT_NEAR(after, MeanOutput(loaded, 5000, 7000), 0.5);
  EXPECT_LT(after, MeanOutput(unloaded, 5000, 7000) - 3.0);
}

// A step back to no load ends where the unloaded run is; a step to the
// same torque as before changes nothing at all.
TEST(LoadStep, StepBackAndStepToTheSameTorque) {
  const auto unloaded = RunLoaded(0.0, {});
  const auto back = RunLoaded(kLoad_Nm, {{2.0, 0.0}});
  EXPECT_NEAR(MeanOutput(back, 5000, 7000), MeanOutput(unloaded, 5000, 7000), 0.5);

  const auto loaded = RunLoaded(kLoad_Nm, {});
  const auto same = RunLoaded(kLoad_Nm, {{2.0, kLoad_Nm}});
  ASSERT_EQ(same.rows.size(), loaded.rows.size());
  for (std::size_t i = 0; i < same.rows.size(); ++i) {
    ASSERT_TRUE(SameRow(same.rows[i], loaded.rows[i])) << "pass at " << same.rows[i].time_ms << " ms";
  }
}

}  // namespace
