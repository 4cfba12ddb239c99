// Checks every image passes: the start-up panel on the glass is the twin's,
// pixel for pixel, at a moment when both show the same values.
#pragma once
#include "e2e.h"

namespace e2e {

// The latest frame of the image before `seconds` whose text a twin frame
// before then shows too: both glasses must be equal there.
inline void ExpectStartUpPanelAsOnTheTwin(const std::string& program, double seconds) {
  const ImageRun image = RunImage(program, seconds);
  const auto twin = program_test::RunFor(seconds, {}, true);
  ASSERT_FALSE(image.frames.empty());
  ASSERT_FALSE(twin.frames.empty());
  bool compared = false;
  for (auto e = image.frames.rbegin(); e != image.frames.rend() && !compared; ++e) {
    const auto texts = Texts(e->glass);
    if (texts[0] != "MOTOR") continue;
    for (auto t = twin.frames.rbegin(); t != twin.frames.rend(); ++t) {
      if (Texts(t->glass) != texts) continue;
      EXPECT_TRUE(e->glass == t->glass) << "image frame at " << e->at / 1e6 << " ms, twin frame at " << t->at / 1e6
                                        << " ms, both showing " << texts[1] << " / " << texts[2];
      compared = true;
      break;
    }
  }
  EXPECT_TRUE(compared) << "no moment where both glasses show the same panel values";
}

}  // namespace e2e
