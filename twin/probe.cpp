// Built once per program: TWIN_PROGRAM_NAME names it, TWIN_CLOSED_LOOP says
// whether it has a controller.
#include "probe.h"

#include "hmi.h"
#include "motor.h"
#if TWIN_CLOSED_LOOP
#include "controller.h"
#endif

int firmware_main();

namespace twin_tool {

namespace {

void entry() { firmware_main(); }

#if TWIN_CLOSED_LOOP
std::int32_t reference() { return refSpeed; }
float error_rpm() { return error; }
float controller_output() { return controllerOutput; }
float kprop() { return kProp; }
#else
std::int32_t reference() { return refSpeed_rpm; }
float none() { return 0.0f; }
#endif

}  // namespace

const ProgramProbe& program_probe() {
#if TWIN_CLOSED_LOOP
  static const ProgramProbe probe{TWIN_PROGRAM_NAME, entry, true, reference, error_rpm, controller_output, kprop};
#else
  static const ProgramProbe probe{TWIN_PROGRAM_NAME, entry, false, reference, none, none, none};
#endif
  return probe;
}

}  // namespace twin_tool
