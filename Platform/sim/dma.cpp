// DMA stream model: the stream configuration as the hardware would hold
// it. Writes while the controller's clock is off are lost, as on the chip.
#include <array>

#include "periph_internal.h"

namespace twin::dma {
namespace {
constexpr std::uint32_t kGateDma1 = RCC_GATE(0, 21);

std::array<Stream, 16> streams;
[[maybe_unused]] const bool registered = (on_reset([] { streams = {}; }), true);

bool init_valid(const DMA_InitTypeDef& i, unsigned controller) {
  if (i.Channel > 7 || i.Direction > DMA_MEMORY_TO_MEMORY) return false;
  if (i.Direction == DMA_MEMORY_TO_MEMORY && (controller != 2 || i.Mode == DMA_CIRCULAR)) return false;
  if (i.PeriphInc > 1 || i.MemInc > 1 || i.PeriphDataAlignment > 2 || i.MemDataAlignment > 2) return false;
  if (i.Mode > DMA_PFCTRL || i.Priority > DMA_PRIORITY_VERY_HIGH || i.FIFOMode > 1) return false;
  return i.FIFOThreshold <= DMA_FIFO_THRESHOLD_FULL && i.MemBurst <= 3 && i.PeriphBurst <= 3;
}
}  // namespace

const Stream& stream(int controller, int number) {
  return streams.at(static_cast<std::size_t>((controller - 1) * 8 + number));
}
Stream& stream_of(const DMA_HandleTypeDef* h) {
  return streams.at(static_cast<std::size_t>((h->Instance->controller - 1) * 8 + h->Instance->stream));
}
}  // namespace twin::dma

using namespace twin;

extern "C" {

HAL_StatusTypeDef HAL_DMA_Init(DMA_HandleTypeDef* hdma) {
  if (hdma == nullptr || hdma->Instance == nullptr) return HAL_ERROR;
  HAL_StatusTypeDef st = HAL_OK;
  if (detail::injected_failure(Call::DmaInit, st)) return st;
  const unsigned controller = hdma->Instance->controller;
  if (!dma::init_valid(hdma->Init, controller)) {
    hdma->State = HAL_DMA_STATE_ERROR;
    return HAL_ERROR;
  }
  dma::Stream& s = dma::stream_of(hdma);
  if (Platform_RCC_IsClockEnabled(controller == 1 ? dma::kGateDma1 : RCC_GATE_DMA2) != 0U) {
    s.configured = true;
    s.init = hdma->Init;
  }
  s.enabled = false;
  hdma->ErrorCode = 0;
  hdma->Lock = HAL_UNLOCKED;
  hdma->State = HAL_DMA_STATE_READY;
  return HAL_OK;
}

// A stream that never ran has no flag to clear and no callback to call.
void HAL_DMA_IRQHandler(DMA_HandleTypeDef* hdma) {
  if (hdma == nullptr || hdma->Instance == nullptr) return;
  ++dma::stream_of(hdma).irq_handler_calls;
}

}  // extern "C"
