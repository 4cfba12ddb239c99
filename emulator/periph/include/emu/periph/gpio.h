// GPIO ports A-E (one model, five instances), the SYSCFG routing of pins to
// EXTI lines, and the EXTI controller.
//
// A pin's level as IDR and EXTI see it: an output pin its latch (open
// drain: low, or released to the board and the pull), an alternate-function
// pin what its peripheral drives, an input what the board drives, else its
// pull (floating reads low), an analog pin 0. The ports tell the machine
// each pin's output whenever it may have changed.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "emu/periph/block.h"

namespace emu::periph {

// A peripheral output that reaches pins through their alternate function.
class PinDriver {
 public:
  virtual ~PinDriver() = default;
  virtual PinOutput output() const = 0;  // what the board gets
  virtual bool level() const = 0;        // the level at this instant
};

// Which signal each (pin, alternate function) carries on the STM32F405, for
// the functions the board uses. A pin switched to a function missing here
// stops the run.
class AfMux {
 public:
  // nullptr when the pin has no known signal on that function.
  const char* signal(Pin pin, unsigned af) const;
  void connect(const std::string& signal, const PinDriver* driver) { drivers_[signal] = driver; }
  const PinDriver* driver(const std::string& signal) const;

 private:
  std::map<std::string, const PinDriver*> drivers_;
};

class Syscfg : public Block {
 public:
  Syscfg(Machine& machine, std::uint32_t base, const Rcc* rcc);
  unsigned port_of_line(unsigned line) const;  // EXTICR: 0 = port A
};

class Exti : public Block {
 public:
  static constexpr unsigned kLines = 23;
  Exti(Machine& machine, std::uint32_t base, const Syscfg& syscfg);
  // A pin's level changed; an edge of the selected kind on the pin routed
  // to its line makes the line pending (when unmasked).
  void pin_changed(Pin pin, bool level);
  static int irq_of_line(unsigned line);

 protected:
  void on_write(const Register& reg, std::uint32_t before, std::uint32_t after, std::uint32_t written,
                std::uint32_t lanes) override;
  void on_reset() override;

 private:
  void update_irqs();
  const Syscfg& syscfg_;
  std::uint32_t asserted_ = 0;  // per interrupt group, as last told
  bool publish_all_ = true;
};

class GpioPort : public Block {
 public:
  GpioPort(Machine& machine, unsigned index, std::uint32_t base, const Rcc* rcc, const AfMux& mux, Exti* exti);

  unsigned index() const { return index_; }
  bool level(unsigned pin) const;
  PinOutput output(unsigned pin) const;
  // The alternate-function signal a pin carries now, or nullptr.
  const char* signal(unsigned pin) const;
  // IDR follows a pin under PWM instant by instant.
  bool stable_read(std::uint32_t offset) const override;
  // Re-reads everything a pin depends on; publishes outputs that changed and
  // passes level changes on to EXTI. Called after register writes and when a
  // peripheral's output changes.
  void refresh();
  // The board changed what it drives on a pin: only that pin's level can
  // have moved.
  void input_changed(unsigned pin);
  // Something on the board's line holds the pin low (an I2C device on a
  // stuck SDA), whatever else drives it; a chip reset leaves it.
  void hold_low(unsigned pin, bool held);
  // Called with the pin's new level whenever it changes (one watcher a pin;
  // pins under PWM are not followed).
  void watch(unsigned pin, std::function<void(bool)> watcher) { watchers_[pin] = std::move(watcher); }

 protected:
  void on_write(const Register& reg, std::uint32_t before, std::uint32_t after, std::uint32_t written,
                std::uint32_t lanes) override;
  std::uint32_t on_read(const Register& reg, std::uint32_t stored) override;
  std::uint32_t on_peek(const Register& reg, std::uint32_t stored) const override;
  void on_reset() override;

 private:
  unsigned mode(unsigned pin) const { return field(value(0x00), pin * 2, 2); }
  unsigned af(unsigned pin) const { return field(value(pin < 8 ? 0x20 : 0x24), (pin % 8) * 4, 4); }
  bool input_level(unsigned pin) const;  // the board's drive, else the pull
  const PinDriver* driver(unsigned pin) const { return driver_[pin]; }
  void remap();  // the signal and driver of each pin, after MODER/AFR changed
  void write_lckr(std::uint32_t written);
  void restore_locked(const Register& reg, std::uint32_t before, std::uint32_t after);
  void level_changed(unsigned pin, bool level);

  unsigned index_;
  const AfMux& mux_;
  Exti* exti_;
  std::array<const char*, 16> signal_{};
  std::array<const PinDriver*, 16> driver_{};
  std::array<PinOutput, 16> published_{};
  std::array<bool, 16> known_{};
  std::uint16_t levels_ = 0;
  std::uint16_t held_low_ = 0;
  std::array<std::function<void(bool)>, 16> watchers_;
  unsigned lock_step_ = 0;
  std::uint32_t lock_bits_ = 0;
  bool locked_ = false;
};

}  // namespace emu::periph
