// The two I2C buses: I2C1 carries the display, I2C2 is set up and idle.
#include "i2c.h"

I2C_HandleTypeDef hi2c1;
I2C_HandleTypeDef hi2c2;

namespace {
// Standard-mode speed; the duty-cycle setting below shapes the clock only in fast mode, above 100
// kHz.
constexpr uint32_t kBusSpeed_Hz = 100000U;

// Instance has to be set before HAL_I2C_Init, which calls HAL_I2C_MspInit back to choose pins and
// clock by that field.
void init_bus(I2C_HandleTypeDef& bus, I2C_TypeDef* instance) {
  bus.Instance = instance;
  bus.Init.ClockSpeed = kBusSpeed_Hz;
  bus.Init.DutyCycle = I2C_DUTYCYCLE_2;
  bus.Init.OwnAddress1 = 0;
  bus.Init.AddressingMode = I2C_ADDRESSINGMODE_7BIT;
  bus.Init.DualAddressMode = I2C_DUALADDRESS_DISABLE;
  bus.Init.OwnAddress2 = 0;
  bus.Init.GeneralCallMode = I2C_GENERALCALL_DISABLE;
  bus.Init.NoStretchMode = I2C_NOSTRETCH_DISABLE;
  if (HAL_I2C_Init(&bus) != HAL_OK) {
    Error_Handler();
  }
}

void claim_pins(uint32_t pins, uint32_t alternate) {
  GPIO_InitTypeDef init = {};
  // Register writes to a port without its clock are lost, so this comes before HAL_GPIO_Init.
  __HAL_RCC_GPIOB_CLK_ENABLE();
  init.Pin = pins;
  // Devices on an I2C line only pull it low and the pull-up restores high; a push-pull output
  // would fight a device holding the line.
  init.Mode = GPIO_MODE_AF_OD;
  init.Pull = GPIO_PULLUP;
  init.Speed = GPIO_SPEED_FREQ_VERY_HIGH;
  init.Alternate = alternate;
  HAL_GPIO_Init(GPIOB, &init);
}
}  // namespace

extern "C" void MX_I2C1_Init(void) { init_bus(hi2c1, I2C1); }

extern "C" void MX_I2C2_Init(void) { init_bus(hi2c2, I2C2); }

extern "C" void HAL_I2C_MspInit(I2C_HandleTypeDef* hi2c) {
  // Pins first, then the controller clock.
  if (hi2c->Instance == I2C1) {
    claim_pins(GPIO_PIN_6 | GPIO_PIN_7, GPIO_AF4_I2C1);  // SCL, SDA
    __HAL_RCC_I2C1_CLK_ENABLE();
  } else if (hi2c->Instance == I2C2) {
    claim_pins(GPIO_PIN_10 | GPIO_PIN_11, GPIO_AF4_I2C2);  // SCL, SDA
    __HAL_RCC_I2C2_CLK_ENABLE();
  }
}
