#pragma once
#include "main.h"

#ifdef __cplusplus
extern "C" {
#endif

void MX_GPIO_Init(void);

// The 168 MHz clock tree, the same in every program.
void SystemClock_Config(void);

#ifdef __cplusplus
}
#endif
