// motor_pcontrol on the twin: controller arithmetic, square wave and step,
// panel buttons and locks, the value lines, start-up, and the closed loop
// settling under the step reference.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "controller.h"
#include "hmi.h"
#include "motor.h"
#include "program_test.h"
#include "static_curve.h"
#include "stm32f4xx_hal.h"
#include "i2c.h"
#include "twin/i2c.h"
#include "twin/peripherals.h"
#include "twin/plant.h"
#include "twin/tim.h"

extern "C" uint32_t timeRef;
extern "C" uint8_t OLED_Buffer[OLED_BUFFER_SIZE];

namespace {

using namespace program_test;

TEST(PControlController, ErrorGainAndDutyCommand) {
  Boot(0.3);  // started up, drive in reverse at zero
  struct Case {
    float ref, out, error, u;
    uint8_t mode;
    uint16_t duty;
  };
  const Case cases[] = {
      {60, 45, 15, 60, Motor_OpModeE, 39321},     // forward
      {60, 80, -20, -80, Motor_OpModeF, 52428},   // reverse
      {100, 0, 100, 400, Motor_OpModeE, 65535},   // clamped by the drive
      {0, 0, 0, 0, Motor_OpModeF, 0},             // zero selects reverse
  };
  for (const Case& c : cases) {
    outputSpeed_rpm = c.out;
    RunProportionalController(c.ref);
    EXPECT_FLOAT_EQ(error, c.error) << c.ref << " vs " << c.out;
    EXPECT_FLOAT_EQ(controllerOutput, c.u) << c.ref << " vs " << c.out;
    EXPECT_EQ(Motor_opMode, c.mode) << c.ref << " vs " << c.out;
    EXPECT_EQ(Motor_PWMDuty, c.duty) << c.ref << " vs " << c.out;
  }
}

TEST(PControlController, ChartTakesThePanelReferenceAndTheSpeed) {
  Boot(0.3);
  refSpeed = 100;
  outputSpeed_rpm = -60.0f;
  RunProportionalController(100.0f);
  EXPECT_EQ(setpoint[127].y, 7);
  EXPECT_EQ(output[127].y, 47);
  EXPECT_EQ(output[127].x, 127);
}

// The generators read the tick only; with the tick stopped it is set by hand.
uint32_t& Tick() { return const_cast<uint32_t&>(uwTick); }

TEST(PControlReference, SquareWaveLevelsStrictEdgesAndRestart) {
  twin::reset();
  struct Case {
    uint32_t start, tick;
    float level;
    uint32_t timeRefAfter;
  };
  const Case cases[] = {
      {0, 0, 60, 0},        {0, 1000, 60, 0},      {0, 1001, -60, 0},
      {0, 2000, -60, 0},    {0, 2001, 60, 2001},   // a new period starts at the late call
      {0, 9000, 60, 9000},  // long pause: restart with the first level
      {0xFFFFFF00u, 0xFFFFFF00u + 1500u, -60, 0xFFFFFF00u},  // across the 2^32 wrap
      {0xFFFFFF00u, 0xFFFFFF00u + 2500u, 60, 0xFFFFFF00u + 2500u},
  };
  for (const Case& c : cases) {
    timeRef = c.start;
    Tick() = c.tick;
    EXPECT_EQ(GenerateRefSpeed_Square(), c.level) << c.start << " " << c.tick;
    EXPECT_EQ(timeRef, c.timeRefAfter) << c.start << " " << c.tick;
  }
  EXPECT_EQ(GenerateRefSpeed_Step(), 100.0f);
}

// Panel passes at given ticks with given buttons held, from HMI_Init at
// tick 0 with the square wave's period starting there too.
struct Step {
  uint32_t tick;
  unsigned buttons;
  int32_t ref;
};

TEST(PControlPanel, ButtonsLocksAndOrder) {
  struct Scenario {
    const char* what;
    std::vector<Step> steps;
  };
  const Scenario scenarios[] = {
      {"step button once, then released", {{300, B5, 100}, {320, 0, 100}, {340, 0, 100}}},
      {"square wave and step together: step wins", {{300, B1 | B5, 100}, {1300, B1 | B5, 100}}},
      {"square wave followed while held, kept after release",
       {{300, B1, 60}, {1100, B1, -60}, {1200, 0, -60}, {2300, 0, -60}}},
      {"reset with +20 while the lock is open, then locked",
       {{300, B3 | B4, 20}, {320, B3 | B4, 0}, {500, B3 | B4, 0}, {501, B3 | B4, 20}}},
      {"+20 and -20 together: unchanged, lock restarted",
       {{300, B4 | B2, 0}, {450, B4, 0}, {501, B4, 20}}},
      {"+20 inside the first 200 ms after start: nothing", {{200, B4, 0}, {201, B4, 20}}},
      {"+20 held repeats each time the lock has run out",
       {{250, B4, 20}, {400, B4, 20}, {451, B4, 40}, {652, B4, 60}}},
      {"a press ending within 200 ms of an accepted step does nothing",
       {{300, B2, -20}, {450, B2, -20}, {480, 0, -20}, {700, 0, -20}}},
  };
  for (const Scenario& s : scenarios) {
    twin::reset();
    refSpeed = 0;
    timeBtn = 0;
    timeRef = 0;
    for (const Step& st : s.steps) {
      Tick() = st.tick;
      SetButtons(st.buttons);
      EXPECT_EQ(HMI_UpdateRefSpeed(), st.ref) << s.what << " at " << st.tick;
    }
  }
}

TEST(PControlPanel, ValueLinesTruncateTowardZero) {
  Boot(0.5);
  error = -0.5f;
  controllerOutput = 37.9f;
  refSpeed = -2147483647 - 1;
  timeScr = HAL_GetTick() - 201;
  HMI_UpdateDisplay();
  const twin::Glass g = twin::ssd1306::board_display().glass();
  EXPECT_EQ(Title(g), "MOTOR");
  EXPECT_EQ(Line(g, 1), "RA -2147483648");
  EXPECT_EQ(Line(g, 3), "E 0");
  EXPECT_EQ(Line(g, 4), "U 37");
}

TEST(PControlPanel, RefreshThrottledTo200msAndNotStalledByTheTickWrap) {
  Boot(0.5);
  const auto before = twin::ssd1306::board_display().generation();
  std::string text = display_char;
  error = 55.0f;
  timeScr = HAL_GetTick() - 200;  // exactly 200 ms: still closed
  HMI_UpdateDisplay();
  EXPECT_EQ(twin::ssd1306::board_display().generation(), before);
  EXPECT_EQ(std::string(display_char), text);

  // From just below the wrap, refreshes go on every ~300 ms.
  twin_tool::RunSetup setup;
  setup.time_s = 3.0;
  setup.tick_start = 0xFFFFFFFFu - 1000u;
  setup.keep_frames = true;
  const auto run = twin_tool::run_program(twin_tool::program_probe(), setup);
  ASSERT_GE(run.frames.size(), 8u);
  EXPECT_GT(run.frames.back().at, 2600 * twin::kMs);
  for (std::size_t i = 1; i < run.frames.size(); ++i) {
    EXPECT_LT(run.frames[i].at - run.frames[i - 1].at, 400 * twin::kMs) << i;
  }
}

TEST(PControlStartUp, FailedSetUpCallsDoNotStopTheProgram) {
  for (twin::Call call : {twin::Call::AdcInit, twin::Call::DacInit, twin::Call::UartInit}) {
    twin_tool::RunSetup setup;
    setup.time_s = 1.0;
    setup.before_run = [call] { twin::fail_call(call); };
    setup.presses = {Hold(5, 0.5, 1.0)};
    const auto run = twin_tool::run_program(twin_tool::program_probe(), setup);
    EXPECT_EQ(run.result.reason, twin::Stop::TimeUp);
    EXPECT_GE(twin::call_count(call), 1u);
    EXPECT_GT(run.passes, 10u);
    EXPECT_EQ(Line(run.glass, 1), "RA 100") << static_cast<int>(call);
    EXPECT_GT(run.rows.back().output_rpm, 50.0f) << static_cast<int>(call);
  }
}

TEST(PControlStartUp, FirstPassCommandsZero) {
  const auto run = RunFor(0.3);
  ASSERT_FALSE(run.rows.empty());
  const auto& first = run.rows.front();
  EXPECT_EQ(first.reference_rpm, 0);
  EXPECT_EQ(first.controller_output, 0.0f);
  EXPECT_EQ(first.fin_duty, 0.0);
  EXPECT_EQ(first.rin_duty, 0.0);
  EXPECT_EQ(Motor_opMode, Motor_OpModeF);
  EXPECT_EQ(Motor_PWMDuty, 0);
}

}  // namespace

