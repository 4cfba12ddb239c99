#include "emu/periph/i2c.h"

#include "emu/periph/gpio.h"
#include "emu/periph/rcc.h"

namespace emu::periph {

namespace {

constexpr std::uint32_t CR1 = 0x00, CR2 = 0x04, OAR1 = 0x08, OAR2 = 0x0C, DR = 0x10, SR1 = 0x14, SR2 = 0x18,
                        CCR = 0x1C, TRISE = 0x20;
constexpr std::uint32_t CR1_PE = bit(0), CR1_SMBUS = bit(1), CR1_ENARP = bit(4), CR1_ENPEC = bit(5),
                        CR1_START = bit(8), CR1_STOP = bit(9), CR1_PEC = bit(12), CR1_ALERT = bit(13),
                        CR1_SWRST = bit(15);
constexpr std::uint32_t SR1_SB = bit(0), SR1_ADDR = bit(1), SR1_BTF = bit(2), SR1_TXE = bit(7), SR1_BERR = bit(8),
                        SR1_ARLO = bit(9), SR1_AF = bit(10);
constexpr std::uint32_t SR2_MSL = bit(0), SR2_BUSY = bit(1), SR2_TRA = bit(2);
constexpr std::uint32_t CCR_FS = bit(15), CCR_DUTY = bit(14);

constexpr Register kI2cMap[] = {
    {CR1, "CR1", 0, 0xBFFB},    {CR2, "CR2", 0, 0x1F3F},       {OAR1, "OAR1", 0, 0xC3FF},
    {OAR2, "OAR2", 0, 0xFF},    {DR, "DR", 0, 0xFF},           {SR1, "SR1", 0, 0, 0, 0xDF00},
    {SR2, "SR2", 0, 0},         {CCR, "CCR", 0, 0xCFFF},       {TRISE, "TRISE", 0x2, 0x3F},
};

using board::I2cFault;

// The other master, having won the bus, finishes its byte and sends STOP.
constexpr double kOtherMasterBits = 10;

}  // namespace

I2c::I2c(Machine& machine, std::string name, std::uint32_t base, int bus, const Rcc* rcc, Gate gate)
    : Block(machine, std::move(name), base, 0x400, kI2cMap, rcc, gate), bus_(bus) {}

void I2c::set_lines(GpioPort& scl_port, unsigned scl, GpioPort& sda_port, unsigned sda) {
  sda_port_ = &sda_port;
  sda_pin_ = sda;
  scl_port.watch(scl, [this](bool level) { scl_changed(level); });
}

void I2c::inject(I2cFault fault, Time from, Time until) {
  faults_.push_back({fault, from, until});
  if (fault != I2cFault::SdaStuckLow) return;
  fault_events_.push_back(machine().schedule(std::max(from, machine().now()), [this] { hold_sda(true); }));
}

bool I2c::active(I2cFault fault) const {
  const Time t = machine().now();
  for (const Window& w : faults_) {
    if (w.fault == fault && w.from <= t && t < w.until) return true;
  }
  return false;
}

void I2c::hold_sda(bool held) {
  if (held == held_) return;
  held_ = held;
  if (sda_port_ != nullptr) sda_port_->hold_low(sda_pin_, held);
  if (!held) bus_freed();
}

void I2c::scl_changed(bool level) {
  if (!held_ || !level) return;
  // A clock pulse after the window's end walks the device out of its byte.
  const Time t = machine().now();
  bool still = false;
  for (Window& w : faults_) {
    if (w.fault != I2cFault::SdaStuckLow || w.released || w.from > t) continue;
    if (w.until <= t) {
      w.released = true;
    } else {
      still = true;
    }
  }
  if (!still) hold_sda(false);
}

bool I2c::line_busy() const { return held_ || other_master_; }

void I2c::bus_freed() {
  if (line_busy()) return;
  // A START that waited for the bus goes out now.
  if ((value(CR1) & CR1_PE) && (value(CR1) & CR1_START) && phase_ == Phase::Idle && event_ == 0) after(1, Step::Start);
}

void I2c::lose_arbitration() {
  // Off the bus at once, in slave mode; the other master's STOP ends the
  // transfer for the device.
  if (device_ != nullptr) device_->stop();
  device_ = nullptr;
  release(false);
  clear_bits(SR1, SR1_SB | SR1_ADDR | SR1_BTF | SR1_TXE);
  clear_bits(SR2, SR2_MSL | SR2_TRA | SR2_BUSY);
  set_bits(SR1, SR1_ARLO);
  other_master_ = true;
  if (other_event_) machine().cancel(other_event_);
  other_event_ = machine().schedule(machine().now() + static_cast<Time>(kOtherMasterBits * bit_time_ns() + 0.5), [this] {
    other_event_ = 0;
    other_master_ = false;
    bus_freed();
  });
}

bool I2c::byte_broken() {
  // SDA held low against our 1: the bit read back differs, as when another
  // master wins.
  if (active(I2cFault::ArbitrationLost) || held_) {
    lose_arbitration();
    return true;
  }
  if (active(I2cFault::BusError)) {
    // In master mode the lines stay ours and the transfer stands; the byte
    // is lost and software decides (the programs send STOP).
    set_bits(SR1, SR1_BERR);
    phase_ = Phase::Nack;
    if (stop_pending_) after(1, Step::Stop);
    return true;
  }
  return false;
}

double I2c::bit_time_ns() const {
  const std::uint32_t ccr = value(CCR);
  const double t_pclk = 1e9 / machine().clocks().pclk1;
  const double n = ccr & 0xFFF;
  if (!(ccr & CCR_FS)) return 2 * n * t_pclk;   // standard mode: high = low = CCR
  return ((ccr & CCR_DUTY) ? 25 : 3) * n * t_pclk;  // fast mode: 1:2 or 9:16
}

void I2c::after(double bit_times, Step step) {
  if (event_) machine().cancel(event_);
  const Time at = machine().now() + static_cast<Time>(bit_times * bit_time_ns() + 0.5);
  event_ = machine().schedule(at, [this, step] {
    event_ = 0;
    switch (step) {
      case Step::Start: start_condition(); break;
      case Step::Address: address_done(); break;
      case Step::Byte: byte_done(); break;
      case Step::Stop: stop_condition(); break;
    }
  });
}

void I2c::start_condition() {
  if (line_busy() && phase_ == Phase::Idle) return;  // waits for the bus; bus_freed() comes back
  clear_bits(CR1, CR1_START);
  clear_bits(SR1, SR1_TXE | SR1_BTF | SR1_ADDR);
  set_bits(SR1, SR1_SB);
  set_bits(SR2, SR2_MSL | SR2_BUSY);
  sr1_saw_sb_ = false;
  phase_ = Phase::Start;
}

void I2c::address_done() {
  const std::uint8_t byte = shift_byte_;
  shifting_ = false;
  if ((byte & 0xF8) == 0xF0) {
    refuse("10-bit addressing is not modelled", DR, byte);
    return;
  }
  if (byte_broken()) return;
  const bool routed = !routed_ || routed_();
  board::I2cDevice* dev = routed && !active(I2cFault::NoAcknowledge)
                              ? machine().i2c_device(bus_, static_cast<std::uint8_t>(byte >> 1))
                              : nullptr;
  if (restart_pending_ && !stop_pending_) {
    // The repeated START asked for during the address goes out now.
    if (dev != nullptr) dev->start(), dev->stop();
    restart();
    return;
  }
  if (dev != nullptr && (byte & 1)) {
    refuse("master receiver is not modelled", DR, byte);
    return;
  }
  if (dev == nullptr) {
    set_bits(SR1, SR1_AF);  // nobody pulled SDA low in the acknowledge slot
    phase_ = Phase::Nack;
    if (stop_pending_) after(1, Step::Stop);
    return;
  }
  device_ = dev;
  device_->start();
  set_bits(SR1, SR1_ADDR);
  set_bits(SR2, SR2_TRA);
  sr1_saw_addr_ = false;
  phase_ = Phase::Addressed;
}

void I2c::shift(std::uint8_t byte) {
  shift_byte_ = byte;
  shifting_ = true;
  after(9, phase_ == Phase::Start ? Step::Address : Step::Byte);
}

void I2c::byte_done() {
  shifting_ = false;
  if (byte_broken()) return;
  const bool ack = device_ != nullptr && !active(I2cFault::NoAcknowledge) && device_->write(shift_byte_);
  if (restart_pending_ && !stop_pending_) {
    restart();
    return;
  }
  if (!ack) {
    set_bits(SR1, SR1_AF);
    phase_ = Phase::Nack;
    if (stop_pending_) after(1, Step::Stop);
    return;
  }
  if (stop_pending_) {
    after(1, Step::Stop);
  } else if (dr_full_) {
    dr_full_ = false;
    set_bits(SR1, SR1_TXE);
    shift(static_cast<std::uint8_t>(value(DR)));
  } else {
    set_bits(SR1, SR1_BTF);  // SCL held low until software acts
    sr1_saw_btf_ = false;
  }
}

void I2c::restart() {
  restart_pending_ = false;
  if (device_ != nullptr) device_->stop();
  device_ = nullptr;
  dr_full_ = false;
  phase_ = Phase::Start;  // a repeated START needs no free bus: we hold it
  after(1, Step::Start);
}

void I2c::release(bool notify_device) {
  if (event_) machine().cancel(event_), event_ = 0;
  if (device_ != nullptr && notify_device) device_->stop();
  device_ = nullptr;
  shifting_ = dr_full_ = stop_pending_ = restart_pending_ = false;
  sr1_saw_sb_ = sr1_saw_addr_ = sr1_saw_btf_ = false;
  phase_ = Phase::Idle;
}

void I2c::stop_condition() {
  event_ = 0;
  release(true);
  clear_bits(CR1, CR1_STOP);
  clear_bits(SR1, SR1_SB | SR1_ADDR | SR1_BTF | SR1_TXE);
  clear_bits(SR2, SR2_MSL | SR2_BUSY | SR2_TRA);
  if (value(CR1) & CR1_START) after(1, Step::Start);
}

void I2c::check_enable() {
  const std::uint32_t cr1 = value(CR1);
  if (cr1 & (CR1_SMBUS | CR1_ENARP | CR1_ENPEC | CR1_PEC | CR1_ALERT)) {
    refuse("SMBus and packet error checking are not modelled", CR1, cr1);
  }
  check_timing();
}

void I2c::check_timing() {
  const std::uint32_t pclk = machine().clocks().pclk1;
  const std::uint32_t freq = value(CR2) & 0x3F;
  const std::uint32_t ccr = value(CCR);
  const std::uint32_t n = ccr & 0xFFF;
  const bool fast = (ccr & CCR_FS) != 0;
  const std::string mode = fast ? "fast mode" : "standard mode";
  if (freq < (fast ? 4u : 2u) || freq > 42) {
    refuse("CR2.FREQ " + std::to_string(freq) + " MHz is outside " + (fast ? "4" : "2") + "..42 MHz for " + mode, CR2,
           value(CR2));
    return;
  }
  // FREQ tells the controller PCLK1 for its set-up and hold times.
  if (freq != pclk / 1'000'000) {
    refuse("CR2.FREQ " + std::to_string(freq) + " MHz does not match PCLK1 of " + std::to_string(pclk) + " Hz", CR2,
           value(CR2));
    return;
  }
  if (n < (fast ? 1u : 4u)) {
    refuse("CCR below the minimum for " + mode, CCR, ccr);
    return;
  }
  // SCL: standard mode high = low = CCR clocks, at most 100 kHz; fast mode
  // 1+2 or 9+16 parts of CCR clocks, at most 400 kHz.
  const std::uint64_t clocks = fast ? std::uint64_t{(ccr & CCR_DUTY) ? 25u : 3u} * n : 2ull * n;
  const std::uint64_t limit = fast ? 400'000 : 100'000;
  if (pclk > limit * clocks) {
    refuse("SCL of " + std::to_string(pclk / clocks) + " Hz is above the " + std::to_string(limit / 1000) +
               " kHz of " + mode,
           CCR, ccr);
    return;
  }
  // TRISE: the mode's longest rise time (1000 or 300 ns) in PCLK1 clocks,
  // plus one; less and the controller samples SCL before it is high.
  const std::uint32_t trise_min = fast ? freq * 300 / 1000 + 1 : freq + 1;
  if ((value(TRISE) & 0x3F) < trise_min) {
    refuse("TRISE " + std::to_string(value(TRISE) & 0x3F) + " is short of the " + mode + " rise time: needs " +
               std::to_string(trise_min),
           TRISE, value(TRISE));
  }
}

void I2c::request_start() {
  check_timing();  // PCLK1 may have moved since the controller was enabled
  switch (phase_) {
    case Phase::Idle:
      if (event_ == 0) after(1, Step::Start);  // waits there while the bus is busy
      break;
    default:
      if (shifting_) {
        restart_pending_ = true;  // at the end of the byte under way
      } else if (!(value(CR1) & CR1_STOP) && !stop_pending_) {
        restart();
      }
      break;
  }
}

void I2c::on_write(const Register& reg, std::uint32_t before, std::uint32_t after_v, std::uint32_t written,
                   std::uint32_t) {
  switch (reg.offset) {
    case CR1: {
      const std::uint32_t rose = after_v & ~before, fell = before & ~after_v;
      if (after_v & CR1_SWRST) {
        // Under reset: every register back to its reset value but SWRST.
        release(true);
        for (std::uint32_t off : {CR2, OAR1, OAR2, DR, SR1, SR2, CCR, TRISE}) set(off, find(off)->reset);
        set(CR1, CR1_SWRST);
        return;
      }
      if (fell & CR1_PE) {
        release(true);
        set(SR1, 0);
        set(SR2, 0);
        clear_bits(CR1, CR1_START | CR1_STOP);
        return;
      }
      if (!(after_v & CR1_PE)) return;
      if ((rose & CR1_PE) || (rose & (CR1_SMBUS | CR1_ENARP | CR1_ENPEC | CR1_PEC | CR1_ALERT))) check_enable();
      if (rose & CR1_START) request_start();
      if (rose & CR1_STOP) {
        if (phase_ == Phase::Idle) {
          clear_bits(CR1, CR1_STOP);
        } else if (shifting_) {
          stop_pending_ = true;  // after the byte in the shift register
        } else {
          after(1, Step::Stop);
        }
      }
      break;
    }
    case CR2:
      if (after_v & 0x1F00) refuse("I2C interrupts and DMA are not modelled", CR2, after_v);
      break;
    case CCR:
    case TRISE:
      if ((value(CR1) & CR1_PE) && before != after_v) {
        refuse("CCR and TRISE must be written while PE = 0", reg.offset, after_v);
      }
      break;
    case DR: {
      const std::uint8_t byte = static_cast<std::uint8_t>(written & 0xFF);
      if (phase_ == Phase::Start && (value(SR1) & SR1_SB)) {
        // SB clears on an SR1 read followed by this write; without the read
        // the address stays in DR and nothing goes out.
        if (!sr1_saw_sb_) break;
        clear_bits(SR1, SR1_SB);
        shift(byte);
      } else if (phase_ == Phase::Addressed) {
        dr_full_ = true;  // goes out once ADDR is cleared
        clear_bits(SR1, SR1_TXE);
      } else if (phase_ == Phase::Transmit) {
        if ((value(SR1) & SR1_BTF) && sr1_saw_btf_) clear_bits(SR1, SR1_BTF);
        if (!shifting_) {
          shift(byte);  // straight into the shift register: DR is free again
          set_bits(SR1, SR1_TXE);
        } else {
          dr_full_ = true;
          clear_bits(SR1, SR1_TXE);
        }
      }
      break;
    }
    default: break;
  }
}

std::uint32_t I2c::on_read(const Register& reg, std::uint32_t stored) {
  // BUSY follows the lines, with the controller off too.
  if (reg.offset == SR2 && line_busy()) stored |= SR2_BUSY;
  if (reg.offset == SR1) {
    sr1_saw_sb_ = (stored & SR1_SB) != 0;
    sr1_saw_addr_ = (stored & SR1_ADDR) != 0;
    sr1_saw_btf_ = (stored & SR1_BTF) != 0;
  } else if (reg.offset == SR2) {
    if (sr1_saw_addr_ && (value(SR1) & SR1_ADDR)) {
      clear_bits(SR1, SR1_ADDR);
      sr1_saw_addr_ = false;
      phase_ = Phase::Transmit;
      set_bits(SR1, SR1_TXE);
      if (dr_full_) {
        dr_full_ = false;
        shift(static_cast<std::uint8_t>(value(DR)));
      }
    }
  }
  return stored;
}

void I2c::on_reset() { release(false); }

}  // namespace emu::periph
