// Board pin map and the program-wide declarations every module shares.
#pragma once
#include "stm32f4xx_hal.h"

#ifdef __cplusplus
extern "C" {
#endif

// Set-up code comes here when a HAL call returns anything but HAL_OK. MX_ADC1_Init has no return
// after the call, so coming back would let it carry on half configured.
void Error_Handler(void);
// The 168 MHz clock tree, the same in every program (Core/Src/system_clock).
void SystemClock_Config(void);
// Not a callback of the HAL itself, so it runs only where project code calls it.
void HAL_TIM_MspPostInit(TIM_HandleTypeDef* htim);

#define TEMP_SEN_Pin GPIO_PIN_1
#define TEMP_SEN_GPIO_Port GPIOA
#define MOTOR_VREF_Pin GPIO_PIN_4
#define MOTOR_VREF_GPIO_Port GPIOA
// motor.h repeats the FIN and RIN pins as constants of its own, and a static_assert there stops
// the build if the two differ.
#define MOTOR_FIN_Pin GPIO_PIN_5
#define MOTOR_FIN_GPIO_Port GPIOA
#define MOTOR_RIN_Pin GPIO_PIN_6
#define MOTOR_RIN_GPIO_Port GPIOA
#define ENC_PHASE_A_Pin GPIO_PIN_7
#define ENC_PHASE_A_GPIO_Port GPIOA
#define ENC_PHASE_A_EXTI_IRQn EXTI9_5_IRQn
#define HMI_POT_Pin GPIO_PIN_0
#define HMI_POT_GPIO_Port GPIOB
// HAL_ADC_MspInit sets this pin up through the HMI_POT port, so both must stay on one port.
#define ADC_POWER_SUP_Pin GPIO_PIN_1
#define ADC_POWER_SUP_GPIO_Port GPIOB
#define ENC_PHASE_B_Pin GPIO_PIN_2
#define ENC_PHASE_B_GPIO_Port GPIOB
#define ENC_PHASE_B_EXTI_IRQn EXTI2_IRQn
#define LightSensor_Int_Pin GPIO_PIN_8
#define LightSensor_Int_GPIO_Port GPIOB
// Pins 5 to 9 share one vector, so this line and encoder phase A on pin 7 also share one priority
// and one enable.
#define LightSensor_Int_EXTI_IRQn EXTI9_5_IRQn
#define HMI_BTN_5_Pin GPIO_PIN_12
#define HMI_BTN_5_GPIO_Port GPIOB
#define HMI_BTN_4_Pin GPIO_PIN_13
#define HMI_BTN_4_GPIO_Port GPIOB
#define HMI_BTN_3_Pin GPIO_PIN_14
#define HMI_BTN_3_GPIO_Port GPIOB
#define HMI_BTN_2_Pin GPIO_PIN_15
#define HMI_BTN_2_GPIO_Port GPIOB
#define SDIO_NDC_Pin GPIO_PIN_1
#define SDIO_NDC_GPIO_Port GPIOD
#define HMI_LED_4_Pin GPIO_PIN_4
#define HMI_LED_4_GPIO_Port GPIOD
#define HMI_LED_3_Pin GPIO_PIN_5
#define HMI_LED_3_GPIO_Port GPIOD
#define HMI_LED_2_Pin GPIO_PIN_6
#define HMI_LED_2_GPIO_Port GPIOD
#define HMI_LED_1_Pin GPIO_PIN_7
#define HMI_LED_1_GPIO_Port GPIOD
#define HMI_BTN_1_Pin GPIO_PIN_8
#define HMI_BTN_1_GPIO_Port GPIOD
#define HMI_SW_4_Pin GPIO_PIN_9
#define HMI_SW_4_GPIO_Port GPIOD
#define HMI_SW_3_Pin GPIO_PIN_10
#define HMI_SW_3_GPIO_Port GPIOD
#define HMI_SW_2_Pin GPIO_PIN_11
#define HMI_SW_2_GPIO_Port GPIOD
#define HMI_SW_1_Pin GPIO_PIN_12
#define HMI_SW_1_GPIO_Port GPIOD

#ifdef __cplusplus
}
#endif
