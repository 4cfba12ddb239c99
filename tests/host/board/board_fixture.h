// Board set-up tests: a fresh twin per test and a counting Error_Handler.
#pragma once
#include <gtest/gtest.h>

#include <vector>

#include "main.h"
#include "twin/core.h"

// Calls of Error_Handler since the fixture's reset.
extern unsigned errorHandlerCalls;
// Pin masks of the HAL_GPIO_EXTI_Callback calls, in order.
extern std::vector<uint16_t> extiCallbacks;

class Board : public ::testing::Test {
 protected:
  void SetUp() override {
    twin::reset();
    errorHandlerCalls = 0;
    extiCallbacks.clear();
  }
  // HAL_Init and the clock tree, as every program starts.
  static void start_platform() {
    HAL_Init();
    SystemClock_Config();
  }
};
