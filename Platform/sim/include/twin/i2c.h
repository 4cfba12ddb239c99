// The twin's I2C buses. A master write puts real bit times on the bus:
// START, every byte as 8 data bits plus the acknowledge bit, STOP. The
// foreground waits for them in virtual time while interrupts go on.
// Devices attach to a bus under their 7-bit address.
#pragma once
#include <cstdint>
#include <cstddef>
#include <utility>
#include <vector>

#include "board/i2c_device.h"
#include "board/i2c_fault.h"
#include "twin/core.h"

namespace twin::i2c {

// Something on the bus: the board model's device interface.
using Device = board::I2cDevice;

// One master write as the bus saw it.
struct Transaction {
  Time begin = 0;             // START
  Time end = 0;               // after STOP
  std::uint8_t address = 0;   // 7-bit address
  bool acknowledged = false;  // the address byte was acknowledged
  std::vector<std::uint8_t> bytes;  // the bytes after the address that went out
};

// The configuration HAL_I2C_Init last programmed.
struct Config {
  bool initialised = false;
  std::uint32_t clock_speed = 0;  // requested SCL frequency (Hz)
  std::uint32_t duty_cycle = 0;
  std::uint32_t addressing_mode = 0;
  std::uint32_t own_address1 = 0;
  Time bit_time = 0;  // one SCL period as derived from PCLK1
};

// Bus faults a test can put on a bus over a window of virtual time; the
// emulated board takes the same.
using Fault = board::I2cFault;

// How a master write ended.
enum class Outcome : std::uint8_t { Ok, Nack, ArbitrationLost, BusError };

class Bus {
 public:
  explicit Bus(int number) : number_(number) {}
  int number() const { return number_; }

  void attach(std::uint8_t address7, Device* device);
  void detach(std::uint8_t address7);
  Device* device(std::uint8_t address7) const;

  const Config& config() const { return config_; }
  void configure(const Config& config) { config_ = config; }

  // A blocking master write: address byte, then the bytes. Stops after the
  // address byte when no device acknowledges it, and at the first byte a
  // device does not acknowledge. Returns whether all bytes were acknowledged.
  bool write(std::uint8_t address7, const std::uint8_t* bytes, std::size_t count);
  // The same with the bytes in two parts (a register address, then data),
  // so that callers need no buffer of their own.
  bool write(std::uint8_t address7, const std::uint8_t* head, std::size_t head_count, const std::uint8_t* data,
             std::size_t count);
  // The same, telling how it ended under the bus faults in place.
  Outcome transfer(std::uint8_t address7, const std::uint8_t* head, std::size_t head_count, const std::uint8_t* data,
                   std::size_t count);
  // Virtual duration of a write of `bytes` bytes including the address.
  Time duration(std::size_t bytes_with_address) const;

  // Puts `fault` on the bus from `from` to `until`. Faults stay until reset.
  void inject(Fault fault, Time from, Time until);
  // A device holds SDA low: no START can go out.
  bool held() const;
  // Nine clock pulses and a STOP by hand (the master's bus recovery); a
  // device held by an SDA fault whose window is over lets go.
  void recover();
  unsigned recoveries() const { return recoveries_; }

  // Transactions since the last clear, kept only while recording is on
  // (off after reset, so long runs do not grow a log nobody reads).
  void set_recording(bool on) { recording_ = on; }
  const std::vector<Transaction>& log() const { return log_; }
  void clear_log() { log_.clear(); }
  Time busy_time() const { return busy_; }  // total bus time since reset

  void reset();  // configuration, log, recording and busy time; devices stay attached

 private:
  int number_;
  Config config_;
  std::vector<std::pair<std::uint8_t, Device*>> devices_;
  bool recording_ = false;
  std::vector<Transaction> log_;
  // The transfer under way lives here, not on the stack: a run that ends
  // while the foreground waits on the bus leaves no frame to unwind.
  Transaction current_;
  Time busy_ = 0;

  struct Window {
    Fault fault;
    Time from, until;
    bool released = false;  // SDA faults: recovered after the window
  };
  bool active(Fault fault) const;  // a window of that fault covers now()
  std::vector<Window> faults_;
  unsigned recoveries_ = 0;
};

// I2C1 .. I2C3.
Bus& bus(int number);

}  // namespace twin::i2c
