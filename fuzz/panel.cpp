// A program's operator panel under any measured values, references, gains
// and button sequences: the chart rows, the number-to-text lines and the
// gain line must stay inside their buffers and the chart keep its columns.
// Built once per program (FUZZ_OPENLOOP, FUZZ_PCONTROL, FUZZ_GAINTUNING).
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "boot.h"
#include "hmi.h"
#include "input.h"
#include "main.h"
#include "motor.h"
#include "stm32f4xx_hal.h"
#include "twin/gpio.h"
#include "twin/ssd1306.h"
#if !FUZZ_OPENLOOP
#include "controller.h"
#endif

namespace {

struct Button {
  GPIO_TypeDef* port;
  int pin;
};
const Button kButtons[5] = {{GPIOD, 8}, {GPIOB, 15}, {GPIOB, 14}, {GPIOB, 13}, {GPIOB, 12}};
static_assert(HMI_BTN_1_Pin == 1U << 8 && HMI_BTN_2_Pin == 1U << 15 && HMI_BTN_5_Pin == 1U << 12);

uint32_t& tick() { return const_cast<uint32_t&>(uwTick); }

#if FUZZ_OPENLOOP
int32_t& reference() { return refSpeed_rpm; }
void open_screen_lock() {}  // refreshes on every pass
#else
int32_t& reference() { return refSpeed; }
void open_screen_lock() { timeScr = HAL_GetTick() - 1000U; }
#endif

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::boot(0.5);
  // Transfers then end at the unanswered address, which keeps the runs short.
  twin::ssd1306::set_plugged(false);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput in(data, size);
  reference() = 0;
  for (uint16_t i = 0; i < 128; ++i) setpoint[i] = output[i] = OLED_VERTEX{static_cast<uint8_t>(i), 32};
  while (!in.empty()) {
    switch (in.byte() % 8) {
      case 0: outputSpeed_rpm = in.take<float>(); break;
      case 1: encoderSpeed_rpm = in.take<float>(); break;
      case 2: encoderPositionAct = in.take<std::int32_t>(); break;
      case 3: reference() = in.take<std::int32_t>(); break;
      case 4:
#if FUZZ_OPENLOOP
        (void)in.take<float>();
#elif FUZZ_GAINTUNING
        kProp = in.take<float>();
        error = in.take<float>();
#else
        error = in.take<float>();
        controllerOutput = in.take<float>();
#endif
        break;
      case 5: {  // buttons, then time passes, then the panel reads them
        const std::uint8_t mask = in.byte();
        for (int b = 0; b < 5; ++b) twin::gpio::drive(kButtons[b].port, kButtons[b].pin, (mask >> b) & 1);
        tick() += in.byte() * 10U;
#if FUZZ_GAINTUNING
        HMI_UpdateKProp();
#endif
        (void)HMI_UpdateRefSpeed();
        break;
      }
      case 6:
        HMI_UpdateChart();
        for (uint16_t i = 0; i < 128; ++i) {
          if (setpoint[i].x != i || output[i].x != i) std::abort();
        }
        break;
      case 7:
        open_screen_lock();
        HMI_UpdateDisplay();
        if (std::memchr(display_char, '\0', sizeof display_char) == nullptr) std::abort();
        break;
    }
  }
  return 0;
}
