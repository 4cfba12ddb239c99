// Serial port set-up: frame format, direction, flow control, baud rate.
#include "chip_regs.h"
#include "stm32f4xx_hal.h"

using namespace chip;

extern "C" {

__attribute__((weak)) void HAL_UART_MspInit(UART_HandleTypeDef* huart) { (void)huart; }

HAL_StatusTypeDef HAL_UART_Init(UART_HandleTypeDef* huart) {
  if (huart == nullptr || huart->Instance == nullptr) return HAL_ERROR;
  const UART_InitTypeDef& in = huart->Init;
  if (in.BaudRate == 0 || (in.OverSampling != UART_OVERSAMPLING_16 && in.OverSampling != UART_OVERSAMPLING_8)) {
    return HAL_ERROR;
  }
  if (huart->gState == HAL_UART_STATE_RESET) {
    huart->Lock = HAL_UNLOCKED;
    HAL_UART_MspInit(huart);
  }
  USART_TypeDef* u = huart->Instance;
  // Frame settings change only while the USART is disabled; UE is set again last, after the baud
  // rate is in.
  u->CR1 = u->CR1 & ~usart::CR1_UE;
  u->CR2 = (u->CR2 & ~usart::CR2_STOP_MASK) | ((in.StopBits == UART_STOPBITS_2 ? 2UL : 0UL) << usart::CR2_STOP_POS);
  uint32_t cr1 = 0;
  // The parity bit takes the top place of the word, so 9 bits with parity carry 8 data bits.
  if (in.WordLength == UART_WORDLENGTH_9B) cr1 |= usart::CR1_M;
  if (in.Parity != UART_PARITY_NONE) cr1 |= usart::CR1_PCE;
  if (in.Parity == UART_PARITY_ODD) cr1 |= usart::CR1_PS;
  if (in.Mode & UART_MODE_RX) cr1 |= usart::CR1_RE;
  if (in.Mode & UART_MODE_TX) cr1 |= usart::CR1_TE;
  if (in.OverSampling == UART_OVERSAMPLING_8) cr1 |= usart::CR1_OVER8;
  // Writing CR1 whole also drops interrupt enables from an earlier set-up, while CR3 below keeps
  // its other bits.
  u->CR1 = cr1;
  uint32_t cr3 = u->CR3 & ~(usart::CR3_RTSE | usart::CR3_CTSE);
  if (in.HwFlowCtl & UART_HWCONTROL_RTS) cr3 |= usart::CR3_RTSE;
  if (in.HwFlowCtl & UART_HWCONTROL_CTS) cr3 |= usart::CR3_CTSE;
  u->CR3 = cr3;
  // USART1 and USART6 sit on APB2, the others on APB1.
  const uint32_t pclk = (u == USART1 || u == USART6) ? HAL_RCC_GetPCLK2Freq() : HAL_RCC_GetPCLK1Freq();
  // The divisor depends on the bus clock at this moment, so a later change of the clock tree needs
  // this init again.
  u->BRR = usart::brr(pclk, in.BaudRate, in.OverSampling);
  u->CR1 = u->CR1 | usart::CR1_UE;
  huart->ErrorCode = 0;
  huart->gState = HAL_UART_STATE_READY;
  return HAL_OK;
}

}  // extern "C"
