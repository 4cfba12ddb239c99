// H-bridge drive: modes, PWM duty, direction changes, speed commands.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "motor_fixture.h"
#include "twin/core.h"
#include "twin/gpio.h"
#include "twin/plant.h"
#include "twin/tim.h"

namespace {

using Configs = std::vector<std::pair<int, uint32_t>>;  // (timer, compare) in call order
// Kept at namespace scope because the observer is a plain function with no fixture to write to. It
// outlives each test, so SetUp empties it.
Configs g_configs;

void record(int timer, uint32_t compare) { g_configs.emplace_back(timer, compare); }

// Low and High are plain output levels. Tim2 and Tim3 mean the pin is handed to that timer's
// channel, whether or not the timer runs.
enum class Drive { Low, High, Tim2, Tim3 };

// What one bridge input is doing, seen from the pin and the timers.
Drive drive_of(int pin) {
  const twin::gpio::Pin p = twin::gpio::pin(GPIOA, pin);
  if (p.mode == twin::gpio::Mode::Output) return p.latch ? Drive::High : Drive::Low;
  EXPECT_EQ(p.mode, twin::gpio::Mode::Alternate);
  // Any alternate function other than AF1_TIM2 reads as Tim3, so this helper tells the two bridge
  // inputs' timers apart and nothing more.
  return p.af == GPIO_AF1_TIM2 ? Drive::Tim2 : Drive::Tim3;
}

class MotorDrive : public ::testing::Test {
 protected:
  void SetUp() override {
    start_board();
    Motor_Init();
    g_configs.clear();
    twin::tim::set_config_observer(&record);
  }
  // The usual first pass: a zero command puts the drive in mode F.
  void first_pass() {
    // Motor_Init leaves mode E recorded with both pins still low outputs. Zero counts as reverse,
    // so this is a real change to F that sets up the pins, and a later positive command is then a
    // real change to E that connects FIN to TIM2.
    Motor_SetPWMDutyPercent(0.0f);
    g_configs.clear();
  }
};

TEST_F(MotorDrive, InitRecordsModeEWithoutTouchingPinsOrPwmTimers) {
  EXPECT_EQ(Motor_opMode, Motor_OpModeE);
  EXPECT_EQ(Motor_PWMDuty, 0);
  EXPECT_EQ(drive_of(5), Drive::Low);
  EXPECT_EQ(drive_of(6), Drive::Low);
  for (int n : {2, 3}) {
    EXPECT_FALSE(twin::tim::state(n).cen);
    EXPECT_FALSE(twin::tim::state(n).cc1e);
  }
  EXPECT_TRUE(twin::tim::state(10).cen);
  EXPECT_TRUE(g_configs.empty());
}

// The expected drive of the two bridge inputs in one mode: fin is PA5 and rin is PA6.
struct ModeCase {
  uint8_t mode;
  Drive fin;
  Drive rin;
};

class MotorModes : public MotorDrive, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(MotorModes, SetOpModeConfiguresBothPins) {
  // Start from the opposite PWM mode with a duty, so nothing is inherited.
  Motor_SetOpMode(Motor_OpModeH);
  // H puts PWM on FIN through TIM2 and G puts it on RIN through TIM3, so after both steps each
  // timer has held compare 40000. A 0 seen later must come from the mode change under test.
  Motor_setPWMDuty(40000);
  Motor_SetOpMode(Motor_OpModeG);
  Motor_setPWMDuty(40000);
  g_configs.clear();

