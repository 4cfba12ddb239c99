// I2C controller as a master transmitter (the only role the board's
// programs use), with the status flags raised and cleared as the chip's
// sequence has them:
//   START -> SB; SR1 read + DR write (address) -> SB clear, 9 bit times ->
//   ADDR (device acknowledged) or AF (nobody did); SR1 read + SR2 read ->
//   ADDR clear, TxE; each byte 9 bit times in the shift register, TxE as
//   soon as DR is free, BTF when the shift register ran dry; STOP -> the
//   bus is released (MSL, BUSY clear).
// Bytes reach the board's device at the end of their acknowledge bit; the
// bit time follows CCR and PCLK1 as they are set.
#pragma once
#include <cstdint>
#include <functional>

#include "emu/periph/block.h"

namespace emu::periph {

class I2c : public Block {
 public:
  // bus: 1..3, as the machine names the board's buses.
  I2c(Machine& machine, std::string name, std::uint32_t base, int bus, const Rcc* rcc, Gate gate);

  // Whether SCL and SDA reach the pins (alternate function set); a bus that
  // is not connected hears no acknowledge. Connected when not given.
  void set_routing(std::function<bool()> routed) { routed_ = std::move(routed); }
  // One SCL period with the present CCR and PCLK1, ns.
  double bit_time_ns() const;

 protected:
  void on_write(const Register& reg, std::uint32_t before, std::uint32_t after, std::uint32_t written,
                std::uint32_t lanes) override;
  std::uint32_t on_read(const Register& reg, std::uint32_t stored) override;
  void on_reset() override;

 private:
  enum class Phase : std::uint8_t { Idle, Start, Address, Addressed, Transmit, Nack };
  enum class Step : std::uint8_t { Start, Address, Byte, Stop };
  void after(double bit_times, Step step);
  void start_condition();
  void address_done();
  void byte_done();
  void stop_condition();
  void shift(std::uint8_t byte);
  void release(bool notify_device);
  void check_enable();

  int bus_;
  std::function<bool()> routed_;
  Phase phase_ = Phase::Idle;
  board::I2cDevice* device_ = nullptr;
  std::uint8_t shift_byte_ = 0;
  bool shifting_ = false;
  bool dr_full_ = false;
  bool sr1_saw_sb_ = false, sr1_saw_addr_ = false, sr1_saw_btf_ = false;
  bool stop_pending_ = false;
  Machine::EventId event_ = 0;
};

}  // namespace emu::periph
