// motor_gaintuning's image on the emulated board.
#include <algorithm>

#include "common_checks.h"

namespace {

using namespace e2e;
using program_test::Line;

TEST(GainTuningImage, StartUpPanelAsOnTheTwin) { ExpectStartUpPanelAsOnTheTwin("motor_gaintuning", 0.9); }

// Button 1 is held for 150 ms from 2.0 s, long enough for one step of 0.10 and no second one.
TEST(GainTuningImage, StartGainThenOneStepUp) {
  const ImageRun image = RunImage("motor_gaintuning", 3.0, Holding({Hold(1, 2.0, 2.15)}));
  // The first frame titled MOTOR still shows the starting gain; the final glass shows the stepped
  // one.
  const auto panel = std::find_if(image.frames.begin(), image.frames.end(),
                                  [](const twin_tool::Frame& f) { return program_test::Title(f.glass) == "MOTOR"; });
  ASSERT_NE(panel, image.frames.end());
  EXPECT_EQ(Line(panel->glass, 4), "kP 3.64");
  EXPECT_EQ(Line(image.glass, 4), "kP 3.74");
}

}  // namespace
