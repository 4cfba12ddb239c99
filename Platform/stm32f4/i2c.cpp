// I2C master: bus timing from PCLK1 and blocking memory writes.
//
// The display is written from the control loop with HAL_MAX_DELAY. A missing
// or stuck device must not stall that loop, so every flag wait is capped at
// a few milliseconds whatever the caller asks for, and also by a poll count
// in case the tick does not advance (caller at or above the tick priority).
// A transfer that finds the bus still busy after that wait recovers it
// first: controller reset and, if a device holds SDA low, clock pulses on
// SCL driven by hand.
#include "chip_regs.h"
#include "stm32f4xx_hal.h"

using namespace chip;

namespace {

// One byte at 100 kHz takes 90 us; 2 ms (2 to 3 ticks) leaves room for
// clock stretching. A dead bus then costs a few ms per transfer, not forever.
constexpr uint32_t WAIT_CAP_MS = 2;
constexpr uint32_t BUSY_WAIT_MS = 2;
// Roughly 2-4 ms of polling at 168 MHz when the tick stands still.
constexpr uint32_t WAIT_MAX_POLLS = 50000;
// A device stuck in a read lets go of SDA within nine clocks at most.
constexpr uint32_t RECOVERY_PULSES = 9;
// Pin reads that make up half an SCL period by hand: a GPIO read takes at
// least a few core cycles, so 250 of them last 5 us or more at 168 MHz.
constexpr uint32_t HALF_PERIOD_READS = 250;
constexpr uint32_t ERROR_FLAGS = i2c::SR1_AF | i2c::SR1_ARLO | i2c::SR1_BERR;

enum class Wait : uint8_t { Ok, Nack, ArbitrationLost, BusError, Timeout };

Wait wait_sr1(I2C_TypeDef* i2c, uint32_t flag, uint32_t timeout_ms) {
  const uint32_t ms = timeout_ms < WAIT_CAP_MS ? timeout_ms : WAIT_CAP_MS;
  uint32_t errors = 0;
  const bool ok = wait_until(
      [&] {
        const uint32_t sr1 = i2c->SR1;
        errors = sr1 & ERROR_FLAGS;
        return errors != 0 || (sr1 & flag) != 0;
      },
      ms, WAIT_MAX_POLLS);
  if (errors & i2c::SR1_ARLO) return Wait::ArbitrationLost;
  if (errors & i2c::SR1_BERR) return Wait::BusError;
  if (errors & i2c::SR1_AF) return Wait::Nack;
  return ok ? Wait::Ok : Wait::Timeout;
}

HAL_StatusTypeDef finish(I2C_HandleTypeDef* hi2c, Wait why) {
  I2C_TypeDef* i2c = hi2c->Instance;
  // Release the bus whatever happened, so the next transfer can start. After
  // a lost arbitration the controller is already off the bus: the other
  // master's transfer must not be cut by a STOP from us.
  if (why != Wait::ArbitrationLost) i2c->CR1 = i2c->CR1 | i2c::CR1_STOP;
  switch (why) {
    case Wait::Ok: break;
    case Wait::Nack:
      i2c->SR1 = ~i2c::SR1_AF;  // rc_w0
      hi2c->ErrorCode = hi2c->ErrorCode | HAL_I2C_ERROR_AF;
      break;
    case Wait::ArbitrationLost:
      i2c->SR1 = ~i2c::SR1_ARLO;
      hi2c->ErrorCode = hi2c->ErrorCode | HAL_I2C_ERROR_ARLO;
      break;
    case Wait::BusError:
      i2c->SR1 = ~i2c::SR1_BERR;
      hi2c->ErrorCode = hi2c->ErrorCode | HAL_I2C_ERROR_BERR;
      break;
    case Wait::Timeout: hi2c->ErrorCode = hi2c->ErrorCode | HAL_I2C_ERROR_TIMEOUT; break;
  }
  hi2c->State = HAL_I2C_STATE_READY;
  hi2c->Lock = HAL_UNLOCKED;
  if (why == Wait::Ok) return HAL_OK;
  return why == Wait::Timeout ? HAL_TIMEOUT : HAL_ERROR;
}

// Timing, addressing and enable; the controller is reset first.
bool configure(I2C_HandleTypeDef* hi2c) {
  I2C_TypeDef* i2c = hi2c->Instance;
  i2c->CR1 = i2c->CR1 & ~i2c::CR1_PE;
  // A software reset clears a bus state left over from before.
  i2c->CR1 = i2c->CR1 | i2c::CR1_SWRST;
  i2c->CR1 = i2c->CR1 & ~i2c::CR1_SWRST;

  const uint32_t pclk = HAL_RCC_GetPCLK1Freq();
  const uint32_t speed = hi2c->Init.ClockSpeed;
  const bool standard = speed <= i2c::STANDARD_MODE_MAX_HZ;
  if (speed == 0 || speed > 400000UL || pclk < (standard ? 2000000UL : 4000000UL) || pclk > 50000000UL) {
    return false;
  }
  i2c->CR2 = (i2c->CR2 & ~0x3FUL) | i2c::freq_field(pclk);
  i2c->TRISE = i2c::trise(pclk, speed);
  i2c->CCR = i2c::ccr(pclk, speed, hi2c->Init.DutyCycle);
  uint32_t cr1 = i2c->CR1 & ~(i2c::CR1_ENGC | i2c::CR1_NOSTRETCH);
  if (hi2c->Init.GeneralCallMode == I2C_GENERALCALL_ENABLE) cr1 |= i2c::CR1_ENGC;
  if (hi2c->Init.NoStretchMode == I2C_NOSTRETCH_ENABLE) cr1 |= i2c::CR1_NOSTRETCH;
  i2c->CR1 = cr1;
  i2c->OAR1 = (hi2c->Init.AddressingMode == I2C_ADDRESSINGMODE_10BIT ? i2c::OAR1_ADDMODE : 0) | i2c::OAR1_BIT14 |
              (hi2c->Init.OwnAddress1 & 0x3FF);
  i2c->OAR2 = (hi2c->Init.DualAddressMode == I2C_DUALADDRESS_ENABLE ? i2c::OAR2_ENDUAL : 0) |
              (hi2c->Init.OwnAddress2 & 0xFE);
  i2c->CR1 = i2c->CR1 | i2c::CR1_PE;
  return true;
}

// The controller's SCL and SDA pins, found among the pins that the board
// set-up gave its alternate function (AF4).
struct BusPins {
  GPIO_TypeDef* scl_port;
  uint32_t scl;
  GPIO_TypeDef* sda_port;
  uint32_t sda;
};

bool in_i2c_function(GPIO_TypeDef* port, uint32_t pin) {
  constexpr uint32_t MODE_AF = 2, AF4 = 4;
  return ((port->MODER >> (2 * pin)) & 3) == MODE_AF && ((port->AFR[pin / 8] >> (4 * (pin % 8))) & 0xF) == AF4;
}

bool find_pins(const I2C_TypeDef* i2c, BusPins& out) {
  // The package's choices: I2C1 on PB6/PB7 or PB8/PB9, I2C2 on PB10/PB11,
  // I2C3 on PA8 with PC9.
  const BusPins choices[] = {
      {GPIOB, 6, GPIOB, 7}, {GPIOB, 8, GPIOB, 9}, {GPIOB, 10, GPIOB, 11}, {GPIOA, 8, GPIOC, 9}};
  const I2C_TypeDef* owner[] = {I2C1, I2C1, I2C2, I2C3};
  for (uint32_t i = 0; i < sizeof choices / sizeof choices[0]; ++i) {
    if (owner[i] == i2c && in_i2c_function(choices[i].scl_port, choices[i].scl) &&
        in_i2c_function(choices[i].sda_port, choices[i].sda)) {
      out = choices[i];
      return true;
    }
  }
  return false;
}

void set_mode(GPIO_TypeDef* port, uint32_t pin, uint32_t mode) {
  port->MODER = (port->MODER & ~(3UL << (2 * pin))) | (mode << (2 * pin));
}
void drive(GPIO_TypeDef* port, uint32_t pin, bool high) { port->BSRR = high ? bit(pin) : bit(pin + 16); }
bool level(GPIO_TypeDef* port, uint32_t pin) { return (port->IDR & bit(pin)) != 0; }
void half_period(GPIO_TypeDef* port) {
  for (uint32_t n = 0; n < HALF_PERIOD_READS; ++n) read_back(port->IDR);
}

// Clocks a device that holds SDA low out of its byte, then puts a STOP on
// the bus, with both pins as plain open-drain outputs for the time.
void clock_out_stuck_device(const BusPins& p) {
  constexpr uint32_t MODE_OUTPUT = 1, MODE_AF = 2;
  drive(p.scl_port, p.scl, true);
  drive(p.sda_port, p.sda, true);
  set_mode(p.scl_port, p.scl, MODE_OUTPUT);
  set_mode(p.sda_port, p.sda, MODE_OUTPUT);
  half_period(p.scl_port);
  for (uint32_t n = 0; n < RECOVERY_PULSES && !level(p.sda_port, p.sda); ++n) {
    drive(p.scl_port, p.scl, false);
    half_period(p.scl_port);
    drive(p.scl_port, p.scl, true);
    half_period(p.scl_port);
  }
  // STOP: SDA rises while SCL is high.
  drive(p.scl_port, p.scl, false);
  half_period(p.scl_port);
  drive(p.sda_port, p.sda, false);
  half_period(p.scl_port);
  drive(p.scl_port, p.scl, true);
  half_period(p.scl_port);
  drive(p.sda_port, p.sda, true);
  half_period(p.scl_port);
  set_mode(p.scl_port, p.scl, MODE_AF);
  set_mode(p.sda_port, p.sda, MODE_AF);
}

bool bus_free(I2C_TypeDef* i2c, uint32_t timeout_ms) {
  const uint32_t ms = timeout_ms < BUSY_WAIT_MS ? timeout_ms : BUSY_WAIT_MS;
  return wait_until([&] { return (i2c->SR2 & i2c::SR2_BUSY) == 0; }, ms, WAIT_MAX_POLLS);
}

// A bus left busy (a device holding SDA low after an interrupted transfer,
// or the controller stuck on a glitch) frees only by force.
void recover(I2C_HandleTypeDef* hi2c) {
  I2C_TypeDef* i2c = hi2c->Instance;
  i2c->CR1 = i2c->CR1 & ~i2c::CR1_PE;
  BusPins pins;
  if (find_pins(i2c, pins) && !level(pins.sda_port, pins.sda)) clock_out_stuck_device(pins);
  (void)configure(hi2c);  // the figures were accepted before, by HAL_I2C_Init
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
  if (!configure(hi2c)) {
    hi2c->State = HAL_I2C_STATE_ERROR;
    return HAL_ERROR;
  }
  hi2c->ErrorCode = HAL_I2C_ERROR_NONE;
  hi2c->State = HAL_I2C_STATE_READY;
  return HAL_OK;
}

HAL_StatusTypeDef HAL_I2C_Mem_Write(I2C_HandleTypeDef* hi2c, uint16_t DevAddress, uint16_t MemAddress,
                                    uint16_t MemAddSize, uint8_t* pData, uint16_t Size, uint32_t Timeout) {
  if (hi2c == nullptr || (pData == nullptr && Size != 0)) return HAL_ERROR;
  if (hi2c->State != HAL_I2C_STATE_READY) return HAL_BUSY;
  I2C_TypeDef* i2c = hi2c->Instance;

  if (hi2c->Lock == HAL_LOCKED) return HAL_BUSY;
  if (!bus_free(i2c, Timeout)) {
    recover(hi2c);
    if (!bus_free(i2c, Timeout)) {
      hi2c->ErrorCode = hi2c->ErrorCode | HAL_I2C_ERROR_TIMEOUT;
      return HAL_BUSY;
    }
  }
  hi2c->Lock = HAL_LOCKED;
  if ((i2c->CR1 & i2c::CR1_PE) == 0) i2c->CR1 = i2c->CR1 | i2c::CR1_PE;
  i2c->CR1 = i2c->CR1 & ~i2c::CR1_POS;
  hi2c->State = HAL_I2C_STATE_BUSY;
  hi2c->ErrorCode = HAL_I2C_ERROR_NONE;

  i2c->CR1 = i2c->CR1 | i2c::CR1_START;
  Wait w = wait_sr1(i2c, i2c::SR1_SB, Timeout);
  if (w != Wait::Ok) return finish(hi2c, w);
  i2c->DR = static_cast<uint8_t>(DevAddress & ~1U);
  if ((w = wait_sr1(i2c, i2c::SR1_ADDR, Timeout)) != Wait::Ok) return finish(hi2c, w);
  // Reading SR1 then SR2 clears ADDR.
  read_back(i2c->SR1);
  read_back(i2c->SR2);

  auto send = [&](uint8_t byte) {
    const Wait r = wait_sr1(i2c, i2c::SR1_TXE, Timeout);
    if (r == Wait::Ok) i2c->DR = byte;
    return r;
  };
  if (MemAddSize == I2C_MEMADD_SIZE_16BIT && (w = send(static_cast<uint8_t>(MemAddress >> 8))) != Wait::Ok) {
    return finish(hi2c, w);
  }
  if ((w = send(static_cast<uint8_t>(MemAddress & 0xFF))) != Wait::Ok) return finish(hi2c, w);
  for (uint16_t i = 0; i < Size; ++i) {
    if ((w = send(pData[i])) != Wait::Ok) return finish(hi2c, w);
  }
  // Last byte fully shifted out before STOP.
  w = wait_sr1(i2c, i2c::SR1_BTF, Timeout);
  return finish(hi2c, w);
}

}  // extern "C"
