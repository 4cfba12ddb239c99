// Serial port model: frame format and the baud-rate divider the hardware
// would get from its APB clock. Nothing is sent unless the firmware
// transmits; received bytes only set the receive flags.
#include <array>
#include <cmath>

#include "periph_internal.h"

namespace twin::uart {
namespace {
std::array<Model, 7> models;
[[maybe_unused]] const bool registered = (on_reset([] { models = {}; }), true);

unsigned number(const UART_HandleTypeDef* h) {
  const unsigned n = h->Instance->number;
  if (n < 1 || n > 6) unsupported("USART instance");
  return n;
}

// USART1 and USART6 sit on APB2, the others on APB1.
std::uint32_t kernel_clock(unsigned n) { return n == 1 || n == 6 ? HAL_RCC_GetPCLK2Freq() : HAL_RCC_GetPCLK1Freq(); }

bool init_valid(const UART_InitTypeDef& i) {
  return i.BaudRate > 0 && (i.WordLength == UART_WORDLENGTH_8B || i.WordLength == UART_WORDLENGTH_9B) &&
         (i.StopBits == UART_STOPBITS_1 || i.StopBits == UART_STOPBITS_2) && i.Parity <= UART_PARITY_ODD &&
         i.Mode >= UART_MODE_RX && i.Mode <= UART_MODE_TX_RX && i.HwFlowCtl <= UART_HWCONTROL_RTS_CTS &&
         (i.OverSampling == UART_OVERSAMPLING_16 || i.OverSampling == UART_OVERSAMPLING_8);
}
}  // namespace

const Model& model(int n) { return models.at(static_cast<std::size_t>(n)); }

void receive(int n, std::uint8_t byte) {
  (void)byte;
  Model& m = models.at(static_cast<std::size_t>(n));
  if (!m.enabled || (m.init.Mode & UART_MODE_RX) == 0) return;
  // No receive interrupt is armed: the byte waits in the data register
  // and the next one overruns it.
  if (m.bytes_received > 0) m.overrun = true;
  ++m.bytes_received;
}
}  // namespace twin::uart

using namespace twin;

extern "C" {

__attribute__((weak)) void HAL_UART_MspInit(UART_HandleTypeDef* huart) { (void)huart; }

HAL_StatusTypeDef HAL_UART_Init(UART_HandleTypeDef* huart) {
  if (huart == nullptr || huart->Instance == nullptr) return HAL_ERROR;
  if (huart->gState == HAL_UART_STATE_RESET) {
    huart->Lock = HAL_UNLOCKED;
    HAL_UART_MspInit(huart);
  }
  HAL_StatusTypeDef st = HAL_OK;
  if (detail::injected_failure(Call::UartInit, st)) return st;
  const unsigned n = uart::number(huart);
  if (!uart::init_valid(huart->Init)) return HAL_ERROR;
  const std::uint32_t pclk = uart::kernel_clock(n);
  const double steps = static_cast<double>(pclk) * 16.0 / (huart->Init.OverSampling * static_cast<double>(huart->Init.BaudRate));
  const auto divider = static_cast<std::uint32_t>(std::lround(steps));
  if (divider < 16 || divider > 0xFFFF) return HAL_ERROR;  // the rate is out of the divider's reach
  uart::Model& m = uart::models[n];
  m = uart::Model{};
  m.enabled = true;
  m.init = huart->Init;
  m.kernel_hz = pclk;
  m.divider = divider;
  m.actual_baud = static_cast<double>(pclk) * 16.0 / (huart->Init.OverSampling * static_cast<double>(divider));
  huart->ErrorCode = 0;
  huart->gState = HAL_UART_STATE_READY;
  return HAL_OK;
}

}  // extern "C"
