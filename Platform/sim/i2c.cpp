// Twin I2C: HAL_I2C_Init / HAL_I2C_Mem_Write over buses that take real
// bit times in virtual time.
#include "twin/i2c.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <utility>
#include <vector>

#include "stm32f4xx_hal.h"
#include "twin/ssd1306.h"

namespace twin::i2c {

namespace {
constexpr int kBusCount = 3;
std::array<Bus, kBusCount + 1>& buses() {
  static std::array<Bus, kBusCount + 1> all{Bus{0}, Bus{1}, Bus{2}, Bus{3}};
  return all;
}
void reset_all() {
  for (Bus& b : buses()) b.reset();
}
}  // namespace

Bus& bus(int number) {
  if (number < 1 || number > kBusCount) {
    char msg[32];  // no std::string: a fault inside a run leaves this frame by longjmp
    std::snprintf(msg, sizeof msg, "no bus I2C%d", number);
    fault(msg);
  }
  static bool wired = false;
  if (!wired) {
    // The board: the display sits on I2C1.
    wired = true;
    on_reset(&reset_all);
    buses()[1].attach(Ssd1306::kAddress, &ssd1306::board_display());
  }
  return buses()[static_cast<std::size_t>(number)];
}

void Bus::attach(std::uint8_t address7, Device* device) {
  detach(address7);
  devices_.emplace_back(address7, device);
}

void Bus::detach(std::uint8_t address7) {
  std::erase_if(devices_, [address7](const auto& d) { return d.first == address7; });
}

Device* Bus::device(std::uint8_t address7) const {
  for (const auto& [address, device] : devices_)
    if (address == address7) return device;
  return nullptr;
}

Time Bus::duration(std::size_t bytes_with_address) const {
  // START and STOP take a bit time each; every byte 8 bits plus acknowledge.
  return config_.bit_time * (2 + 9 * bytes_with_address);
}

bool Bus::write(std::uint8_t address7, const std::uint8_t* bytes, std::size_t count) {
  return write(address7, bytes, count, nullptr, 0);
}

bool Bus::write(std::uint8_t address7, const std::uint8_t* head, std::size_t head_count, const std::uint8_t* data,
                std::size_t count) {
  return transfer(address7, head, head_count, data, count) == Outcome::Ok;
}

Outcome Bus::transfer(std::uint8_t address7, const std::uint8_t* head, std::size_t head_count,
                      const std::uint8_t* data, std::size_t count) {
  const Time bit = config_.bit_time;
  current_.bytes.clear();
  current_.begin = now();
  current_.address = address7;

  // Faults show within a byte: looked at as each byte goes out.
  auto broken = [this]() {
    if (active(Fault::ArbitrationLost) || held()) return Outcome::ArbitrationLost;
    if (active(Fault::BusError)) return Outcome::BusError;
    return Outcome::Ok;
  };
  advance_by(bit);      // START
  advance_by(9 * bit);  // address byte, then the acknowledge slot
  Outcome outcome = broken();
  // Looked up when the address has gone out: a device can come and go
  // while the foreground waits.
  Device* target = outcome == Outcome::Ok && !active(Fault::NoAcknowledge) ? device(address7) : nullptr;
  current_.acknowledged = target != nullptr;
  if (outcome == Outcome::Ok && !target) outcome = Outcome::Nack;
  if (target) {
    target->start();
    for (std::size_t i = 0; i < head_count + count; ++i) {
      const std::uint8_t byte = i < head_count ? head[i] : data[i - head_count];
      advance_by(9 * bit);
      if ((outcome = broken()) != Outcome::Ok) break;
      if (recording_) current_.bytes.push_back(byte);
      if (active(Fault::NoAcknowledge) || !target->write(byte)) {
        outcome = Outcome::Nack;
        break;
      }
    }
  }
  // After a lost arbitration the other master ends the transfer.
  if (outcome != Outcome::ArbitrationLost) advance_by(bit);  // STOP
  if (target) target->stop();

  current_.end = now();
  busy_ += current_.end - current_.begin;
  if (recording_) log_.push_back(current_);
  return outcome;
}

void Bus::inject(Fault fault, Time from, Time until) { faults_.push_back({fault, from, until}); }

bool Bus::active(Fault fault) const {
  const Time t = now();
  for (const Window& w : faults_)
    if (w.fault == fault && w.from <= t && t < w.until) return true;
  return false;
}

bool Bus::held() const {
  const Time t = now();
  for (const Window& w : faults_)
    if (w.fault == Fault::SdaStuckLow && w.from <= t && !w.released) return true;
  return false;
}

void Bus::recover() {
  ++recoveries_;
  advance_by(config_.bit_time * 10);  // nine pulses, then the STOP
  const Time t = now();
  for (Window& w : faults_)
    if (w.fault == Fault::SdaStuckLow && w.until <= t) w.released = true;
}

void Bus::reset() {
  config_ = Config{};
  faults_.clear();
  recoveries_ = 0;
  log_.clear();
  recording_ = false;
  busy_ = 0;
}

}  // namespace twin::i2c

