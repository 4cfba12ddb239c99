// Blocks the board's programs set up and then leave alone: USART2, ADC1,
// DAC, DMA2, SDIO (the card slot) and the USB OTG FS core. Each takes
// its configuration as the chip would and answers the set-up's status
// polls; starting what the programs never start (a conversion, a transfer,
// a data block) stops the run instead of pretending.
#pragma once
#include <cstdint>

#include "emu/periph/block.h"

namespace emu::periph {

// Transmit only; nothing is connected. A byte written to DR clears TXE
// until the shift register takes it (straight away when idle, else at the
// end of the frame under way) and leaves in 10 to 12 bit times at the
// configured baud rate; TC when the last frame is out.
class Usart : public Block {
 public:
  Usart(Machine& machine, std::string name, std::uint32_t base, const Rcc* rcc, Gate gate, bool apb2);
  double bit_time_ns() const;

 protected:
  void on_write(const Register& reg, std::uint32_t before, std::uint32_t after, std::uint32_t written,
                std::uint32_t lanes) override;
  void on_reset() override;

 private:
  bool transmitting() const;
  void kick();
  void load();
  bool apb2_;
  bool dr_full_ = false, shifting_ = false;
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

// SDIO host and the board's card slot. Empty (the default): a command goes
// out in 48 card-clock cycles; one that expects a response ends in CTIMEOUT
// 64 card clocks later. With a card: a high-capacity SD card that answers
// the identification and bus-width commands (CMD0, 2, 3, 7, 8, 9, 13, 55,
// ACMD6, ACMD41; leaves its power-up busy state on the second ACMD41); any
// other command, and every data transfer, stops the run. No card clock
// (CLKEN clear, power off, no 48 MHz) and a command never completes.
class Sdio : public Block {
 public:
  static constexpr int kIrq = 49;
  static constexpr std::uint32_t kCardRca = 0x1234;
  static constexpr std::uint32_t kCardBlocks = (15159 + 1) * 1024;  // C_SIZE 15159: about 7.9 GB
  Sdio(Machine& machine, std::uint32_t base, const Rcc* rcc, bool card = false);
  double card_clock_hz() const;
  unsigned card_bus_width() const { return card_bus_width_; }

 protected:
  void on_write(const Register& reg, std::uint32_t before, std::uint32_t after, std::uint32_t written,
                std::uint32_t lanes) override;
  void on_reset() override;

 private:
  struct Response {
    std::uint32_t index;  // what RESPCMD shows (63 for R2 and R3)
    std::uint32_t words[4];
    bool crc;  // R3 carries none: the host reports CCRCFAIL
  };
  bool answer(unsigned index, std::uint32_t arg, Response& r);
  std::uint32_t card_status() const;
  void update_irq();
  IrqLine irq_;
  Machine::EventId event_ = 0;
  bool card_;
  unsigned card_state_ = 0;  // idle 0, ready 1, ident 2, stby 3, tran 4
  bool app_cmd_ = false;
  unsigned acmd41_calls_ = 0;
  unsigned card_bus_width_ = 1;
};

// USB OTG FS core, device mode, as far as the set-up goes: core soft reset
// and FIFO flushes finish a few 48 MHz cycles after they are asked for (and
// never without the 48 MHz clock); the AHB master is always idle.
class UsbOtgFs : public Block {
 public:
  UsbOtgFs(Machine& machine, std::uint32_t base, const Rcc* rcc);
  // The D+ pull-up is on (transceiver powered, no soft disconnect): a host
  // would see a device. `ever` also counts a moment since reset.
  bool pull_up() const;
  bool pull_up_ever() const { return pull_up_ever_; }

 protected:
  void on_write(const Register& reg, std::uint32_t before, std::uint32_t after, std::uint32_t written,
                std::uint32_t lanes) override;
  void on_reset() override;

 private:
  Machine::EventId event_ = 0;
  IrqLine irq_;
  bool pull_up_ever_ = false;
};

}  // namespace emu::periph
