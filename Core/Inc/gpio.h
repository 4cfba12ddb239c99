/*
 * Declares the call that sets up the plain digital pins.
 */
#pragma once
#include "main.h"

#ifdef __cplusplus
extern "C" {
#endif

void MX_GPIO_Init(void);

#ifdef __cplusplus
}
#endif
