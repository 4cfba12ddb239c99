// Starts a program's main on the twin and leaves it in its main loop, so a
// target can call the firmware's functions on a board set up as at run time.
#pragma once
#include "twin/core.h"

int firmware_main();

namespace fuzz {
inline void boot(double seconds) {
  twin::reset();
  twin::run([] { firmware_main(); }, static_cast<twin::Time>(seconds * twin::kS));
}
}  // namespace fuzz
