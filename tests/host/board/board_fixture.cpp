/*
 * Holds the fixture's two records and the firmware callbacks that fill them.
 */
#include "board_fixture.h"

#include <vector>

unsigned errorHandlerCalls = 0;
std::vector<uint16_t> extiCallbacks;

extern "C" void Error_Handler(void) { ++errorHandlerCalls; }
extern "C" void HAL_GPIO_EXTI_Callback(uint16_t GPIO_Pin) { extiCallbacks.push_back(GPIO_Pin); }