namespace {

using namespace program_test;

// The step reference held: the loop settles where its line
// d = 4 %/rpm x (100 - y) meets the plant's static curve, measured on the
// twin with constant-duty runs. The curve is steep at low duty and flat
// near full duty (discontinuous current under sign-magnitude PWM), so at
// this loop's working point the plant's gain is well below its gain around
// the gain-tuning program's 50 rpm, and the fixed gain 4 settles.
TEST(PControlOnTheGlass, StepButtonSettlesAtThePrediction) {
  const double predicted = twin_tool::p_control_output(4.0, 100.0);
  EXPECT_NEAR(predicted, 93.9, 1.0);  // the calibrated plant's figure
  // Pressed after start-up: a positive command before the first zero one
  // would leave FIN unconnected (the drive starts in E without applying it).
  const auto run = RunFor(8.0, {Hold(5, 0.5, 1.0)});
  double sum = 0, low = 1e9, high = -1e9;
  int n = 0;
  for (const auto& r : run.rows) {
    if (r.time_ms < 4000) continue;
    EXPECT_EQ(r.reference_rpm, 100);
    if (r.time_ms < 7000) continue;
    sum += r.output_rpm;
    low = std::min<double>(low, r.output_rpm);
    high = std::max<double>(high, r.output_rpm);
    ++n;
  }
  ASSERT_GT(n, 20);
  // Steady over the last second: a few counts of the speed measurement
  // (0.78 rpm each) at most, about the prediction.
  EXPECT_LE(high - low, 3.2);
  EXPECT_NEAR(sum / n, predicted, 1.5);

  EXPECT_EQ(Title(run.glass), "MOTOR");
  EXPECT_EQ(Line(run.glass, 1), "RA 100");
  const std::string y = Line(run.glass, 2), e = Line(run.glass, 3), u = Line(run.glass, 4);
  ASSERT_EQ(y.rfind("Y ", 0), 0u) << y;
  ASSERT_EQ(e.rfind("E ", 0), 0u) << e;
  ASSERT_EQ(u.rfind("U ", 0), 0u) << u;
  EXPECT_GE(Value(y), 0);
  EXPECT_LE(Value(y), 140);
  // Error and output of one controller step: U = trunc(4 e), E = trunc(e).
  EXPECT_LT(std::abs(Value(u) - 4 * Value(e)), 4) << e << " / " << u;
}

}  // namespace

