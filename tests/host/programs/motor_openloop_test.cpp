// motor_openloop on the twin: the button table, the chart rows, the value
// lines, start-up, and the reference rising by 20 a pass on the glass.
#include <gtest/gtest.h>

#include "hmi.h"
#include "motor.h"
#include "program_test.h"
#include "stm32f4xx_hal.h"
#include "twin/peripherals.h"
#include "twin/plant.h"

namespace {

using namespace program_test;

TEST(OpenLoopPanel, ButtonTableActsInOrderOncePerCall) {
  struct Case {
    const char* what;
    int32_t start;
    unsigned buttons;
    int passes;
    int32_t ref;
  };
  const Case cases[] = {
      {"no button: unchanged", 37, 0, 3, 37},
      {"+20 for 10 passes", 0, B4, 10, 200},
      {"-20 for 10 passes", 200, B2, 10, 0},
      {"+1 and -1 together", 5, B1 | B5, 4, 5},
      {"reset then +20", 77, B3 | B4, 3, 20},
      {"reset then -20", 77, B3 | B2, 3, -20},
      {"+1 before the reset", 77, B3 | B1, 3, 0},
      {"-1", 0, B5, 3, -3},
      {"held at the top: no wrap", 2147483647 - 30, B4, 3, 2147483647},
      {"held at the bottom: no wrap", -2147483647 - 1 + 30, B2, 3, -2147483647 - 1},
  };
  for (const Case& c : cases) {
    twin::reset();
    refSpeed_rpm = c.start;
    SetButtons(c.buttons);
    int32_t r = 0;
    for (int i = 0; i < c.passes; ++i) r = HMI_UpdateRefSpeed();
    EXPECT_EQ(r, c.ref) << c.what;
    EXPECT_EQ(refSpeed_rpm, c.ref) << c.what;
  }
}

TEST(OpenLoopChart, StartsFlatScrollsAndClipsRows) {
  Boot(0.5);  // after HMI_Init: reference and speed 0 scroll in at row 32 too
  for (int i = 0; i < 128; ++i) {
    EXPECT_EQ(setpoint[i].x, i);
    EXPECT_EQ(setpoint[i].y, 32);
    EXPECT_EQ(output[i].x, i);
    EXPECT_EQ(output[i].y, 32);
  }
  struct Case {
    int32_t ref;
    float out;
    uint8_t refRow, outRow;
  };
  const Case cases[] = {
      {1, -1.0f, 31, 32},     // truncation, not rounding
      {200, -128.0f, 0, 64},  // above the top stays on row 0; below the panel is off it
      {-2000, 1e30f, 255, 0}, // far below: held off the panel
  };
  for (const Case& c : cases) {
    refSpeed_rpm = c.ref;
    outputSpeed_rpm = c.out;
    HMI_UpdateChart();
    EXPECT_EQ(setpoint[127].y, c.refRow) << c.ref;
    EXPECT_EQ(output[127].y, c.outRow) << c.out;
  }
  refSpeed_rpm = 60;
  outputSpeed_rpm = 0.0f;
  for (int i = 0; i < 128; ++i) HMI_UpdateChart();
  for (int i = 0; i < 128; ++i) {
    EXPECT_EQ(setpoint[i].y, 17) << i;
    EXPECT_EQ(setpoint[i].x, i) << i;
  }
}

TEST(OpenLoopPanel, ValueLinesAndTheBelowPanelSegment) {
  Boot(0.5);
  refSpeed_rpm = 0;
  outputSpeed_rpm = -3.8f;
  encoderSpeed_rpm = -456.9f;
  encoderPositionAct = -2147483647 - 1;
  // A point below the panel: the segment to it is drawn only down to row 63.
  for (auto& v : setpoint) v.y = 32;
  setpoint[127].y = 64;
  HMI_UpdateDisplay();
  const twin::Glass g = twin::ssd1306::board_display().glass();
  EXPECT_EQ(Title(g), "MOTOR");
  EXPECT_EQ(Line(g, 1), "RefRPM 0");
  EXPECT_EQ(Line(g, 2), "OutRPM -3");
  EXPECT_EQ(Line(g, 3), "EncRPM -456");
  EXPECT_EQ(Line(g, 4), "EncPos -2147483648");  // 18 characters, to the right edge
  bool reaches_bottom = false;
  for (int x = 126; x < 128; ++x) reaches_bottom = reaches_bottom || g.lit(x, 63);
  EXPECT_TRUE(reaches_bottom);
}

TEST(OpenLoopStartUp, FailedSetUpCallsDoNotStopTheProgram) {
  for (twin::Call call : {twin::Call::DmaInit, twin::Call::SdInit, twin::Call::PcdInit, twin::Call::AdcInit}) {
    twin_tool::RunSetup setup;
    setup.time_s = 1.0;
    setup.before_run = [call] { twin::fail_call(call); };
    setup.presses = {Hold(4, 0.0, 1.0)};
    const auto run = twin_tool::run_program(twin_tool::program_probe(), setup);
    EXPECT_EQ(run.result.reason, twin::Stop::TimeUp);
    EXPECT_GE(twin::call_count(call), 1u);
    EXPECT_GT(run.passes, 3u);
    const long shown = Value(Line(run.glass, 1));
    EXPECT_GE(shown, 60) << static_cast<int>(call);
    EXPECT_EQ(shown % 20, 0) << static_cast<int>(call);
  }
}

TEST(OpenLoopStartUp, FirstPassCommandsZero) {
  const auto run = RunFor(0.35);
  ASSERT_FALSE(run.rows.empty());
  EXPECT_EQ(run.rows.front().reference_rpm, 0);
  EXPECT_EQ(run.rows.front().fin_duty, 0.0);
  EXPECT_EQ(run.rows.front().rin_duty, 0.0);
  EXPECT_EQ(Motor_opMode, Motor_OpModeF);
  EXPECT_EQ(Line(run.glass, 1), "RefRPM 0");
}

TEST(OpenLoopOnTheGlass, ReferenceRisesBy20APassWhileButton4IsHeld) {
  const auto run = RunFor(2.0, {Hold(4, 0.5, 1.5)}, true);
  std::vector<long> shown;
  for (const auto& f : run.frames) {
    const std::string line = Line(f.glass, 1);
    ASSERT_EQ(line.rfind("RefRPM ", 0), 0u) << line;
    shown.push_back(Value(line));
  }
  // One refresh per pass: every step between two frames is 0 or +20, and
  // about a second of passes (100 ms pause + ~100 ms refresh) gives 5..6.
  int steps = 0;
  for (std::size_t i = 1; i < shown.size(); ++i) {
    const long d = shown[i] - shown[i - 1];
    EXPECT_TRUE(d == 0 || d == 20) << i << ": " << shown[i - 1] << " -> " << shown[i];
    steps += d == 20;
  }
  EXPECT_GE(steps, 4);
  EXPECT_LE(steps, 6);
  EXPECT_EQ(shown.back(), 20L * steps);
}

// On the 16 MHz fallback the speed is sampled at 0.95 Hz: the shown speed
// must still be the shaft's, not zero.
TEST(OpenLoopWithoutCrystal, ShownSpeedFollowsTheShaft) {
  twin_tool::RunSetup setup;
  setup.time_s = 12.0;
  setup.no_crystal = true;
  setup.presses = {Hold(4, 0.5, 1.5)};
  const auto run = twin_tool::run_program(twin_tool::program_probe(), setup);
  ASSERT_EQ(run.result.reason, twin::Stop::TimeUp);
  const double shaft = twin::plant::output_speed_rpm();
  ASSERT_GT(shaft, 50.0);
  EXPECT_NEAR(outputSpeed_rpm, shaft, 0.05 * shaft);
  EXPECT_NEAR(Value(Line(run.glass, 2)), shaft, 0.05 * shaft);
}

}  // namespace
