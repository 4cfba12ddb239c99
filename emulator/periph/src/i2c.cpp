#include "emu/periph/i2c.h"

#include "emu/periph/rcc.h"

namespace emu::periph {

namespace {

constexpr std::uint32_t CR1 = 0x00, CR2 = 0x04, OAR1 = 0x08, OAR2 = 0x0C, DR = 0x10, SR1 = 0x14, SR2 = 0x18,
                        CCR = 0x1C, TRISE = 0x20;
constexpr std::uint32_t CR1_PE = bit(0), CR1_SMBUS = bit(1), CR1_ENARP = bit(4), CR1_ENPEC = bit(5),
                        CR1_START = bit(8), CR1_STOP = bit(9), CR1_PEC = bit(12), CR1_ALERT = bit(13),
                        CR1_SWRST = bit(15);
constexpr std::uint32_t SR1_SB = bit(0), SR1_ADDR = bit(1), SR1_BTF = bit(2), SR1_TXE = bit(7), SR1_AF = bit(10);
constexpr std::uint32_t SR2_MSL = bit(0), SR2_BUSY = bit(1), SR2_TRA = bit(2);
constexpr std::uint32_t CCR_FS = bit(15), CCR_DUTY = bit(14);

constexpr Register kI2cMap[] = {
    {CR1, "CR1", 0, 0xBFFB},    {CR2, "CR2", 0, 0x1F3F},       {OAR1, "OAR1", 0, 0xC3FF},
    {OAR2, "OAR2", 0, 0xFF},    {DR, "DR", 0, 0xFF},           {SR1, "SR1", 0, 0, 0, 0xDF00},
    {SR2, "SR2", 0, 0},         {CCR, "CCR", 0, 0xCFFF},       {TRISE, "TRISE", 0x2, 0x3F},
};

}  // namespace

I2c::I2c(Machine& machine, std::string name, std::uint32_t base, int bus, const Rcc* rcc, Gate gate)
    : Block(machine, std::move(name), base, 0x400, kI2cMap, rcc, gate), bus_(bus) {}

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
  clear_bits(CR1, CR1_START);
  clear_bits(SR1, SR1_TXE | SR1_BTF);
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
  const bool routed = !routed_ || routed_();
  board::I2cDevice* dev = routed ? machine().i2c_device(bus_, static_cast<std::uint8_t>(byte >> 1)) : nullptr;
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
  const bool ack = device_ != nullptr && device_->write(shift_byte_);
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

void I2c::release(bool notify_device) {
  if (event_) machine().cancel(event_), event_ = 0;
  if (device_ != nullptr && notify_device) device_->stop();
  device_ = nullptr;
  shifting_ = dr_full_ = stop_pending_ = false;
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
  const std::uint32_t freq = value(CR2) & 0x3F;
  if (freq < 2 || freq > 42) refuse("CR2.FREQ must be 2..42 MHz", CR2, value(CR2));
  const std::uint32_t ccr = value(CCR);
  if ((ccr & 0xFFF) < ((ccr & CCR_FS) ? 1u : 4u)) refuse("CCR below the minimum for its mode", CCR, ccr);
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
      if (rose & CR1_START) {
        if (phase_ == Phase::Idle) {
          after(1, Step::Start);
        } else if (!shifting_ && !(after_v & CR1_STOP)) {
          if (device_) device_->stop();
          device_ = nullptr;
          after(1, Step::Start);  // repeated start
        }
      }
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
