// The drive's commands with any float and any mode or direction value: the
// board model stops the process on a request it does not cover, and the
// duty, in the PWM modes, stays what the clamp allows.
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "boot.h"
#include "input.h"
#include "motor.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::boot(0.3);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput in(data, size);
  while (!in.empty()) {
    switch (in.byte() % 6) {
      case 0: {
        const float v = in.take<float>();
        Motor_SetPWMDutyPercent(v);
        // Only the PWM modes take a duty; the others keep what they had.
        const bool pwm = Motor_opMode >= Motor_OpModeE && Motor_opMode <= Motor_OpModeH;
        if (pwm && ((std::isnan(v) && Motor_PWMDuty != 0) || (std::fabs(v) >= 100.0f && Motor_PWMDuty != 65535))) {
          std::abort();
        }
        break;
      }
      case 1: Motor_SetOutputSpeedRPM(in.take<float>()); break;
      case 2: Motor_SetOpMode(in.byte()); break;
      case 3: Motor_SetDirection(in.byte()); break;
      case 4: Motor_setPWMDuty(in.take<std::uint16_t>()); break;
      case 5: Motor_SetOpMode(static_cast<std::uint8_t>(in.byte() % 10)); break;
    }
  }
  return 0;
}
