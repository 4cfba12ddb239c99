// I2C controller as a master transmitter (the only role the board's
// programs use), with the status flags raised and cleared as the chip's
// sequence has them:
//   START -> SB; SR1 read + DR write (address) -> SB clear, 9 bit times ->
//   ADDR (device acknowledged) or AF (nobody did); SR1 read + SR2 read ->
//   ADDR clear, TxE; each byte 9 bit times in the shift register, TxE as
//   soon as DR is free, BTF when the shift register ran dry; STOP -> the
//   bus is released (MSL, BUSY clear). A START asked for while a byte is
//   shifting goes out as a repeated START at the end of that byte.
// Bytes reach the board's device at the end of their acknowledge bit; the
// bit time follows CCR and PCLK1 as they are set. Timing the chip would not
// keep (FREQ not PCLK1, SCL above the mode's limit, TRISE short of the
// mode's rise time) stops the run when the controller is enabled or a
// START is asked for.
//
// Bus faults over windows of virtual time, looked at as each byte ends:
// arbitration lost (ARLO; the controller drops to slave mode and the other
// master holds the bus for a byte and its STOP), bus error (BERR; the
// transfer stands until software aborts it), no acknowledge (AF), and SDA
// held low by a device (BUSY; a START waits for a free bus, a byte under
// way loses arbitration). The held line reads low on its pin; the device
// lets go at the first SCL pulse, clocked by hand, at or after the
// window's end.
#pragma once
#include <cstdint>
#include <functional>
#include <vector>

#include "board/i2c_fault.h"
#include "emu/periph/block.h"

namespace emu::periph {

class GpioPort;

class I2c : public Block {
 public:
  // bus: 1..3, as the machine names the board's buses.
  I2c(Machine& machine, std::string name, std::uint32_t base, int bus, const Rcc* rcc, Gate gate);

  // Whether SCL and SDA reach the pins (alternate function set); a bus that
  // is not connected hears no acknowledge. Connected when not given.
  void set_routing(std::function<bool()> routed) { routed_ = std::move(routed); }
  // The pins the board's SCL and SDA lines are wired to: a held SDA reads
  // low there, and SCL pulses there free it.
  void set_lines(GpioPort& scl_port, unsigned scl, GpioPort& sda_port, unsigned sda);
  // One SCL period with the present CCR and PCLK1, ns.
  double bit_time_ns() const;

  // Puts a fault on the bus from `from` to `until`; it stays until reset.
  void inject(board::I2cFault fault, Time from, Time until);
  // A device holds SDA low now.
  bool sda_held() const { return held_; }

 protected:
  void on_write(const Register& reg, std::uint32_t before, std::uint32_t after, std::uint32_t written,
                std::uint32_t lanes) override;
  std::uint32_t on_read(const Register& reg, std::uint32_t stored) override;
  void on_reset() override;

 private:
  enum class Phase : std::uint8_t { Idle, Start, Address, Addressed, Transmit, Nack };
  enum class Step : std::uint8_t { Start, Address, Byte, Stop };
  struct Window {
    board::I2cFault fault;
    Time from, until;
    bool released = false;  // SDA faults: the device let go
  };
  void after(double bit_times, Step step);
  void request_start();
  void start_condition();
  void address_done();
  void byte_done();
  void stop_condition();
  void restart();
  void shift(std::uint8_t byte);
  void release(bool notify_device);
  void check_enable();
  void check_timing();
  // Whether a fault window of that kind covers now.
  bool active(board::I2cFault fault) const;
  // A fault that ends the byte just shifted: true when it did.
  bool byte_broken();
  void lose_arbitration();
  void hold_sda(bool held);
  void scl_changed(bool level);
  // Held SDA, or another master's transfer, keeps the bus busy.
  bool line_busy() const;
  void bus_freed();

  int bus_;
  std::function<bool()> routed_;
  Phase phase_ = Phase::Idle;
  board::I2cDevice* device_ = nullptr;
  std::uint8_t shift_byte_ = 0;
  bool shifting_ = false;
  bool dr_full_ = false;
  bool sr1_saw_sb_ = false, sr1_saw_addr_ = false, sr1_saw_btf_ = false;
  bool stop_pending_ = false;
  bool restart_pending_ = false;
  Machine::EventId event_ = 0;

  std::vector<Window> faults_;
  std::vector<Machine::EventId> fault_events_;
  bool held_ = false;
  bool other_master_ = false;  // holds the bus after we lost arbitration
  Machine::EventId other_event_ = 0;
  GpioPort* sda_port_ = nullptr;
  unsigned sda_pin_ = 0;
};

}  // namespace emu::periph
