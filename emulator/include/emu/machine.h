// What a peripheral model may ask of the emulated machine: virtual time and
// events, interrupt lines, the clock frequencies in force, the board's
// pins and I2C devices, and stopping the run.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "board/i2c_device.h"
#include "board/time.h"

namespace emu {

class Peripheral;

using board::Time;
using board::kMs;
using board::kNever;
using board::kNs;
using board::kS;
using board::kUs;

// Clock frequencies in Hz, as the clock tree is set up now. The RCC model
// sets them; the core runs at hclk. Reset: the 16 MHz internal oscillator.
struct Clocks {
  std::uint32_t sysclk = 16'000'000;
  std::uint32_t hclk = 16'000'000;
  std::uint32_t pclk1 = 16'000'000;
  std::uint32_t pclk2 = 16'000'000;
  std::uint32_t tim_apb1 = 16'000'000;  // timers on APB1: pclk1, twice that if its divider is not 1
  std::uint32_t tim_apb2 = 16'000'000;
  std::uint32_t pll48 = 0;  // the 48 MHz domain; 0 while the PLL is off
  bool operator==(const Clocks&) const = default;
};

// A pin of GPIO port A..E: port 0 = A.
struct Pin {
  std::uint8_t port = 0;
  std::uint8_t number = 0;
  bool operator==(const Pin&) const = default;
};

// What the chip puts out on a pin towards the board.
struct PinOutput {
  enum class Kind : std::uint8_t { Floating, Level, Pwm };
  Kind kind = Kind::Floating;  // Floating: input, analog, or an output the chip does not drive
  bool level = false;          // Level
  double high_fraction = 0.0;  // Pwm: share of each period the pin is high, 0..1
  Time period = 0;             // Pwm: ns
  bool operator==(const PinOutput&) const = default;
};

// What the board does to a pin.
enum class PinInput : std::uint8_t { Floating, Low, High };

class Machine {
 public:
  virtual ~Machine() = default;

  // ---- Time ---------------------------------------------------------------
  // Virtual time advances with executed instructions at hclk.
  virtual Time now() const = 0;
  virtual std::uint64_t cycles() const = 0;  // core cycles since reset

  // Runs callback at virtual time `at` (between instructions; an `at` in the
  // past runs at the next instruction boundary). Equal times run in the
  // order scheduled. The id cancels it; cancelling a run or unknown id is
  // harmless.
  using EventId = std::uint64_t;
  virtual EventId schedule(Time at, std::function<void()> callback) = 0;
  virtual void cancel(EventId id) = 0;

  // ---- Interrupts ---------------------------------------------------------
  // Device interrupt line 0..81 (the IRQn of the vector table), level
  // sensitive: while asserted the interrupt is pending again after its
  // handler returns, as a peripheral's flag holds it on the chip.
  virtual void set_irq(int line, bool asserted) = 0;

  // ---- Clocks -------------------------------------------------------------
  virtual const Clocks& clocks() const = 0;
  // Called by the RCC model; every on_clocks_changed observer runs after.
  virtual void set_clocks(const Clocks& clocks) = 0;
  virtual void on_clocks_changed(std::function<void()> observer) = 0;

  // ---- Board pins ---------------------------------------------------------
  // The GPIO model tells the board what a pin puts out whenever that may
  // have changed (a repeat of the same output is cheap).
  virtual void set_pin_output(Pin pin, const PinOutput& output) = 0;
  virtual PinOutput pin_output(Pin pin) const = 0;
  // What the board drives on a pin (buttons, encoder), and a call whenever
  // that changes, at the time of the change (for IDR and EXTI edges).
  virtual PinInput pin_input(Pin pin) const = 0;
  virtual void on_pin_input(std::function<void(Pin, PinInput)> observer) = 0;

  // ---- I2C ----------------------------------------------------------------
  // The device answering a 7-bit address on I2C bus 1..3, or nullptr (no
  // acknowledge).
  virtual board::I2cDevice* i2c_device(int bus, std::uint8_t address7) = 0;

  // ---- Other blocks ---------------------------------------------------------
  // Models that feed each other (a timer channel into a pin's alternate
  // function, a pin into an EXTI line) find each other by name.
  virtual Peripheral* peripheral(std::string_view name) = 0;

  // ---- Stopping -----------------------------------------------------------
  // Ends the run after the current instruction with a message naming what
  // went wrong, the address and value involved and the PC. Returns to the
  // caller, which carries on harmlessly (a read returns 0).
  virtual void stop(const std::string& what, std::uint32_t address, std::uint32_t value) = 0;
  virtual std::uint32_t pc() const = 0;
};

}  // namespace emu
