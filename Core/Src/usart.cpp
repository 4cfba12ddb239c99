// USART2 on PA2/PA3: 115200 8N1, set up and idle.
#include "usart.h"

UART_HandleTypeDef huart2;

extern "C" void MX_USART2_UART_Init(void) {
  huart2.Instance = USART2;
  huart2.Init.BaudRate = 115200;
  huart2.Init.WordLength = UART_WORDLENGTH_8B;
  huart2.Init.StopBits = UART_STOPBITS_1;
  huart2.Init.Parity = UART_PARITY_NONE;
  huart2.Init.Mode = UART_MODE_TX_RX;
  huart2.Init.HwFlowCtl = UART_HWCONTROL_NONE;
  // At 42 MHz PCLK1 the divider is 42000000 / (16 * 115200), about 22.79; kept in sixteenths it
  // becomes 22.8125, or about 115068 baud, 0.1 % low.
  huart2.Init.OverSampling = UART_OVERSAMPLING_16;
  if (HAL_UART_Init(&huart2) != HAL_OK) {
    Error_Handler();
  }
}

extern "C" void HAL_UART_MspInit(UART_HandleTypeDef* huart) {
  // HAL_UART_Init calls this one hook for whichever UART is being set up, so other instances leave
  // with nothing changed.
  if (huart->Instance != USART2) {
    return;
  }
  GPIO_InitTypeDef init = {};
  __HAL_RCC_USART2_CLK_ENABLE();
  __HAL_RCC_GPIOA_CLK_ENABLE();
  init.Pin = GPIO_PIN_2 | GPIO_PIN_3;  // TX, RX
  init.Mode = GPIO_MODE_AF_PP;
  init.Pull = GPIO_NOPULL;
  init.Speed = GPIO_SPEED_FREQ_VERY_HIGH;
  init.Alternate = GPIO_AF7_USART2;
  HAL_GPIO_Init(GPIOA, &init);
}
