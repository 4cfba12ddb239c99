// What sets this program apart in the shared board set-up.
#pragma once
#include <stdint.h>

// Speed sampling at 168 MHz / (1679 + 1) / (1999 + 1) = 50 Hz.
#define PROGRAM_SAMPLE_PRESCALER 1679U
#define PROGRAM_SAMPLE_PERIOD 1999U
#define PROGRAM_HAS_SD_USB 0
#define PROGRAM_HAS_DAC_IRQ 1
