// Built once per program: TWIN_PROGRAM_NAME names it, TWIN_CLOSED_LOOP says
// whether it has a controller.
#include "probe.h"

#include "adc.h"
#include "dac.h"
#include "hmi.h"
#include "i2c.h"
#include "motor.h"
#include "tim.h"
#include "usart.h"
#if TWIN_CLOSED_LOOP
#include "controller.h"
#else
#include "sdio.h"
#include "usb_otg.h"
#endif

int firmware_main();

namespace twin_tool {

namespace {

// Drops main's return value, since the probe's entry is a function without one.
void entry() { firmware_main(); }

// Zeroing a handle also puts its state back to reset, and the HAL's init calls do their low-level
// set-up only for a handle in that state.
void clear_statics() {
  htim2 = {};
  htim3 = {};
  htim10 = {};
  hi2c1 = {};
  hi2c2 = {};
  huart2 = {};
  hadc1 = {};
  hdac = {};
#if !TWIN_CLOSED_LOOP
  hsd = {};
  hdma_sdio_rx = {};
  hdma_sdio_tx = {};
  hpcd_USB_OTG_FS = {};
#endif
  Motor_opMode = 0;
  Motor_PWMDuty = 0;
  encoderState = 0;
  encoderPositionAct = 0;
  encoderPositionPrev = 0;
  encoderSpeed_rpm = 0.0f;
  outputSpeed_rpm = 0.0f;
}

#if TWIN_CLOSED_LOOP
// Functions, not copies, so each call reads what the firmware's variable holds at that moment.
std::int32_t reference() { return refSpeed; }
float error_rpm() { return error; }
float controller_output() { return controllerOutput; }
float kprop() { return kProp; }
#else
std::int32_t reference() { return refSpeed_rpm; }
// Fills the three controller slots, so callers can call them without a null check; closed_loop
// tells them that these zeros are not readings.
float none() { return 0.0f; }
#endif

}  // namespace

const ProgramProbe& program_probe() {
#if TWIN_CLOSED_LOOP
  static const ProgramProbe probe{TWIN_PROGRAM_NAME, entry, true, reference, error_rpm, controller_output, kprop, clear_statics};
#else
  static const ProgramProbe probe{TWIN_PROGRAM_NAME, entry, false, reference, none, none, none, clear_statics};
#endif
  return probe;
}

}  // namespace twin_tool
