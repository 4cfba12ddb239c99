// motor_gaintuning on the twin: the square wave, the gain buttons with their
// shared lock, the gain line, and the gain on the glass before and after
// one accepted press.
#include <gtest/gtest.h>

#include "controller.h"
#include "hmi.h"
#include "motor.h"
#include "program_test.h"
#include "stm32f4xx_hal.h"
#include "zn_experiment.h"

extern "C" uint32_t timeRef;

namespace {

using namespace program_test;

uint32_t& Tick() { return const_cast<uint32_t&>(uwTick); }

TEST(GainTuningReference, SquareWaveWithStrictEdgesAndWrap) {
  twin::reset();
  struct Case {
    uint32_t start, tick;
    float level;
    uint32_t timeRefAfter;
  };
  const Case cases[] = {
      {0, 1000, 0, 0},           {0, 1001, 50, 0},
      {0, 4000, 50, 0},          {0, 4001, 0, 4001},
      {0xFFFFFC00u, 500, 50, 0xFFFFFC00u},  // 1524 ms across the wrap
  };
  for (const Case& c : cases) {
    timeRef = c.start;
    Tick() = c.tick;
    EXPECT_EQ(GenerateRefSpeed_Square(0.0f, 1000, 50.0f, 3000), c.level) << c.tick;
    EXPECT_EQ(timeRef, c.timeRefAfter) << c.tick;
  }
  // Levels long enough to overflow a 32-bit period sum still alternate.
  timeRef = 0;
  Tick() = 3'000'000'000u;
  EXPECT_EQ(GenerateRefSpeed_Square(1.0f, 2'000'000'000u, 2.0f, 3'000'000'000u), 2.0f);
}

TEST(GainTuningController, OutputIsAnRpmCommand) {
  Boot(0.3);
  kProp = 3.645f;
  outputSpeed_rpm = 0.0f;
  RunProportionalController(50.0f);
  EXPECT_FLOAT_EQ(controllerOutput, 182.25f);
  EXPECT_EQ(Motor_opMode, Motor_OpModeE);
  EXPECT_EQ(Motor_PWMDuty, 65535);  // 136.7 % clamped
  kProp = 0.0f;
  RunProportionalController(50.0f);
  EXPECT_EQ(Motor_opMode, Motor_OpModeF);
  EXPECT_EQ(Motor_PWMDuty, 0);
}

struct Step {
  uint32_t tick;
  unsigned buttons;
  float gain;
};

float Up(float k) { return static_cast<float>(static_cast<double>(k) + 0.1); }
float Down(float k) { return static_cast<float>(static_cast<double>(k) - 0.1); }

TEST(GainTuningPanel, GainButtonsShareOneLockWithButtons2And4) {
  const float k0 = 3.645f;
  struct Scenario {
    const char* what;
    std::vector<Step> steps;
  };
  const Scenario scenarios[] = {
      {"held: a step once the lock runs out, then every >200 ms",
       {{150, B1, k0}, {201, B1, Up(k0)}, {401, B1, Up(k0)}, {402, B1, Up(Up(k0))}}},
      {"both gain buttons: up, then down, each rounded", {{300, B1 | B5, Down(Up(k0))}}},
      {"button 4 takes the lock from the gain buttons",
       {{300, B4, k0}, {400, B1, k0}, {501, B1, Up(k0)}}},
      {"button 2 likewise", {{300, B2, k0}, {500, B5, k0}, {501, B5, Down(k0)}}},
      {"button 3 does nothing", {{300, B3, k0}, {301, B1, Up(k0)}}},
  };
  for (const Scenario& s : scenarios) {
    twin::reset();
    kProp = k0;
    timeBtn = 0;
    timeRef = 0;
    for (const Step& st : s.steps) {
      Tick() = st.tick;
      SetButtons(st.buttons);
      HMI_UpdateKProp();
      HMI_UpdateRefSpeed();
      EXPECT_EQ(kProp, st.gain) << s.what << " at " << st.tick;
    }
  }
}

TEST(GainTuningPanel, GainLineTwoDecimalsTruncatedWithItsSign) {
  Boot(0.5);
  float down37 = 3.645f, down50 = 3.645f;
  for (int i = 0; i < 37; ++i) down37 = Down(down37);
  for (int i = 0; i < 50; ++i) down50 = Down(down50);
  struct Case {
    float gain;
    const char* line;
  };
  const Case cases[] = {
      {3.645f, "kP 3.64"},  {Up(3.645f), "kP 3.74"}, {4.045f, "kP 4.04"}, {-0.055f, "kP -0.05"},
      {0.0f, "kP 0.00"},    {down37, "kP -0.05"},    {down50, "kP -1.35"}, {-2.0f, "kP -2.00"},
      {1e20f, "kP 2147483647.99"},
  };
  for (const Case& c : cases) {
    kProp = c.gain;
    timeScr = HAL_GetTick() - 201;
    HMI_UpdateDisplay();
    EXPECT_STREQ(display_char, c.line) << c.gain;
    EXPECT_EQ(Line(twin::ssd1306::board_display().glass(), 4), c.line);
  }
}

TEST(GainTuningOnTheGlass, StartGainThenOneStepUp) {
  const auto run = RunFor(3.0, {Hold(1, 2.0, 2.15)}, true);
  ASSERT_FALSE(run.frames.empty());
  EXPECT_EQ(Line(run.frames.front().glass, 4), "kP 3.64");
  EXPECT_EQ(Line(run.glass, 4), "kP 3.74");
  EXPECT_EQ(Title(run.glass), "MOTOR");
  // The reference line follows the square wave: 0 for the first second
  // after start-up, then 50.
  for (const auto& f : run.frames) {
    const long ref = Value(Line(f.glass, 1));
    EXPECT_TRUE(ref == 0 || ref == 50) << ref;
    if (f.at > 1400 * twin::kMs && f.at < 3000 * twin::kMs) {
      EXPECT_EQ(ref, 50) << f.at;
    }
  }
}

// The pass checks the gain buttons before the reference: with buttons 1
// and 4 pressed together while the lock is open, the gain step takes the
// lock first. The other order would let button 4 take it and hold off the
// step for the whole press.
TEST(GainTuningMainLoop, GainButtonsComeBeforeTheReference) {
  const auto run = RunFor(3.0, {Hold(1, 2.0, 2.15), Hold(4, 2.0, 2.15)});
  EXPECT_EQ(Line(run.glass, 4), "kP 3.74");
}

}  // namespace

namespace {

// The plant is calibrated so that the loop's ultimate gain lies near the
// program's start gain 3.645: 0.15 below it a step settles, 0.15 above it
// the oscillation stays (held in a limit cycle by the duty clamp).
TEST(GainTuningPlant, UltimateGainNearTheStartGain) {
  struct Case {
    float gain;
    bool sustained;
  };
  namespace zn = twin_tool::zn;
  for (const Case c : {Case{3.3f, false}, Case{3.5f, false}, Case{3.8f, true}, Case{4.6f, true}}) {
    const zn::Verdict v = zn::judge(c.gain, zn::run_at_gain(c.gain, 16.5), zn::kLevel_rpm, zn::Criterion{});
    EXPECT_EQ(v.sustains(), c.sustained) << c.gain;
    if (c.sustained) {
      EXPECT_GT(v.late_rms, 15.0) << c.gain;
      EXPECT_GT(v.late_rms / v.early_rms, 0.8) << c.gain;
      EXPECT_NEAR(v.period_s, 0.17, 0.03) << c.gain;
    } else {
      EXPECT_LT(v.late_rms, 5.0) << c.gain;
      EXPECT_LT(v.late_rms / v.early_rms, 0.4) << c.gain;
    }
  }
}

}  // namespace