namespace {

twin::i2c::Bus& bus_of(const I2C_HandleTypeDef* hi2c) { return twin::i2c::bus(hi2c->Instance->number); }

// How long a transfer waits for a busy bus before it recovers it, as the
// chip backend does.
constexpr twin::Time kBusyWait = 2 * twin::kMs;

// SCL period from PCLK1 as the controller divides it: standard mode has
// equal high and low times of CCR cycles; fast mode 1+2 or 9+16 parts.
bool bit_time(const I2C_InitTypeDef& init, std::uint32_t pclk1, twin::Time& out) {
  const std::uint32_t speed = init.ClockSpeed;
  if (speed == 0 || speed > 400'000) return false;
  std::uint32_t cycles = 0;
  if (speed <= 100'000) {
    if (pclk1 < 2'000'000) return false;
    cycles = 2 * std::max<std::uint32_t>(4, pclk1 / (2 * speed));
  } else {
    if (pclk1 < 4'000'000) return false;
    const std::uint32_t parts = init.DutyCycle == I2C_DUTYCYCLE_16_9 ? 25 : 3;
    cycles = parts * std::max<std::uint32_t>(1, pclk1 / (parts * speed));
  }
  out = static_cast<twin::Time>(cycles) * twin::kS / pclk1;
  return true;
}

}  // namespace

extern "C" {

__attribute__((weak)) void HAL_I2C_MspInit(I2C_HandleTypeDef* hi2c) { (void)hi2c; }

HAL_StatusTypeDef HAL_I2C_Init(I2C_HandleTypeDef* hi2c) {
  if (hi2c == nullptr || hi2c->Instance == nullptr) return HAL_ERROR;
  if (hi2c->State == HAL_I2C_STATE_RESET) {
    hi2c->Lock = HAL_UNLOCKED;
    HAL_I2C_MspInit(hi2c);
  }
  hi2c->State = HAL_I2C_STATE_BUSY;

  twin::i2c::Config config;
  if (hi2c->Init.AddressingMode != I2C_ADDRESSINGMODE_7BIT ||
      !bit_time(hi2c->Init, twin::clocks().pclk1, config.bit_time)) {
    hi2c->State = HAL_I2C_STATE_ERROR;
    return HAL_ERROR;
  }
  config.initialised = true;
  config.clock_speed = hi2c->Init.ClockSpeed;
  config.duty_cycle = hi2c->Init.DutyCycle;
  config.addressing_mode = hi2c->Init.AddressingMode;
  config.own_address1 = hi2c->Init.OwnAddress1;
  bus_of(hi2c).configure(config);

  hi2c->ErrorCode = HAL_I2C_ERROR_NONE;
  hi2c->State = HAL_I2C_STATE_READY;
  return HAL_OK;
}

HAL_StatusTypeDef HAL_I2C_Mem_Write(I2C_HandleTypeDef* hi2c, uint16_t DevAddress, uint16_t MemAddress,
                                    uint16_t MemAddSize, uint8_t* pData, uint16_t Size, uint32_t Timeout) {
  (void)Timeout;  // model devices never stretch the clock
  if (hi2c == nullptr || hi2c->State != HAL_I2C_STATE_READY) return HAL_BUSY;
  if (pData == nullptr && Size != 0) return HAL_ERROR;
  if (MemAddSize != I2C_MEMADD_SIZE_8BIT && MemAddSize != I2C_MEMADD_SIZE_16BIT) return HAL_ERROR;
  // A handle left READY across a board reset finds its controller off.
  twin::i2c::Bus& bus = bus_of(hi2c);
  if (!bus.config().initialised) return HAL_ERROR;

  // As on the chip: a bus still busy after a short wait is recovered first.
  if (bus.held()) {
    twin::advance_by(kBusyWait);
    bus.recover();
    if (bus.held()) {
      hi2c->ErrorCode = hi2c->ErrorCode | HAL_I2C_ERROR_TIMEOUT;
      return HAL_BUSY;
    }
  }

  hi2c->State = HAL_I2C_STATE_BUSY;
  hi2c->ErrorCode = HAL_I2C_ERROR_NONE;

  const std::uint8_t wide[2] = {static_cast<std::uint8_t>(MemAddress >> 8), static_cast<std::uint8_t>(MemAddress)};
  const bool wide_address = MemAddSize == I2C_MEMADD_SIZE_16BIT;
  const twin::i2c::Outcome outcome = bus.transfer(static_cast<std::uint8_t>(DevAddress >> 1),
                                                  wide_address ? wide : wide + 1, wide_address ? 2 : 1, pData, Size);

  hi2c->State = HAL_I2C_STATE_READY;
  switch (outcome) {
    case twin::i2c::Outcome::Ok: return HAL_OK;
    case twin::i2c::Outcome::Nack: hi2c->ErrorCode = HAL_I2C_ERROR_AF; break;
    case twin::i2c::Outcome::ArbitrationLost: hi2c->ErrorCode = HAL_I2C_ERROR_ARLO; break;
    case twin::i2c::Outcome::BusError: hi2c->ErrorCode = HAL_I2C_ERROR_BERR; break;
  }
  return HAL_ERROR;
}

}  // extern "C"
