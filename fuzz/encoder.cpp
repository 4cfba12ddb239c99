// The encoder decoder fed any sequence of phase levels, through the pins
// and their edge interrupts or straight into the decoding step, with speed
// samples at any timer setting in between. The count must follow the
// quadrature table and the speeds must stay finite.
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "gpio.h"
#include "input.h"
#include "main.h"
#include "motor.h"
#include "tim.h"
#include "twin/core.h"
#include "twin/gpio.h"

namespace {

// Count change per (old A, old B, new A, new B), bit 0 old A ... bit 3 new B.
constexpr int kStep[16] = {0, +1, -1, +2, -1, 0, -2, +1, +1, -2, 0, -1, +2, -1, +1, 0};

struct Expected {
  unsigned state = 0;
  std::uint32_t count = 0;
  void step(bool a, bool b) {
    const unsigned s = (state & 3U) | (a ? 4U : 0U) | (b ? 8U : 0U);
    count += static_cast<std::uint32_t>(kStep[s]);
    state = s >> 2;
  }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  twin::reset();
  MX_GPIO_Init();
  MX_TIM10_Init();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput in(data, size);
  twin::gpio::drive(GPIOA, 7, false);
  twin::gpio::drive(GPIOB, 2, false);
  encoderState = 0;
  encoderPositionAct = in.take<std::int32_t>();
  Expected expected;
  expected.count = static_cast<std::uint32_t>(encoderPositionAct);
  const TIM_Base_InitTypeDef timer = htim10.Init;
  const std::uint32_t core_clock = SystemCoreClock;

  while (!in.empty()) {
    const std::uint8_t op = in.byte();
    switch (op % 4) {
      case 0:
      case 1: {  // phase pins, A first, each change an interrupt
        const bool a = op & 0x10, b = op & 0x20;
        if (a != twin::gpio::level(GPIOA, 7)) {
          twin::gpio::drive(GPIOA, 7, a);
          expected.step(a, twin::gpio::level(GPIOB, 2));
        }
        if (b != twin::gpio::level(GPIOB, 2)) {
          twin::gpio::drive(GPIOB, 2, b);
          expected.step(a, b);
        }
        break;
      }
      case 2: {  // the decoding step with any argument bytes
        const std::uint8_t a = in.byte(), b = in.byte();
        UpdateEncoderPosition(a, b);
        expected.step(a != 0, b != 0);
        break;
      }
      case 3: {  // a speed sample at any timer setting and core clock
        htim10.Init.Prescaler = in.take<std::uint32_t>();
        htim10.Init.Period = in.take<std::uint32_t>();
        SystemCoreClock = in.take<std::uint32_t>();
        HAL_TIM_PeriodElapsedCallback(&htim10);
        if (!std::isfinite(encoderSpeed_rpm) || !std::isfinite(outputSpeed_rpm)) std::abort();
        break;
      }
    }
    if (static_cast<std::uint32_t>(encoderPositionAct) != expected.count || encoderState != expected.state) {
      std::abort();
    }
  }
  htim10.Init = timer;
  SystemCoreClock = core_clock;
  return 0;
}
