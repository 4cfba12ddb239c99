// I2C master: bus timing from PCLK1 and blocking memory writes.
//
// The display is written from the control loop with HAL_MAX_DELAY. A missing
// or stuck device must not stall that loop, so every flag wait is capped at
// a few milliseconds whatever the caller asks for, and also by a poll count
// in case the tick does not advance (caller at or above the tick priority).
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

enum class Wait : uint8_t { Ok, Nack, Timeout };

Wait wait_sr1(I2C_TypeDef* i2c, uint32_t flag, uint32_t timeout_ms) {
  const uint32_t ms = timeout_ms < WAIT_CAP_MS ? timeout_ms : WAIT_CAP_MS;
  bool nack = false;
  const bool ok = wait_until(
      [&] {
        const uint32_t sr1 = i2c->SR1;
        if (sr1 & i2c::SR1_AF) {
          nack = true;
          return true;
        }
        return (sr1 & flag) != 0;
      },
      ms, WAIT_MAX_POLLS);
  if (nack) return Wait::Nack;
  return ok ? Wait::Ok : Wait::Timeout;
}

HAL_StatusTypeDef finish(I2C_HandleTypeDef* hi2c, Wait why) {
  I2C_TypeDef* i2c = hi2c->Instance;
  // Release the bus whatever happened, so the next transfer can start.
  i2c->CR1 = i2c->CR1 | i2c::CR1_STOP;
  if (why == Wait::Nack) {
    i2c->SR1 = ~i2c::SR1_AF;  // rc_w0
    hi2c->ErrorCode = hi2c->ErrorCode | HAL_I2C_ERROR_AF;
  } else if (why == Wait::Timeout) {
    hi2c->ErrorCode = hi2c->ErrorCode | HAL_I2C_ERROR_TIMEOUT;
  }
  hi2c->State = HAL_I2C_STATE_READY;
  hi2c->Lock = HAL_UNLOCKED;
  if (why == Wait::Ok) return HAL_OK;
  return why == Wait::Timeout ? HAL_TIMEOUT : HAL_ERROR;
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
  I2C_TypeDef* i2c = hi2c->Instance;
  i2c->CR1 = i2c->CR1 & ~i2c::CR1_PE;
  // A software reset clears a bus state left over from before the reset.
  i2c->CR1 = i2c->CR1 | i2c::CR1_SWRST;
  i2c->CR1 = i2c->CR1 & ~i2c::CR1_SWRST;

  const uint32_t pclk = HAL_RCC_GetPCLK1Freq();
  const uint32_t speed = hi2c->Init.ClockSpeed;
  const bool standard = speed <= i2c::STANDARD_MODE_MAX_HZ;
  if (speed == 0 || speed > 400000UL || pclk < (standard ? 2000000UL : 4000000UL) || pclk > 50000000UL) {
    hi2c->State = HAL_I2C_STATE_ERROR;
    return HAL_ERROR;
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
  hi2c->ErrorCode = HAL_I2C_ERROR_NONE;
  hi2c->State = HAL_I2C_STATE_READY;
  return HAL_OK;
}

HAL_StatusTypeDef HAL_I2C_Mem_Write(I2C_HandleTypeDef* hi2c, uint16_t DevAddress, uint16_t MemAddress,
                                    uint16_t MemAddSize, uint8_t* pData, uint16_t Size, uint32_t Timeout) {
  if (hi2c == nullptr || (pData == nullptr && Size != 0)) return HAL_ERROR;
  if (hi2c->State != HAL_I2C_STATE_READY) return HAL_BUSY;
  I2C_TypeDef* i2c = hi2c->Instance;

  const uint32_t busy_ms = Timeout < BUSY_WAIT_MS ? Timeout : BUSY_WAIT_MS;
  if (!wait_until([&] { return (i2c->SR2 & i2c::SR2_BUSY) == 0; }, busy_ms, WAIT_MAX_POLLS)) {
    hi2c->ErrorCode = hi2c->ErrorCode | HAL_I2C_ERROR_TIMEOUT;
    return HAL_BUSY;
  }
  if (hi2c->Lock == HAL_LOCKED) return HAL_BUSY;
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
