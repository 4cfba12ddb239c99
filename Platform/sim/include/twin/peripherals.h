// The twin's models of the converters, the serial ports, the DMA streams,
// the SD card interface and the USB device core. Each records what the
// firmware configured, so tests and the tool can check it, and offers the
// faults that make its set-up calls fail.
#pragma once
#include <cstdint>

#include "stm32f4xx_hal.h"
#include "twin/core.h"

namespace twin {

// Set-up calls a test can make fail.
enum class Call : std::uint8_t {
  AdcInit,
  AdcConfigChannel,
  DacInit,
  DacConfigChannel,
  UartInit,
  DmaInit,
  SdInit,
  SdWideBus,
  PcdInit,
  Count
};
// Every later call of that kind returns `status` without any effect
// (the first-use MspInit call still happens, as it comes first).
void fail_call(Call call, HAL_StatusTypeDef status = HAL_ERROR);
void clear_failures();
// Calls of that kind since reset, whatever their result.
unsigned call_count(Call call);

namespace adc {
struct Model {
  bool configured = false;
  ADC_InitTypeDef init{};
  std::uint32_t clock_hz = 0;  // PCLK2 / prescaler when configured
  ADC_ChannelConfTypeDef rank1{};
  bool rank1_set = false;
  bool powered = false;          // ADON: only a conversion start would set it
  bool end_of_conversion = false;
  std::uint32_t data = 0;
};
const Model& model(int n);  // ADC1..ADC3
}  // namespace adc

namespace dac {
struct Channel {
  bool configured = false;
  std::uint32_t trigger = 0;
  std::uint32_t output_buffer = 0;
  bool enabled = false;  // never set by the set-up
};
struct Model {
  bool initialised = false;
  Channel channel[2];
  unsigned irq_handler_calls = 0;
};
const Model& model();
}  // namespace dac

namespace uart {
struct Model {
  bool enabled = false;
  UART_InitTypeDef init{};
  std::uint32_t kernel_hz = 0;  // the APB clock the divider was derived from
  std::uint32_t divider = 0;    // BRR in 1/16 bit steps (oversampling 16) or 1/8 (oversampling 8)
  double actual_baud = 0;
  unsigned bytes_sent = 0;
  unsigned bytes_received = 0;
  bool overrun = false;
};
const Model& model(int n);  // USART1..USART6
// A byte arrives on the port's RX pin.
void receive(int n, std::uint8_t byte);
}  // namespace uart

namespace dma {
struct Stream {
  bool configured = false;  // a configuration written while the controller clock ran
  DMA_InitTypeDef init{};
  bool enabled = false;     // only a transfer start would set it
  unsigned irq_handler_calls = 0;
};
const Stream& stream(int controller, int number);  // controller 1 or 2, stream 0..7
}  // namespace dma

namespace sd {
// The slot is empty after reset.
void insert_card(bool inserted);
bool card_inserted();
inline constexpr std::uint32_t kIdentificationClock_Hz = 400'000;
struct Model {
  bool powered = false;         // interface powered and clocked
  bool card_selected = false;   // identified and in transfer state
  std::uint32_t bus_width = 0;  // 1 or 4 lines once powered
  std::uint32_t clock_hz = 0;   // card clock
  unsigned blocks_read = 0;
  unsigned blocks_written = 0;
};
const Model& model();
}  // namespace sd

namespace usb {
struct Model {
  bool core_initialised = false;
  bool device_mode = false;
  bool soft_disconnected = false;
  std::uint32_t endpoints = 0;
  bool vbus_sensing = false;
};
const Model& model();  // the full-speed core
// Whether a host on the port would enumerate a device now.
bool host_sees_device();
}  // namespace usb

}  // namespace twin
