// DMA stream set-up from the handle's record; no transfer is started.
#include "chip_regs.h"
#include "stm32f4xx_hal.h"

using namespace chip;

namespace {

constexpr uint32_t CR_EN = bit(0), CR_PFCTRL = bit(5), CR_DIR_POS = 6, CR_CIRC = bit(8), CR_PINC = bit(9),
                   CR_MINC = bit(10), CR_PSIZE_POS = 11, CR_MSIZE_POS = 13, CR_PL_POS = 16, CR_PBURST_POS = 21,
                   CR_MBURST_POS = 23, CR_CHSEL_POS = 25;
constexpr uint32_t FCR_DMDIS = bit(2);
constexpr uint32_t STREAM_FLAGS = 0x3D;  // FEIF, DMEIF, TEIF, HTIF, TCIF
constexpr uint32_t DISABLE_TIMEOUT_MS = 5;

// Bit offset of a stream's flags inside LISR/HISR (and the clear registers).
constexpr uint32_t flag_shift(uint32_t stream) {
  constexpr uint8_t shifts[4] = {0, 6, 16, 22};
  return shifts[stream & 3];
}

struct StreamId {
  DMA_TypeDef* dma;
  uint32_t index;
};

StreamId identify(const DMA_Stream_TypeDef* s) {
  const uintptr_t a = reinterpret_cast<uintptr_t>(s);
  const uintptr_t base = a >= DMA2_BASE ? DMA2_BASE : DMA1_BASE;
  return {reinterpret_cast<DMA_TypeDef*>(base), static_cast<uint32_t>((a - base - DMA_STREAM_OFFSET) / 0x18)};
}

void clear_flags(const StreamId& id, uint32_t flags) {
  volatile uint32_t& ifcr = id.index < 4 ? id.dma->LIFCR : id.dma->HIFCR;
  ifcr = flags << flag_shift(id.index);
}

}  // namespace

extern "C" {

HAL_StatusTypeDef HAL_DMA_Init(DMA_HandleTypeDef* hdma) {
  if (hdma == nullptr || hdma->Instance == nullptr) return HAL_ERROR;
  const DMA_InitTypeDef& in = hdma->Init;
  if (in.Channel > 7 || in.Direction > DMA_MEMORY_TO_MEMORY || in.Mode > DMA_PFCTRL) return HAL_ERROR;
  DMA_Stream_TypeDef* s = hdma->Instance;
  s->CR = s->CR & ~CR_EN;
  // The stream is writable only once EN reads back clear.
  if (!wait_until([&] { return (s->CR & CR_EN) == 0; }, DISABLE_TIMEOUT_MS, 100000)) {
    hdma->State = HAL_DMA_STATE_ERROR;
    return HAL_TIMEOUT;
  }
  uint32_t cr = (in.Channel << CR_CHSEL_POS) | (in.Direction << CR_DIR_POS) | ((in.Priority & 3) << CR_PL_POS) |
                ((in.PeriphDataAlignment & 3) << CR_PSIZE_POS) | ((in.MemDataAlignment & 3) << CR_MSIZE_POS);
  if (in.PeriphInc == DMA_PINC_ENABLE) cr |= CR_PINC;
  if (in.MemInc == DMA_MINC_ENABLE) cr |= CR_MINC;
  if (in.Mode == DMA_CIRCULAR) cr |= CR_CIRC;
  if (in.Mode == DMA_PFCTRL) cr |= CR_PFCTRL;
  uint32_t fcr = 0;
  if (in.FIFOMode == DMA_FIFOMODE_ENABLE) {
    // Bursts are only allowed with the FIFO.
    cr |= ((in.MemBurst & 3) << CR_MBURST_POS) | ((in.PeriphBurst & 3) << CR_PBURST_POS);
    fcr = FCR_DMDIS | (in.FIFOThreshold & 3);
  }
  s->CR = cr;
  s->FCR = fcr;
  clear_flags(identify(s), STREAM_FLAGS);
  hdma->ErrorCode = 0;
  hdma->State = HAL_DMA_STATE_READY;
  return HAL_OK;
}

void HAL_DMA_IRQHandler(DMA_HandleTypeDef* hdma) {
  // No transfer is ever started; clear whatever is raised so the line drops.
  const StreamId id = identify(hdma->Instance);
  const uint32_t isr = id.index < 4 ? id.dma->LISR : id.dma->HISR;
  const uint32_t flags = (isr >> flag_shift(id.index)) & STREAM_FLAGS;
  if (flags != 0) clear_flags(id, flags);
}

}  // extern "C"
