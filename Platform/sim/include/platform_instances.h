// Twin backend: peripheral instances are small tags that the models use to
// find their state; the firmware only compares and passes the pointers.
#pragma once
#include <stdint.h>

// Reduces each peripheral to a small tag whose numbers let a model find its state, in place of a
// block of hardware registers. The macros turn the usual names into addresses of elements in a few
// arrays, so two names are equal exactly when they reach the same element. The arrays are only
// declared here, with C linkage so that C and C++ sources can share them.
struct GPIO_TypeDef { uint8_t port; };          // 0 = A ... 8 = I
struct TIM_TypeDef { uint8_t number; };         // TIMn
struct I2C_TypeDef { uint8_t number; };
struct USART_TypeDef { uint8_t number; };
struct ADC_TypeDef { uint8_t number; };
struct DAC_TypeDef { uint8_t number; };
struct SDIO_TypeDef { uint8_t number; };
// The DMA model computes (controller - 1) * 8 + stream, so controller counts from 1 and stream
// from 0.
struct DMA_Stream_TypeDef { uint8_t controller; uint8_t stream; };
struct USB_OTG_GlobalTypeDef { uint8_t number; };  // 0 = FS, 1 = HS

#ifdef __cplusplus
extern "C" {
#endif
// The size has to match the port count in the GPIO model, which rejects a port number of 9 or
// more.
extern GPIO_TypeDef twin_gpio[9];
// One element larger than the highest timer number, so that the index equals the number; element 0
// has no macro. The I2C, USART and ADC arrays follow the same scheme.
extern TIM_TypeDef twin_tim[15];
extern I2C_TypeDef twin_i2c[4];
extern USART_TypeDef twin_usart[7];
extern ADC_TypeDef twin_adc[4];
extern DAC_TypeDef twin_dac[1];
extern SDIO_TypeDef twin_sdio[1];
extern DMA_Stream_TypeDef twin_dma_stream[16];  // DMA1 streams 0-7, then DMA2
extern USB_OTG_GlobalTypeDef twin_usb[2];
#ifdef __cplusplus
}
#endif

#define GPIOA (&twin_gpio[0])
#define GPIOB (&twin_gpio[1])
#define GPIOC (&twin_gpio[2])
#define GPIOD (&twin_gpio[3])
#define GPIOE (&twin_gpio[4])
#define GPIOF (&twin_gpio[5])
#define GPIOG (&twin_gpio[6])
#define GPIOH (&twin_gpio[7])
#define GPIOI (&twin_gpio[8])

#define TIM1 (&twin_tim[1])
#define TIM2 (&twin_tim[2])
#define TIM3 (&twin_tim[3])
#define TIM4 (&twin_tim[4])
#define TIM5 (&twin_tim[5])
#define TIM6 (&twin_tim[6])
#define TIM7 (&twin_tim[7])
#define TIM8 (&twin_tim[8])
#define TIM9 (&twin_tim[9])
#define TIM10 (&twin_tim[10])
#define TIM11 (&twin_tim[11])
#define TIM12 (&twin_tim[12])
#define TIM13 (&twin_tim[13])
#define TIM14 (&twin_tim[14])

#define I2C1 (&twin_i2c[1])
#define I2C2 (&twin_i2c[2])
#define I2C3 (&twin_i2c[3])

#define USART1 (&twin_usart[1])
#define USART2 (&twin_usart[2])
#define USART3 (&twin_usart[3])
// UARTs and USARTs share one array and one numbering.
#define UART4 (&twin_usart[4])
#define UART5 (&twin_usart[5])
#define USART6 (&twin_usart[6])

#define ADC1 (&twin_adc[1])
#define ADC2 (&twin_adc[2])
#define ADC3 (&twin_adc[3])
#define DAC (&twin_dac[0])
// An alias, so both names compare equal.
#define DAC1 DAC
#define SDIO (&twin_sdio[0])

#define DMA1_Stream0 (&twin_dma_stream[0])
#define DMA1_Stream1 (&twin_dma_stream[1])
#define DMA1_Stream2 (&twin_dma_stream[2])
#define DMA1_Stream3 (&twin_dma_stream[3])
#define DMA1_Stream4 (&twin_dma_stream[4])
#define DMA1_Stream5 (&twin_dma_stream[5])
#define DMA1_Stream6 (&twin_dma_stream[6])
#define DMA1_Stream7 (&twin_dma_stream[7])
// Index 8 agrees with the model's formula for controller 2, stream 0: (2 - 1) * 8 + 0.
#define DMA2_Stream0 (&twin_dma_stream[8])
#define DMA2_Stream1 (&twin_dma_stream[9])
#define DMA2_Stream2 (&twin_dma_stream[10])
#define DMA2_Stream3 (&twin_dma_stream[11])
#define DMA2_Stream4 (&twin_dma_stream[12])
#define DMA2_Stream5 (&twin_dma_stream[13])
#define DMA2_Stream6 (&twin_dma_stream[14])
#define DMA2_Stream7 (&twin_dma_stream[15])

#define USB_OTG_FS (&twin_usb[0])
#define USB_OTG_HS (&twin_usb[1])
