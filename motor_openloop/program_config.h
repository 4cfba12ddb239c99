// What sets this program apart in the shared board set-up.
#pragma once
#include <stdint.h>

// Speed sampling at 168 MHz / (16799 + 1) / (999 + 1) = 10 Hz.
#define PROGRAM_SAMPLE_PRESCALER 16799U
#define PROGRAM_SAMPLE_PERIOD 999U
// DMA streams, SD card and USB device are brought up by this program only.
#define PROGRAM_HAS_SD_USB 1
// The DAC interrupt is left disabled here.
#define PROGRAM_HAS_DAC_IRQ 0
