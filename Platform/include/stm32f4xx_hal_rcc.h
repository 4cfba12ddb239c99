/*
 * Describes the clock tree and the peripheral clock gates. Oscillators and PLL are configured
 * first, then HAL_RCC_ClockConfig picks the system clock source and bus dividers, because a source
 * must be running before it can be selected. The frequency getters serve code that derives its own
 * rates from a bus clock. Gates are independent of this: each enable macro passes a packed bus and
 * bit number to one function.
 */
#pragma once
#include "stm32f4xx_hal_def.h"

#ifdef __cplusplus
extern "C" {
#endif

// Constants carry their plain meaning (a divider is its value); the chip
// backend turns them into register fields.
#define RCC_OSCILLATORTYPE_NONE 0x0U
// One bit per oscillator, so a single call can cover several: HSE with LSI is 0x9.
#define RCC_OSCILLATORTYPE_HSE 0x1U
#define RCC_OSCILLATORTYPE_HSI 0x2U
#define RCC_OSCILLATORTYPE_LSE 0x4U
#define RCC_OSCILLATORTYPE_LSI 0x8U

#define RCC_HSE_OFF 0x0U
#define RCC_HSE_ON 0x1U
// An external clock signal drives the input pin, and the crystal oscillator is not used.
#define RCC_HSE_BYPASS 0x2U
#define RCC_HSI_OFF 0x0U
#define RCC_HSI_ON 0x1U
#define RCC_LSE_OFF 0x0U
#define RCC_LSE_ON 0x1U
#define RCC_LSI_OFF 0x0U
#define RCC_LSI_ON 0x1U
#define RCC_HSICALIBRATION_DEFAULT 0x10U

// NONE leaves the PLL as it is, while OFF stops it; a zeroed PLL member therefore requests no
// change.
#define RCC_PLL_NONE 0x0U
#define RCC_PLL_OFF 0x1U
#define RCC_PLL_ON 0x2U
#define RCC_PLLSOURCE_HSI 0x0U
#define RCC_PLLSOURCE_HSE 0x1U
#define RCC_PLLP_DIV2 2U
#define RCC_PLLP_DIV4 4U
#define RCC_PLLP_DIV6 6U
#define RCC_PLLP_DIV8 8U

// Mask bits for ClockType, telling which clocks the call is to configure; all four together are
// 0xF.
#define RCC_CLOCKTYPE_SYSCLK 0x1U
#define RCC_CLOCKTYPE_HCLK 0x2U
#define RCC_CLOCKTYPE_PCLK1 0x4U
#define RCC_CLOCKTYPE_PCLK2 0x8U

#define RCC_SYSCLKSOURCE_HSI 0x0U
#define RCC_SYSCLKSOURCE_HSE 0x1U
#define RCC_SYSCLKSOURCE_PLLCLK 0x2U

#define RCC_SYSCLK_DIV1 1U
#define RCC_SYSCLK_DIV2 2U
#define RCC_SYSCLK_DIV4 4U
#define RCC_SYSCLK_DIV8 8U
#define RCC_SYSCLK_DIV16 16U
// The step from 16 to 64 is intended, as the AHB prescaler has no division by 32.
#define RCC_SYSCLK_DIV64 64U
#define RCC_SYSCLK_DIV128 128U
#define RCC_SYSCLK_DIV256 256U
#define RCC_SYSCLK_DIV512 512U
#define RCC_HCLK_DIV1 1U
#define RCC_HCLK_DIV2 2U
#define RCC_HCLK_DIV4 4U
#define RCC_HCLK_DIV8 8U
#define RCC_HCLK_DIV16 16U

typedef struct {
  uint32_t PLLState;
  uint32_t PLLSource;
  // The source is divided by PLLM, multiplied by PLLN, then divided by PLLP for the system clock
  // and by PLLQ for USB and SDIO. For example 8 MHz with M 8, N 336, P 4 and Q 7 gives a 336 MHz
  // VCO, 84 MHz and 48 MHz.
  uint32_t PLLM;
  uint32_t PLLN;
  uint32_t PLLP;
  uint32_t PLLQ;
} RCC_PLLInitTypeDef;

typedef struct {
  uint32_t OscillatorType;
  uint32_t HSEState;
  uint32_t LSEState;
  uint32_t HSIState;
  uint32_t HSICalibrationValue;
  uint32_t LSIState;
  RCC_PLLInitTypeDef PLL;
} RCC_OscInitTypeDef;

typedef struct {
  uint32_t ClockType;
  uint32_t SYSCLKSource;
  uint32_t AHBCLKDivider;
  uint32_t APB1CLKDivider;
  uint32_t APB2CLKDivider;
} RCC_ClkInitTypeDef;

HAL_StatusTypeDef HAL_RCC_OscConfig(RCC_OscInitTypeDef* RCC_OscInitStruct);
// FLatency must suit the new HCLK and the supply voltage; with too few wait states the core can
// read wrong data from flash.
HAL_StatusTypeDef HAL_RCC_ClockConfig(RCC_ClkInitTypeDef* RCC_ClkInitStruct, uint32_t FLatency);
uint32_t HAL_RCC_GetSysClockFreq(void);
uint32_t HAL_RCC_GetHCLKFreq(void);
// Timers on APB1 normally run at twice this rate when the APB1 divider is not 1: with HCLK at 84
// MHz and divider 2, PCLK1 is 42 MHz but TIM2 counts from 84 MHz.
uint32_t HAL_RCC_GetPCLK1Freq(void);
uint32_t HAL_RCC_GetPCLK2Freq(void);

// Peripheral clock gates: id = bus * 32 + bit, where bus 0 is AHB1ENR,
// 1 AHB2ENR, 2 APB1ENR, 3 APB2ENR (bit positions of the reference manual).
#define RCC_GATE(bus, bit) ((uint32_t)(bus) * 32U + (uint32_t)(bit))
#define RCC_GATE_GPIOA RCC_GATE(0, 0)
#define RCC_GATE_GPIOB RCC_GATE(0, 1)
#define RCC_GATE_GPIOC RCC_GATE(0, 2)
#define RCC_GATE_GPIOD RCC_GATE(0, 3)
#define RCC_GATE_GPIOE RCC_GATE(0, 4)
#define RCC_GATE_GPIOH RCC_GATE(0, 7)
#define RCC_GATE_DMA2 RCC_GATE(0, 22)
#define RCC_GATE_OTGFS RCC_GATE(1, 7)
#define RCC_GATE_TIM2 RCC_GATE(2, 0)
#define RCC_GATE_TIM3 RCC_GATE(2, 1)
#define RCC_GATE_USART2 RCC_GATE(2, 17)
#define RCC_GATE_I2C1 RCC_GATE(2, 21)
#define RCC_GATE_I2C2 RCC_GATE(2, 22)
// Worked through: 2 * 32 + 28 = 92. Dividing by 32 gives back bus 2, with bit 28 as the remainder.
#define RCC_GATE_PWR RCC_GATE(2, 28)
#define RCC_GATE_DAC RCC_GATE(2, 29)
#define RCC_GATE_ADC1 RCC_GATE(3, 8)
#define RCC_GATE_SDIO RCC_GATE(3, 11)
#define RCC_GATE_SYSCFG RCC_GATE(3, 14)
#define RCC_GATE_TIM10 RCC_GATE(3, 17)

// Sets or clears one gate, then reads the enable register back once.
void Platform_RCC_ClockEnable(uint32_t gate);
void Platform_RCC_ClockDisable(uint32_t gate);
uint32_t Platform_RCC_IsClockEnabled(uint32_t gate);

// Open the gate before the first register access, since an unclocked peripheral does not take
// writes.
#define __HAL_RCC_GPIOA_CLK_ENABLE() Platform_RCC_ClockEnable(RCC_GATE_GPIOA)
#define __HAL_RCC_GPIOB_CLK_ENABLE() Platform_RCC_ClockEnable(RCC_GATE_GPIOB)
#define __HAL_RCC_GPIOC_CLK_ENABLE() Platform_RCC_ClockEnable(RCC_GATE_GPIOC)
#define __HAL_RCC_GPIOD_CLK_ENABLE() Platform_RCC_ClockEnable(RCC_GATE_GPIOD)
#define __HAL_RCC_GPIOE_CLK_ENABLE() Platform_RCC_ClockEnable(RCC_GATE_GPIOE)
#define __HAL_RCC_GPIOH_CLK_ENABLE() Platform_RCC_ClockEnable(RCC_GATE_GPIOH)
#define __HAL_RCC_DMA2_CLK_ENABLE() Platform_RCC_ClockEnable(RCC_GATE_DMA2)
#define __HAL_RCC_TIM2_CLK_ENABLE() Platform_RCC_ClockEnable(RCC_GATE_TIM2)
#define __HAL_RCC_TIM3_CLK_ENABLE() Platform_RCC_ClockEnable(RCC_GATE_TIM3)
#define __HAL_RCC_TIM10_CLK_ENABLE() Platform_RCC_ClockEnable(RCC_GATE_TIM10)
#define __HAL_RCC_USART2_CLK_ENABLE() Platform_RCC_ClockEnable(RCC_GATE_USART2)
#define __HAL_RCC_I2C1_CLK_ENABLE() Platform_RCC_ClockEnable(RCC_GATE_I2C1)
#define __HAL_RCC_I2C2_CLK_ENABLE() Platform_RCC_ClockEnable(RCC_GATE_I2C2)
#define __HAL_RCC_PWR_CLK_ENABLE() Platform_RCC_ClockEnable(RCC_GATE_PWR)
#define __HAL_RCC_DAC_CLK_ENABLE() Platform_RCC_ClockEnable(RCC_GATE_DAC)
#define __HAL_RCC_ADC1_CLK_ENABLE() Platform_RCC_ClockEnable(RCC_GATE_ADC1)
#define __HAL_RCC_SDIO_CLK_ENABLE() Platform_RCC_ClockEnable(RCC_GATE_SDIO)
#define __HAL_RCC_SYSCFG_CLK_ENABLE() Platform_RCC_ClockEnable(RCC_GATE_SYSCFG)
// The USB core needs SYSCFG as well; disabling leaves SYSCFG on.
#define __HAL_RCC_USB_OTG_FS_CLK_ENABLE()          \
  do {                                             \
    Platform_RCC_ClockEnable(RCC_GATE_OTGFS);      \
    Platform_RCC_ClockEnable(RCC_GATE_SYSCFG);     \
  } while (0)
// SYSCFG also holds the port selection of the external interrupt lines, so other users may still
// depend on its clock.
#define __HAL_RCC_USB_OTG_FS_CLK_DISABLE() Platform_RCC_ClockDisable(RCC_GATE_OTGFS)

#ifdef __cplusplus
}
#endif
