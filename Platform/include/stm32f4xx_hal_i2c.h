/*
 * Declares I2C set-up and a blocking register write. The caller fills Instance and Init, runs
 * HAL_I2C_Init and then writes; State and ErrorCode in the handle carry the outcome between calls.
 */
#pragma once
#include "stm32f4xx_hal_def.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
  HAL_I2C_STATE_RESET = 0x00U,
  HAL_I2C_STATE_READY = 0x20U,
  HAL_I2C_STATE_BUSY = 0x24U,
  HAL_I2C_STATE_ERROR = 0xE0U
} HAL_I2C_StateTypeDef;

// Each failure has its own bit, so codes can be combined: 0x6 is lost arbitration together with a
// missing acknowledge.
#define HAL_I2C_ERROR_NONE 0x0U
#define HAL_I2C_ERROR_BERR 0x1U
#define HAL_I2C_ERROR_ARLO 0x2U
#define HAL_I2C_ERROR_AF 0x4U  // no acknowledge
#define HAL_I2C_ERROR_TIMEOUT 0x20U

typedef struct {
  uint32_t ClockSpeed;
  uint32_t DutyCycle;
  uint32_t OwnAddress1;
  uint32_t AddressingMode;
  uint32_t DualAddressMode;
  uint32_t OwnAddress2;
  uint32_t GeneralCallMode;
  uint32_t NoStretchMode;
} I2C_InitTypeDef;

typedef struct {
  I2C_TypeDef* Instance;
  I2C_InitTypeDef Init;
  HAL_LockTypeDef Lock;
  volatile HAL_I2C_StateTypeDef State;
  volatile uint32_t ErrorCode;
} I2C_HandleTypeDef;

#define I2C_DUTYCYCLE_2 0x0U
#define I2C_DUTYCYCLE_16_9 0x1U
// Numbering starts at 1, so a zeroed Init names neither addressing mode.
#define I2C_ADDRESSINGMODE_7BIT 0x1U
#define I2C_ADDRESSINGMODE_10BIT 0x2U
#define I2C_DUALADDRESS_DISABLE 0x0U
#define I2C_DUALADDRESS_ENABLE 0x1U
#define I2C_GENERALCALL_DISABLE 0x0U
#define I2C_GENERALCALL_ENABLE 0x1U
#define I2C_NOSTRETCH_DISABLE 0x0U
#define I2C_NOSTRETCH_ENABLE 0x1U
// The value is the length of the memory address in bytes, not bits.
#define I2C_MEMADD_SIZE_8BIT 0x1U
#define I2C_MEMADD_SIZE_16BIT 0x2U

HAL_StatusTypeDef HAL_I2C_Init(I2C_HandleTypeDef* hi2c);
// Blocking master write: START, DevAddress (8-bit form, write), MemAddress
// (MemAddSize bytes), Size data bytes, STOP.
HAL_StatusTypeDef HAL_I2C_Mem_Write(I2C_HandleTypeDef* hi2c, uint16_t DevAddress, uint16_t MemAddress,
                                    uint16_t MemAddSize, uint8_t* pData, uint16_t Size, uint32_t Timeout);
void HAL_I2C_MspInit(I2C_HandleTypeDef* hi2c);  // board code

#ifdef __cplusplus
}
#endif
