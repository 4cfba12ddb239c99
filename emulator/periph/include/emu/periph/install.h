// The STM32F405's peripherals as the board's programs use them, each at its
// bus address, wired to each other (clock tree, pins, EXTI, alternate
// functions) and to the machine.
#pragma once
#include <array>
#include <memory>
#include <vector>

#include "emu/machine.h"
#include "emu/peripheral.h"
#include "emu/periph/gpio.h"
#include "emu/periph/i2c.h"
#include "emu/periph/rcc.h"
#include "emu/periph/setup_only.h"
#include "emu/periph/timer.h"

namespace emu::periph {

struct Options {
  bool crystal = true;   // false: the 8 MHz crystal is missing or dead
  bool sd_card = false;  // a card in the slot
};

// Non-owning views of the blocks install() made.
struct Chip {
  Rcc* rcc = nullptr;
  Flash* flash = nullptr;
  Pwr* pwr = nullptr;
  Syscfg* syscfg = nullptr;
  Exti* exti = nullptr;
  std::array<GpioPort*, 5> gpio{};
  Timer* tim2 = nullptr;
  Timer* tim3 = nullptr;
  Timer* tim10 = nullptr;
  I2c* i2c1 = nullptr;
  I2c* i2c2 = nullptr;
  Usart* usart2 = nullptr;
  Sdio* sdio = nullptr;
  UsbOtgFs* usb = nullptr;
  std::shared_ptr<AfMux> mux;
};

// Creates every block, appends it to `out` (the machine maps each at
// base()..base()+size()-1), connects them and puts them in their reset
// state. The machine must outlive them.
Chip install(Machine& machine, std::vector<std::unique_ptr<Peripheral>>& out, const Options& options = {});

}  // namespace emu::periph
