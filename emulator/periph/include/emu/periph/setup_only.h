// Blocks the board's programs set up and then leave alone: USART2, ADC1,
// DAC, DMA2, SDIO (an empty card slot) and the USB OTG FS core. Each takes
// its configuration as the chip would and answers the set-up's status
// polls; starting what the programs never start (a conversion, a transfer,
// a data block) stops the run instead of pretending.
#pragma once
#include <cstdint>

#include "emu/periph/block.h"

namespace emu::periph {

// Transmit only: a byte written to DR leaves in 10 or 11 bit times at the
// configured baud rate (TXE at once, TC at the end); nothing is connected.
class Usart : public Block {
 public:
  Usart(Machine& machine, std::string name, std::uint32_t base, const Rcc* rcc, Gate gate, bool apb2);
  double bit_time_ns() const;

 protected:
  void on_write(const Register& reg, std::uint32_t before, std::uint32_t after, std::uint32_t written,
                std::uint32_t lanes) override;
  void on_reset() override;

 private:
  bool apb2_;
  Machine::EventId event_ = 0;
};

class Adc : public Block {
 public:
  Adc(Machine& machine, std::uint32_t base, const Rcc* rcc);

 protected:
  void on_write(const Register& reg, std::uint32_t before, std::uint32_t after, std::uint32_t written,
                std::uint32_t lanes) override;
};

// The registers the three converters share (CSR, CCR, CDR).
class AdcCommon : public Block {
 public:
  AdcCommon(Machine& machine, std::uint32_t base, const Rcc* rcc);

 protected:
  void on_write(const Register& reg, std::uint32_t before, std::uint32_t after, std::uint32_t written,
                std::uint32_t lanes) override;
};

class Dac : public Block {
 public:
  Dac(Machine& machine, std::uint32_t base, const Rcc* rcc);

 protected:
  void on_write(const Register& reg, std::uint32_t before, std::uint32_t after, std::uint32_t written,
                std::uint32_t lanes) override;
};

class Dma : public Block {
 public:
  Dma(Machine& machine, std::string name, std::uint32_t base, const Rcc* rcc, Gate gate);

 protected:
  void on_write(const Register& reg, std::uint32_t before, std::uint32_t after, std::uint32_t written,
                std::uint32_t lanes) override;
};

// SDIO host with an empty slot: a command goes out in 48 card-clock cycles;
// one that expects a response ends in CTIMEOUT 64 card clocks later, as
// with no card. No card clock (CLKEN clear, power off, no 48 MHz) and the
// command never completes.
class Sdio : public Block {
 public:
  static constexpr int kIrq = 49;
  Sdio(Machine& machine, std::uint32_t base, const Rcc* rcc);
  double card_clock_hz() const;

 protected:
  void on_write(const Register& reg, std::uint32_t before, std::uint32_t after, std::uint32_t written,
                std::uint32_t lanes) override;
  void on_reset() override;

 private:
  void update_irq();
  Machine::EventId event_ = 0;
};

// USB OTG FS core, device mode, as far as the set-up goes: core soft reset
// and FIFO flushes finish a few 48 MHz cycles after they are asked for (and
// never without the 48 MHz clock); the AHB master is always idle.
class UsbOtgFs : public Block {
 public:
  UsbOtgFs(Machine& machine, std::uint32_t base, const Rcc* rcc);

 protected:
  void on_write(const Register& reg, std::uint32_t before, std::uint32_t after, std::uint32_t written,
                std::uint32_t lanes) override;
  void on_reset() override;

 private:
  Machine::EventId event_ = 0;
};

}  // namespace emu::periph
