// Instance tags: the pointer is the identity, the number tells the model
// which peripheral it is.
#include "stm32f4xx.h"

extern "C" {
GPIO_TypeDef twin_gpio[9] = {{0}, {1}, {2}, {3}, {4}, {5}, {6}, {7}, {8}};
TIM_TypeDef twin_tim[15] = {{0}, {1}, {2}, {3}, {4}, {5}, {6}, {7}, {8}, {9}, {10}, {11}, {12}, {13}, {14}};
I2C_TypeDef twin_i2c[4] = {{0}, {1}, {2}, {3}};
USART_TypeDef twin_usart[7] = {{0}, {1}, {2}, {3}, {4}, {5}, {6}};
ADC_TypeDef twin_adc[4] = {{0}, {1}, {2}, {3}};
DAC_TypeDef twin_dac[1] = {{1}};
SDIO_TypeDef twin_sdio[1] = {{1}};
DMA_Stream_TypeDef twin_dma_stream[16] = {{1, 0}, {1, 1}, {1, 2}, {1, 3}, {1, 4}, {1, 5}, {1, 6}, {1, 7},
                                          {2, 0}, {2, 1}, {2, 2}, {2, 3}, {2, 4}, {2, 5}, {2, 6}, {2, 7}};
USB_OTG_GlobalTypeDef twin_usb[2] = {{0}, {1}};
}