  const ModeCase& c = GetParam();
  Motor_SetOpMode(c.mode);
  EXPECT_EQ(Motor_opMode, c.mode);
  EXPECT_EQ(drive_of(5), c.fin);
  EXPECT_EQ(drive_of(6), c.rin);
  const bool pwm = c.fin == Drive::Tim2 || c.rin == Drive::Tim3;
  if (pwm) {
    // A PWM mode starts at compare 0 on its own channel.
    const int timer = c.fin == Drive::Tim2 ? 2 : 3;
    // Exactly one channel set-up is allowed: a second entry, or one for the other timer, fails the
    // comparison.
    EXPECT_EQ(g_configs, (Configs{{timer, 0}}));
    EXPECT_EQ(Motor_PWMDuty, 0);
    EXPECT_TRUE(twin::tim::state(timer).cen && twin::tim::state(timer).cc1e);
  } else {
    EXPECT_TRUE(g_configs.empty());
    // Plain modes leave the stored duty alone, so the 40000 set in mode G is still there.
    EXPECT_EQ(Motor_PWMDuty, 40000);
  }
  // What the bridge sees: plain levels, and 0 from a PWM channel at compare 0.
  EXPECT_EQ(twin::tim::pin_high_fraction(GPIOA, 5), c.fin == Drive::High ? 1.0 : 0.0);
  EXPECT_EQ(twin::tim::pin_high_fraction(GPIOA, 6), c.rin == Drive::High ? 1.0 : 0.0);
}

INSTANTIATE_TEST_SUITE_P(
    AllModes, MotorModes,
    ::testing::Values(ModeCase{Motor_OpModeA, Drive::Low, Drive::Low}, ModeCase{Motor_OpModeB, Drive::High, Drive::Low},
                      ModeCase{Motor_OpModeC, Drive::Low, Drive::High}, ModeCase{Motor_OpModeD, Drive::High, Drive::High},
                      ModeCase{Motor_OpModeE, Drive::Tim2, Drive::Low}, ModeCase{Motor_OpModeF, Drive::Low, Drive::Tim3},
                      ModeCase{Motor_OpModeG, Drive::High, Drive::Tim3}, ModeCase{Motor_OpModeH, Drive::Tim2, Drive::High},
                      ModeCase{Motor_OpModeI, Drive::High, Drive::Low}, ModeCase{Motor_OpModeJ, Drive::Low, Drive::High}),
    [](const auto& info) { return std::string(1, static_cast<char>('A' + info.param.mode)); });

// The compare is the percentage of 65535, cut to an integer: 50 % is 32767.5 and gives 32767,
// while 0.001 % is 0.66 and gives 0 although the mode is already forward. The rpm rows work out at
// 0.75 % per rpm, so 60 rpm is 45 %, or 29490, and 200 rpm would be 150 % and is clamped to 65535.
struct CommandCase {
  const char* name;
  bool rpm;  // Motor_SetOutputSpeedRPM instead of Motor_SetPWMDutyPercent
  float value;
  uint8_t mode;
  uint16_t compare;
};

class MotorCommands : public MotorDrive, public ::testing::WithParamInterface<CommandCase> {};

TEST_P(MotorCommands, SignPicksTheDirectionAndMagnitudeTheCompare) {
  first_pass();
  const CommandCase& c = GetParam();
  if (c.rpm) {
    Motor_SetOutputSpeedRPM(c.value);
  } else {
    Motor_SetPWMDutyPercent(c.value);
  }
  EXPECT_EQ(Motor_opMode, c.mode);
  EXPECT_EQ(Motor_PWMDuty, c.compare);
  const int timer = c.mode == Motor_OpModeE ? 2 : 3;
  // Must be fatal, because back() on an empty vector is undefined behaviour.
  ASSERT_FALSE(g_configs.empty());
  // Only the last entry counts here, as a forward command after first_pass() also logs the writes
  // of the direction change.
  EXPECT_EQ(g_configs.back(), (std::pair<int, uint32_t>{timer, c.compare}));
  EXPECT_EQ(twin::tim::state(timer).ccr1, c.compare);
  // The timer period is 65536 steps, so even the full compare of 65535 stays just short of a
  // constant high level.
  EXPECT_DOUBLE_EQ(twin::tim::pin_high_fraction(GPIOA, c.mode == Motor_OpModeE ? 5 : 6), c.compare / 65536.0);
}

INSTANTIATE_TEST_SUITE_P(
    Values, MotorCommands,
    ::testing::Values(CommandCase{"zero_is_reverse", false, 0.0f, Motor_OpModeF, 0},
                      CommandCase{"half", false, 50.0f, Motor_OpModeE, 32767},
                      CommandCase{"full", false, 100.0f, Motor_OpModeE, 65535},
                      CommandCase{"clamped", false, 150.0f, Motor_OpModeE, 65535},
                      CommandCase{"tiny_forward", false, 0.001f, Motor_OpModeE, 0},
                      CommandCase{"quarter_reverse", false, -25.0f, Motor_OpModeF, 16383},
                      CommandCase{"clamped_reverse", false, -250.0f, Motor_OpModeF, 65535},
                      CommandCase{"rpm_10", true, 10.0f, Motor_OpModeE, 4915},
                      CommandCase{"rpm_1", true, 1.0f, Motor_OpModeE, 491},
                      CommandCase{"rpm_60", true, 60.0f, Motor_OpModeE, 29490},
                      CommandCase{"rpm_200_clamped", true, 200.0f, Motor_OpModeE, 65535},
                      CommandCase{"rpm_minus_60", true, -60.0f, Motor_OpModeF, 29490}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MotorDrive, DirectionChangeCarriesTheOldDutyThenAppliesTheNew) {
  first_pass();
  Motor_SetPWMDutyPercent(50.0f);
  // Replaces the 32767 of the 50 % command, so that the carried value in the log can only come
  // from the stored duty.
  Motor_setPWMDuty(30000);
  g_configs.clear();
  Motor_SetPWMDutyPercent(-10.0f);
  EXPECT_EQ(Motor_opMode, Motor_OpModeF);
  // The new mode F starts TIM3 at 0, the old duty of 30000 is carried over to it, and only then
  // does the commanded 10 % of 65535, cut to 6553, take effect.
  EXPECT_EQ(g_configs, (Configs{{3, 0}, {3, 30000}, {3, 6553}}));
  EXPECT_EQ(Motor_PWMDuty, 6553);
  EXPECT_EQ(drive_of(5), Drive::Low);
  // TIM2 keeps running with its last compare; FIN no longer carries it.
  EXPECT_EQ(twin::tim::state(2).ccr1, 30000U);
  EXPECT_EQ(twin::tim::pin_high_fraction(GPIOA, 5), 0.0);
}

TEST_F(MotorDrive, ModeGKeepsPwmOnRinAndSwitchesToH) {
  // Setting the mode directly configures both pins, so this test needs no first_pass().
  Motor_SetOpMode(Motor_OpModeG);
  g_configs.clear();
  Motor_SetPWMDutyPercent(20.0f);
  EXPECT_EQ(Motor_opMode, Motor_OpModeG);
  EXPECT_EQ(g_configs, (Configs{{3, 13107}}));
  Motor_SetPWMDutyPercent(-40.0f);
  EXPECT_EQ(Motor_opMode, Motor_OpModeH);
  // The positive command stays in G and writes 20 % once. The negative one moves the PWM to TIM2
  // with the same three steps as an E to F change: 0, the old 13107, then the new 26214.
  EXPECT_EQ(g_configs, (Configs{{3, 13107}, {2, 0}, {2, 13107}, {2, 26214}}));
  EXPECT_EQ(drive_of(5), Drive::Tim2);
  EXPECT_EQ(drive_of(6), Drive::High);
}

// A starting mode, a command in percent and the mode expected afterwards.
struct PlainCase {
  uint8_t from;
  float command;
  uint8_t to;
};

class PlainModeCommands : public MotorDrive, public ::testing::WithParamInterface<PlainCase> {};

// Modes without a PWM channel only follow the sign (or not at all) and
// never program a duty.
TEST_P(PlainModeCommands, ApplyNoDuty) {
  Motor_SetOpMode(Motor_OpModeE);
  // A marker value, programmed while mode E still has a PWM channel, that shows up any later write
  // to the duty.
  Motor_setPWMDuty(1234);
  Motor_SetOpMode(GetParam().from);
  g_configs.clear();
  Motor_SetPWMDutyPercent(GetParam().command);
  EXPECT_EQ(Motor_opMode, GetParam().to);
  EXPECT_TRUE(g_configs.empty());
  EXPECT_EQ(Motor_PWMDuty, 1234);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PlainModeCommands,
    ::testing::Values(PlainCase{Motor_OpModeA, 50.0f, Motor_OpModeA}, PlainCase{Motor_OpModeA, -50.0f, Motor_OpModeA},
                      PlainCase{Motor_OpModeD, 50.0f, Motor_OpModeD}, PlainCase{Motor_OpModeD, -50.0f, Motor_OpModeD},
                      PlainCase{Motor_OpModeB, -5.0f, Motor_OpModeC}, PlainCase{Motor_OpModeC, 5.0f, Motor_OpModeB},
                      PlainCase{Motor_OpModeB, 5.0f, Motor_OpModeB}, PlainCase{Motor_OpModeI, 0.0f, Motor_OpModeJ},
                      PlainCase{Motor_OpModeJ, 5.0f, Motor_OpModeI}, PlainCase{12, 50.0f, 12}),
    [](const auto& info) {
      // Test names must be unique within the suite, so a starting mode can appear at most once
      // with a positive command and once with a zero or negative one.
      return "mode_" + std::to_string(info.param.from) + (info.param.command > 0 ? "_positive" : "_not_positive");
    });

TEST_F(MotorDrive, OutOfRangeArgumentsChangeNothing) {
  first_pass();
  Motor_SetPWMDutyPercent(30.0f);
  const uint16_t duty = Motor_PWMDuty;
  g_configs.clear();
  // Neither of the two directions, so the mode stays E.
  Motor_SetDirection(2);
  EXPECT_EQ(Motor_opMode, Motor_OpModeE);
  // The first value past mode J is still stored in Motor_opMode, but the pins keep their mode E
  // set-up.
  Motor_SetOpMode(10);
  EXPECT_EQ(Motor_opMode, 10);
  EXPECT_EQ(drive_of(5), Drive::Tim2);
  EXPECT_EQ(drive_of(6), Drive::Low);
  // With mode 10 stored, a command, a direction and a direct duty all have no effect: nothing
  // reaches a timer and the duty of the 30 % command remains.
  Motor_SetPWMDutyPercent(-70.0f);
  Motor_SetDirection(Motor_DIR_FORWARD);
  Motor_setPWMDuty(99);
  EXPECT_EQ(Motor_opMode, 10);
  EXPECT_TRUE(g_configs.empty());
  EXPECT_EQ(Motor_PWMDuty, duty);
}

TEST_F(MotorDrive, FailedChannelSetUpIsReportedAndTheDutyAppliedAnyway) {
  first_pass();
  // Timer 3 is the one to fail because first_pass() leaves the drive in mode F, whose PWM channel
  // is on TIM3.
  twin::tim::fail_next_config(3);
  Motor_setPWMDuty(5000);
  EXPECT_EQ(g_error_handler_calls, 1);
  EXPECT_EQ(Motor_PWMDuty, 5000);
  EXPECT_TRUE(twin::tim::state(3).cc1e);
  EXPECT_EQ(twin::tim::state(3).ccr1, 5000U);
}

TEST_F(MotorDrive, NanCommandDrivesNothing) {
  first_pass();
  // Gives the drive mode E and a nonzero duty first, so both checks below can pass only if the NaN
  // command changed them.
  Motor_SetPWMDutyPercent(60.0f);
  Motor_SetPWMDutyPercent(__builtin_nanf(""));
  EXPECT_EQ(Motor_opMode, Motor_OpModeF);
  EXPECT_EQ(Motor_PWMDuty, 0);
}

// A reference held during start-up: positive commands before any zero one
// run TIM2, but FIN is still the plain low output of the pin set-up.
TEST_F(MotorDrive, PositiveCommandsBeforeTheFirstZeroLeaveTheMotorStill) {
  // Mode E is already recorded, so this is no direction change and the pins are not set up.
  Motor_SetPWMDutyPercent(50.0f);
  EXPECT_EQ(Motor_opMode, Motor_OpModeE);
  EXPECT_TRUE(twin::tim::state(2).cen);
  EXPECT_EQ(drive_of(5), Drive::Low);
  twin::advance_by(300 * twin::kMs);
  EXPECT_EQ(twin::plant::motor_speed_rpm(), 0.0);
  EXPECT_EQ(twin::plant::edges(), 0);

  // Zero changes the mode to F and the next positive command changes it back to E, which is what
  // finally connects FIN to TIM2.
  Motor_SetPWMDutyPercent(0.0f);
  Motor_SetPWMDutyPercent(50.0f);
  EXPECT_EQ(drive_of(5), Drive::Tim2);
  twin::advance_by(300 * twin::kMs);
  EXPECT_GT(twin::plant::motor_speed_rpm(), 7000.0);
}

}  // namespace
