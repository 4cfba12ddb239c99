// GPIO levels and EXTI edges, routing and dispatch.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "stm32f4xx_hal.h"
#include "twin/core.h"
#include "twin/gpio.h"

namespace {
// Exercises the simulated GPIO ports and the path from a pin to the firmware's callback. A test
// configures a pin through the HAL and sets its outside level with twin::gpio::drive; a selected
// edge makes the EXTI line pending, the interrupt handler below runs, and the HAL dispatcher calls
// the callback, which appends the pin mask to this list. The fixture resets the twin and empties
// the list before each test, then enables the two interrupts used.
std::vector<uint16_t> g_callbacks;
}

extern "C" {
void HAL_GPIO_EXTI_Callback(uint16_t GPIO_Pin) { g_callbacks.push_back(GPIO_Pin); }
void EXTI0_IRQHandler(void) { HAL_GPIO_EXTI_IRQHandler(GPIO_PIN_0); }
void EXTI15_10_IRQHandler(void) {
  HAL_GPIO_EXTI_IRQHandler(GPIO_PIN_12);
  HAL_GPIO_EXTI_IRQHandler(GPIO_PIN_13);
}
}

namespace {

void init_pin(GPIO_TypeDef* port, uint32_t pin, uint32_t mode, uint32_t pull = GPIO_NOPULL) {
  GPIO_InitTypeDef init = {};
  init.Pin = pin;
  init.Mode = mode;
  init.Pull = pull;
  HAL_GPIO_Init(port, &init);
}

class Gpio : public ::testing::Test {
 protected:
  void SetUp() override {
    // The reset comes first so that the priorities and enables set below it stand.
    twin::reset();
    g_callbacks.clear();
    HAL_NVIC_SetPriority(EXTI0_IRQn, 4, 0);
    HAL_NVIC_EnableIRQ(EXTI0_IRQn);
    HAL_NVIC_SetPriority(EXTI15_10_IRQn, 4, 0);
    HAL_NVIC_EnableIRQ(EXTI15_10_IRQn);
  }
};

struct LevelCase {
  const char* name;
  uint32_t mode;
  uint32_t pull;
  int drive;  // -1: not driven
  GPIO_PinState latch;
  GPIO_PinState expected;
};

class PinLevel : public Gpio, public ::testing::WithParamInterface<LevelCase> {};

TEST_P(PinLevel, ReadsWhatThePinShows) {
  const LevelCase& c = GetParam();
  // The latch is written while the pin is still in its reset state, so the input cases also show
  // that a set latch does not leak into what an input reads.
  HAL_GPIO_WritePin(GPIOC, GPIO_PIN_3, c.latch);
  init_pin(GPIOC, GPIO_PIN_3, c.mode, c.pull);
  if (c.drive >= 0) twin::gpio::drive(GPIOC, 3, c.drive != 0);
  EXPECT_EQ(HAL_GPIO_ReadPin(GPIOC, GPIO_PIN_3), c.expected);
  EXPECT_EQ(twin::gpio::level(GPIOC, 3), c.expected == GPIO_PIN_SET);
}

// Several cases set two sources against each other. "driven_over_pull" reads low because the
// outside level beats the pull-up; "output_latch" reads high although driven low, because a
// push-pull output wins; "open_drain_pulls_low" reads low although driven high. "analog" reads low
// whatever the drive, pull and latch say.
INSTANTIATE_TEST_SUITE_P(
    Cases, PinLevel,
    ::testing::Values(
        LevelCase{"floating", GPIO_MODE_INPUT, GPIO_NOPULL, -1, GPIO_PIN_SET, GPIO_PIN_RESET},
        LevelCase{"pullup", GPIO_MODE_INPUT, GPIO_PULLUP, -1, GPIO_PIN_RESET, GPIO_PIN_SET},
        LevelCase{"pulldown", GPIO_MODE_INPUT, GPIO_PULLDOWN, -1, GPIO_PIN_SET, GPIO_PIN_RESET},
        LevelCase{"driven_over_pull", GPIO_MODE_INPUT, GPIO_PULLUP, 0, GPIO_PIN_RESET, GPIO_PIN_RESET},
        LevelCase{"output_latch", GPIO_MODE_OUTPUT_PP, GPIO_NOPULL, 0, GPIO_PIN_SET, GPIO_PIN_SET},
        LevelCase{"open_drain_released", GPIO_MODE_OUTPUT_OD, GPIO_PULLUP, -1, GPIO_PIN_SET, GPIO_PIN_SET},
        LevelCase{"open_drain_pulls_low", GPIO_MODE_OUTPUT_OD, GPIO_PULLUP, 1, GPIO_PIN_RESET, GPIO_PIN_RESET},
        LevelCase{"analog", GPIO_MODE_ANALOG, GPIO_PULLUP, 1, GPIO_PIN_SET, GPIO_PIN_RESET}),
    [](const auto& info) { return std::string(info.param.name); });

struct EdgeCase {
  const char* name;
  uint32_t mode;
  std::vector<bool> levels;  // driven one after the other, from low
  size_t callbacks;
};

class ExtiEdges : public Gpio, public ::testing::WithParamInterface<EdgeCase> {};

TEST_P(ExtiEdges, SelectedEdgesReachTheCallback) {
  init_pin(GPIOE, GPIO_PIN_12, GetParam().mode);
  twin::gpio::drive(GPIOE, 12, false);
  // From low, the levels true, false, true hold two rising edges and one falling, hence the counts
  // 2, 1 and 3 in the cases. "same_level_is_no_edge" expects 0, so the first drive to low must not
  // count as an edge either.
  for (bool level : GetParam().levels) twin::gpio::drive(GPIOE, 12, level);
  EXPECT_EQ(g_callbacks, std::vector<uint16_t>(GetParam().callbacks, GPIO_PIN_12));
  EXPECT_FALSE(twin::gpio::exti(12).pending);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ExtiEdges,
    ::testing::Values(EdgeCase{"rising", GPIO_MODE_IT_RISING, {true, false, true}, 2},
                      EdgeCase{"falling", GPIO_MODE_IT_FALLING, {true, false, true}, 1},
                      EdgeCase{"both", GPIO_MODE_IT_RISING_FALLING, {true, false, true}, 3},
                      EdgeCase{"same_level_is_no_edge", GPIO_MODE_IT_RISING_FALLING, {false, false}, 0},
                      EdgeCase{"plain_input", GPIO_MODE_INPUT, {true, false}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Gpio, LineFollowsThePortItIsRoutedTo) {
  init_pin(GPIOC, GPIO_PIN_0, GPIO_MODE_IT_RISING);
  twin::gpio::drive(GPIOD, 0, true);
  EXPECT_TRUE(g_callbacks.empty());
  twin::gpio::drive(GPIOC, 0, true);
  EXPECT_EQ(g_callbacks, std::vector<uint16_t>{GPIO_PIN_0});
  // Routing line 0 to port D takes it away from port C.
  init_pin(GPIOD, GPIO_PIN_0, GPIO_MODE_IT_FALLING);
  // Ports are numbered from A = 0, so 3 is port D.
  EXPECT_EQ(twin::gpio::exti(0).port, 3);
  twin::gpio::drive(GPIOC, 0, false);
  // Pin 0 of port D was driven high earlier, so this is a falling edge and gives the second
  // callback. Port C's fall gives none. The callback receives only the pin mask, so both entries
  // look alike.
  twin::gpio::drive(GPIOD, 0, false);
  EXPECT_EQ(g_callbacks, (std::vector<uint16_t>{GPIO_PIN_0, GPIO_PIN_0}));
}

TEST_F(Gpio, EdgeWaitsPendingWhileItsInterruptIsOff) {
  HAL_NVIC_DisableIRQ(EXTI15_10_IRQn);
  init_pin(GPIOB, GPIO_PIN_13, GPIO_MODE_IT_RISING_FALLING);
  twin::gpio::drive(GPIOB, 13, true);
  twin::gpio::drive(GPIOB, 13, false);  // a second edge on a pending line is one event
  EXPECT_TRUE(twin::gpio::exti(13).pending);
  EXPECT_TRUE(g_callbacks.empty());
  // Enabling the interrupt runs the waiting handler before this call returns.
  HAL_NVIC_EnableIRQ(EXTI15_10_IRQn);
  EXPECT_EQ(g_callbacks, std::vector<uint16_t>{GPIO_PIN_13});
  // The dispatcher calls back only for the line that was pending.
  HAL_GPIO_EXTI_IRQHandler(GPIO_PIN_13);
  EXPECT_EQ(g_callbacks.size(), 1U);
}

TEST_F(Gpio, InitRecordsTheConfigurationAndDeInitRestoresReset) {
  GPIO_InitTypeDef init = {};
  init.Pin = GPIO_PIN_9 | GPIO_PIN_11;
  init.Mode = GPIO_MODE_AF_PP;
  init.Pull = GPIO_PULLUP;
  init.Speed = GPIO_SPEED_FREQ_VERY_HIGH;
  init.Alternate = GPIO_AF10_OTG_FS;
  HAL_GPIO_Init(GPIOA, &init);
  for (int pin : {9, 11}) {
    const twin::gpio::Pin p = twin::gpio::pin(GPIOA, pin);
    EXPECT_EQ(p.mode, twin::gpio::Mode::Alternate);
    EXPECT_EQ(p.af, GPIO_AF10_OTG_FS);
    EXPECT_EQ(p.pull, GPIO_PULLUP);
    EXPECT_EQ(p.speed, GPIO_SPEED_FREQ_VERY_HIGH);
  }
  // Pin 10 lies between the two configured pins and must keep its reset mode, which shows that the
  // pin mask is applied bit by bit.
  EXPECT_EQ(twin::gpio::pin(GPIOA, 10).mode, twin::gpio::Mode::Input);
  HAL_GPIO_DeInit(GPIOA, GPIO_PIN_9);
  EXPECT_EQ(twin::gpio::pin(GPIOA, 9).mode, twin::gpio::Mode::Input);
  EXPECT_EQ(twin::gpio::pin(GPIOA, 9).pull, GPIO_NOPULL);
  EXPECT_EQ(twin::gpio::pin(GPIOA, 11).mode, twin::gpio::Mode::Alternate);

  HAL_GPIO_WritePin(GPIOD, GPIO_PIN_4, GPIO_PIN_SET);
  HAL_GPIO_TogglePin(GPIOD, GPIO_PIN_4 | GPIO_PIN_5);
  // Both pins are still inputs, so the latch is checked and not the level. The toggle flips each
  // latch by itself: pin 4 goes from set to clear, pin 5 from clear to set.
  EXPECT_FALSE(twin::gpio::pin(GPIOD, 4).latch);
  EXPECT_TRUE(twin::gpio::pin(GPIOD, 5).latch);
}

}  // namespace
