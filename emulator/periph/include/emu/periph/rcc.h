// Clock tree: RCC (oscillators, PLL, clock switch, bus dividers, clock
// gates), the flash interface's access control register and the power
// controller's regulator scale.
//
// The RCC publishes the frequencies in force through Machine::set_clocks
// whenever the switch status or a divider changes. Ready flags come after
// plausible delays: HSE after the crystal's start-up time (never without a
// crystal), the PLL after a lock time counted in cycles of its input clock.
#pragma once
#include <cstdint>

#include "emu/periph/block.h"

namespace emu::periph {

class Flash : public Block {
 public:
  Flash(Machine& machine, std::uint32_t base);
  unsigned latency() const { return value(0x00) & 0x7; }

 protected:
  void on_write(const Register& reg, std::uint32_t before, std::uint32_t after, std::uint32_t written,
                std::uint32_t lanes) override;
};

class Pwr : public Block {
 public:
  Pwr(Machine& machine, std::uint32_t base, const Rcc* rcc);
  // VOS set: scale 1, up to 168 MHz; clear: scale 2, up to 144 MHz.
  bool scale1() const { return (value(0x00) & bit(14)) != 0; }

 protected:
  void on_write(const Register& reg, std::uint32_t before, std::uint32_t after, std::uint32_t written,
                std::uint32_t lanes) override;
};

class Rcc : public Block {
 public:
  static constexpr std::uint32_t kHsiHz = 16'000'000;
  static constexpr std::uint32_t kHseHz = 8'000'000;  // the board's crystal
  // Crystal start-up (datasheet: about 2 ms for 8 MHz), PLL lock in cycles
  // of the PLL input (about 100 us at 2 MHz), clock switch in cycles of the
  // new source.
  static constexpr Time kHseStartup = 2 * kMs;
  static constexpr Time kHsiStartup = 2 * kUs;
  static constexpr Time kLsiStartup = 40 * kUs;
  static constexpr std::uint64_t kPllLockInputCycles = 200;
  static constexpr std::uint64_t kSwitchCycles = 4;

  // crystal = false: the HSE oscillator never starts (HSERDY stays clear).
  Rcc(Machine& machine, std::uint32_t base, bool crystal);
  // The blocks whose settings limit the clock (wait states, regulator scale).
  void attach(const Flash* flash, const Pwr* pwr) { flash_ = flash, pwr_ = pwr; }

  bool enabled(Gate gate) const;
  // The clocks that follow from the registers now.
  Clocks derive() const;

 protected:
  void on_write(const Register& reg, std::uint32_t before, std::uint32_t after, std::uint32_t written,
                std::uint32_t lanes) override;
  void on_reset() override;

 private:
  void write_cr(std::uint32_t before, std::uint32_t after);
  void try_switch();
  void start_pll_lock();
  void check_pll_config();
  std::uint32_t pll_input_hz() const;
  bool source_ready(unsigned sw) const;
  void publish();
  void cancel_all();

  static int gate_index(std::uint32_t offset);

  std::uint32_t enables_[4] = {0x00100000, 0, 0, 0};  // AHB1ENR, AHB2ENR, APB1ENR, APB2ENR
  const Flash* flash_ = nullptr;
  const Pwr* pwr_ = nullptr;
  bool crystal_;
  Machine::EventId hse_event_ = 0, hsi_event_ = 0, pll_event_ = 0, switch_event_ = 0, lsi_event_ = 0;
};

}  // namespace emu::periph
