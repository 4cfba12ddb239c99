// Every plain digital pin of the board: outputs start low, inputs float,
// the encoder phases and the light sensor interrupt.
#include "gpio.h"

namespace {
constexpr uint16_t kPortCOutputs = GPIO_PIN_0 | GPIO_PIN_1 | GPIO_PIN_2 | GPIO_PIN_3 | GPIO_PIN_4 | GPIO_PIN_5 |
                                   GPIO_PIN_6 | GPIO_PIN_7;
constexpr uint16_t kPortEOutputs = GPIO_PIN_8 | GPIO_PIN_9 | GPIO_PIN_10 | GPIO_PIN_11 | GPIO_PIN_12 |
                                   GPIO_PIN_13 | GPIO_PIN_14 | GPIO_PIN_15;
constexpr uint16_t kMotorPins = MOTOR_FIN_Pin | MOTOR_RIN_Pin;
constexpr uint16_t kLedPins = HMI_LED_4_Pin | HMI_LED_3_Pin | HMI_LED_2_Pin | HMI_LED_1_Pin;
constexpr uint16_t kPortBButtons = HMI_BTN_5_Pin | HMI_BTN_4_Pin | HMI_BTN_3_Pin | HMI_BTN_2_Pin;
constexpr uint16_t kPortDInputs =
    SDIO_NDC_Pin | HMI_BTN_1_Pin | HMI_SW_4_Pin | HMI_SW_3_Pin | HMI_SW_2_Pin | HMI_SW_1_Pin;
constexpr uint32_t kEncoderPriority = 4U;

// The two port D groups must not overlap, or one would undo the other.
static_assert((kLedPins & kPortDInputs) == 0);
static_assert((kMotorPins & ENC_PHASE_A_Pin) == 0);

void configure(GPIO_TypeDef* port, GPIO_InitTypeDef& init, uint32_t pins, uint32_t mode, uint32_t speed) {
  init.Pin = pins;
  init.Mode = mode;
  init.Pull = GPIO_NOPULL;
  init.Speed = speed;
  HAL_GPIO_Init(port, &init);
}

void configure(GPIO_TypeDef* port, GPIO_InitTypeDef& init, uint32_t pins, uint32_t mode) {
  // Speed is left as the previous group had it; inputs ignore it.
  init.Pin = pins;
  init.Mode = mode;
  init.Pull = GPIO_NOPULL;
  HAL_GPIO_Init(port, &init);
}
}  // namespace

extern "C" void MX_GPIO_Init(void) {
  GPIO_InitTypeDef init = {};

  __HAL_RCC_GPIOC_CLK_ENABLE();
  __HAL_RCC_GPIOH_CLK_ENABLE();
  __HAL_RCC_GPIOA_CLK_ENABLE();
  __HAL_RCC_GPIOB_CLK_ENABLE();
  __HAL_RCC_GPIOE_CLK_ENABLE();
  __HAL_RCC_GPIOD_CLK_ENABLE();

  // Levels first, so no output glitches high when its mode switches.
  HAL_GPIO_WritePin(GPIOC, kPortCOutputs, GPIO_PIN_RESET);
  HAL_GPIO_WritePin(MOTOR_FIN_GPIO_Port, kMotorPins, GPIO_PIN_RESET);
  HAL_GPIO_WritePin(GPIOE, kPortEOutputs, GPIO_PIN_RESET);
  HAL_GPIO_WritePin(HMI_LED_4_GPIO_Port, kLedPins, GPIO_PIN_RESET);

  configure(GPIOC, init, kPortCOutputs, GPIO_MODE_OUTPUT_PP, GPIO_SPEED_FREQ_LOW);
  configure(MOTOR_FIN_GPIO_Port, init, kMotorPins, GPIO_MODE_OUTPUT_PP, GPIO_SPEED_FREQ_LOW);
  configure(ENC_PHASE_A_GPIO_Port, init, ENC_PHASE_A_Pin, GPIO_MODE_IT_RISING_FALLING);
  configure(ENC_PHASE_B_GPIO_Port, init, ENC_PHASE_B_Pin, GPIO_MODE_IT_RISING_FALLING);
  configure(GPIOE, init, kPortEOutputs, GPIO_MODE_OUTPUT_PP, GPIO_SPEED_FREQ_LOW);
  configure(HMI_BTN_5_GPIO_Port, init, kPortBButtons, GPIO_MODE_INPUT);
  configure(HMI_BTN_1_GPIO_Port, init, kPortDInputs, GPIO_MODE_INPUT);
  configure(HMI_LED_4_GPIO_Port, init, kLedPins, GPIO_MODE_OUTPUT_PP, GPIO_SPEED_FREQ_LOW);
  configure(LightSensor_Int_GPIO_Port, init, LightSensor_Int_Pin, GPIO_MODE_IT_FALLING);

  // Only now that every pin is settled may the edges interrupt.
  HAL_NVIC_SetPriority(ENC_PHASE_B_EXTI_IRQn, kEncoderPriority, 0);
  HAL_NVIC_EnableIRQ(ENC_PHASE_B_EXTI_IRQn);
  HAL_NVIC_SetPriority(ENC_PHASE_A_EXTI_IRQn, kEncoderPriority, 0);
  HAL_NVIC_EnableIRQ(ENC_PHASE_A_EXTI_IRQn);
}
