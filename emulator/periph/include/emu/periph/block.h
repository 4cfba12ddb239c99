// Common ground of the chip's peripheral models: a register block whose
// bus clock is switched in RCC, and bit-field functions.
#pragma once
#include <cstdint>
#include <span>
#include <string>

#include "emu/machine.h"
#include "emu/peripheral.h"

namespace emu::periph {

class Rcc;

// APB1 and APB2 lie below the AHB1 peripherals.
constexpr std::uint32_t kAhb1Base = 0x40020000;

constexpr std::uint32_t bit(unsigned n) { return 1u << n; }
constexpr std::uint32_t field(std::uint32_t v, unsigned pos, unsigned width) {
  return (v >> pos) & ((width >= 32 ? 0u : (1u << width)) - 1u);
}

// An interrupt line as a block last told the machine. The machine pends a
// line at each assertion, so a block passes on changes only; the first
// call after a reset always goes through.
class IrqLine {
 public:
  void set(Machine& machine, int line, bool asserted) {
    if (known_ && asserted == asserted_) return;
    known_ = true;
    asserted_ = asserted;
    machine.set_irq(line, asserted);
  }

 private:
  bool known_ = false, asserted_ = false;
};

// An enable bit of RCC: register offset (AHB1ENR 0x30, AHB2ENR 0x34,
// APB1ENR 0x40, APB2ENR 0x44) and bit number. offset 0 = always clocked.
struct Gate {
  std::uint32_t offset = 0;
  unsigned bit = 0;
};

// A register block behind an RCC clock gate. The chip ignores writes and
// reads zero while a block's clock is off; here that stops the run, so a
// forgotten clock enable shows up at the access that needs it.
class Block : public RegisterBlock {
 public:
  Block(Machine& machine, std::string name, std::uint32_t base, std::uint32_t size, std::span<const Register> map,
        const Rcc* rcc, Gate gate)
      : RegisterBlock(machine, std::move(name), base, size, map), rcc_(rcc), gate_(gate) {}

  std::uint32_t read(std::uint32_t offset, unsigned width) override;
  void write(std::uint32_t offset, std::uint32_t value, unsigned width) override;

  // Registers of the chip's blocks hold still between events unless a
  // model says otherwise.
  bool stable_read(std::uint32_t offset) const override {
    (void)offset;
    return true;
  }

 protected:
  // Stops the run: the message names the block; the address is base+offset.
  void refuse(const std::string& what, std::uint32_t offset, std::uint32_t value);

 private:
  bool clocked(std::uint32_t offset, std::uint32_t value, bool write);
  const Rcc* rcc_;
  Gate gate_;
};

}  // namespace emu::periph