namespace {

using namespace program_test;

// The tool's board faults: the program keeps running under each, and each
// shows where it should.
TEST(PControlBoardFaults, ProgramRunsOnUnderEachFault) {
  const auto mean_output = [](const twin_tool::RunOutcome& run) {
    double sum = 0;
    int n = 0;
    for (const auto& r : run.rows) {
      if (r.time_ms >= 3000) {
        sum += r.output_rpm;
        ++n;
      }
    }
    return n ? sum / n : 0.0;
  };
  twin_tool::RunSetup plain;
  plain.time_s = 5.0;
  plain.presses = {Hold(5, 0.5, 1.0)};
  const auto healthy = twin_tool::run_program(twin_tool::program_probe(), plain);

  auto no_display = plain;
  no_display.no_display = true;
  const auto dark = twin_tool::run_program(twin_tool::program_probe(), no_display);
  EXPECT_EQ(dark.glass, twin::Glass{});
  EXPECT_GT(dark.passes, healthy.passes);  // no transfers to wait for
  EXPECT_EQ(dark.rows.back().reference_rpm, 100);

  auto no_crystal = plain;
  no_crystal.no_crystal = true;
  const auto slow = twin_tool::run_program(twin_tool::program_probe(), no_crystal);
  EXPECT_EQ(slow.result.reason, twin::Stop::TimeUp);
  EXPECT_GT(slow.passes, 50u);
  EXPECT_EQ(Line(slow.glass, 1), "RA 100");

  auto loaded = plain;
  loaded.load_nm = 0.3;
  const auto braked = twin_tool::run_program(twin_tool::program_probe(), loaded);
  EXPECT_LT(mean_output(braked), mean_output(healthy) - 10.0);
}

// Bus faults on the display's bus for 0.6 s: refreshes in the window are lost
// and report the fault, the first refresh that starts after it is complete.
TEST(PControlBoardFaults, DisplayComesBackAfterEachBusFault) {
  using twin::i2c::Fault;
  constexpr twin::Time kFrom = 2 * twin::kS, kUntil = 2600 * twin::kMs;
  // A refresh ending this long after the window began after it (100.7 ms of
  // bytes, plus the wait and the recovery of a held bus).
  constexpr twin::Time kRefreshAndRecovery = 110 * twin::kMs;
  struct Case {
    const char* what;
    Fault fault;
    uint32_t error;
  };
  const Case cases[] = {
      {"arbitration lost", Fault::ArbitrationLost, HAL_I2C_ERROR_ARLO},
      {"bus error", Fault::BusError, HAL_I2C_ERROR_BERR},
      {"SDA stuck low", Fault::SdaStuckLow, HAL_I2C_ERROR_TIMEOUT},
      {"no acknowledge", Fault::NoAcknowledge, HAL_I2C_ERROR_AF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int lost_in_window = 0, fault_reported = 0, complete_after = 0, incomplete_after = 0;
    std::uint64_t data_bytes = 0;
    twin_tool::RunSetup setup;
    setup.time_s = 4.0;
    setup.keep_rows = false;
    setup.before_run = [&] { twin::i2c::bus(1).inject(c.fault, kFrom, kUntil); };
    setup.on_frame = [&](const twin_tool::Frame& f) {
      const twin::Ssd1306& display = twin::ssd1306::board_display();
      // All 1024 bytes arrived in this refresh, and the RAM holds the picture.
      bool complete = display.data_bytes() - data_bytes == OLED_BUFFER_SIZE;
      data_bytes = display.data_bytes();
      for (int i = 0; i < OLED_BUFFER_SIZE && complete; ++i) complete = display.ram(i / 128, i % 128) == OLED_Buffer[i];
      if (f.at >= kFrom && f.at < kUntil) {
        lost_in_window += !complete;
        fault_reported += (hi2c1.ErrorCode & c.error) != 0;
      } else if (f.at >= kUntil + kRefreshAndRecovery) {
        (complete ? complete_after : incomplete_after) += 1;
      }
    };
    const auto run = twin_tool::run_program(twin_tool::program_probe(), setup);
    EXPECT_EQ(run.result.reason, twin::Stop::TimeUp) << run.result.fault;
    EXPECT_GT(lost_in_window, 0);
    EXPECT_GT(fault_reported, 0);
    EXPECT_GE(complete_after, 3);
    EXPECT_EQ(incomplete_after, 0);
  }
}

}  // namespace

namespace {

using namespace program_test;

// What the start-up order leaves behind: the panel's stamps come after the
// display's start (100 ms pause and a cleared screen), the controller's
// time base after the panel, the sampling timer runs with its interrupt on.
TEST(PControlStartUp, PanelThenDriveThenController) {
  RunFor(0.25);
  EXPECT_GE(timeScr, 200u);
  EXPECT_EQ(timeBtn, timeScr);
  EXPECT_GE(timeRef, timeScr);
  EXPECT_LE(timeRef, timeScr + 1);
  const auto sampler = twin::tim::state(10);
  EXPECT_TRUE(sampler.cen);
  EXPECT_NE(sampler.dier & TIM_IT_UPDATE, 0u);
}

}  // namespace
