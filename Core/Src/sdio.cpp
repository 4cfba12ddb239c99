// SD card on the 4-bit SDIO bus, with a DMA2 stream for each direction.
#include "sdio.h"

SD_HandleTypeDef hsd;
DMA_HandleTypeDef hdma_sdio_rx;
DMA_HandleTypeDef hdma_sdio_tx;

namespace {
void init_stream(DMA_HandleTypeDef& stream, DMA_Stream_TypeDef* instance, uint32_t direction) {
  stream.Instance = instance;
  stream.Init.Channel = DMA_CHANNEL_4;  // SDIO request on both streams
  stream.Init.Direction = direction;
  stream.Init.PeriphInc = DMA_PINC_DISABLE;
  stream.Init.MemInc = DMA_MINC_ENABLE;
  stream.Init.PeriphDataAlignment = DMA_PDATAALIGN_WORD;
  stream.Init.MemDataAlignment = DMA_MDATAALIGN_WORD;
  stream.Init.Mode = DMA_PFCTRL;  // the SDIO controller ends the transfer
  stream.Init.Priority = DMA_PRIORITY_LOW;
  stream.Init.FIFOMode = DMA_FIFOMODE_ENABLE;
  stream.Init.FIFOThreshold = DMA_FIFO_THRESHOLD_FULL;
  stream.Init.MemBurst = DMA_MBURST_INC4;
  stream.Init.PeriphBurst = DMA_PBURST_INC4;
  if (HAL_DMA_Init(&stream) != HAL_OK) {
    Error_Handler();
  }
}
}  // namespace

extern "C" void MX_SDIO_SD_Init(void) {
  hsd.Instance = SDIO;
  hsd.Init.ClockEdge = SDIO_CLOCK_EDGE_RISING;
  hsd.Init.ClockBypass = SDIO_CLOCK_BYPASS_DISABLE;
  hsd.Init.ClockPowerSave = SDIO_CLOCK_POWER_SAVE_DISABLE;
  hsd.Init.BusWide = SDIO_BUS_WIDE_1B;  // identification runs on one line
  hsd.Init.HardwareFlowControl = SDIO_HARDWARE_FLOW_CONTROL_DISABLE;
  hsd.Init.ClockDiv = 0;  // 48 MHz / (0 + 2) = 24 MHz for transfers
  if (HAL_SD_Init(&hsd) != HAL_OK) {
    Error_Handler();
  }
  // Tried even without a card, which then fails a second time.
  if (HAL_SD_ConfigWideBusOperation(&hsd, SDIO_BUS_WIDE_4B) != HAL_OK) {
    Error_Handler();
  }
}

extern "C" void HAL_SD_MspInit(SD_HandleTypeDef* sd) {
  if (sd->Instance != SDIO) {
    return;
  }
  GPIO_InitTypeDef init = {};
  __HAL_RCC_SDIO_CLK_ENABLE();
  __HAL_RCC_GPIOC_CLK_ENABLE();
  __HAL_RCC_GPIOD_CLK_ENABLE();

  init.Pin = GPIO_PIN_8 | GPIO_PIN_9 | GPIO_PIN_10 | GPIO_PIN_11 | GPIO_PIN_12;  // D0-D3, CK
  init.Mode = GPIO_MODE_AF_PP;
  init.Pull = GPIO_NOPULL;
  init.Speed = GPIO_SPEED_FREQ_VERY_HIGH;
  init.Alternate = GPIO_AF12_SDIO;
  HAL_GPIO_Init(GPIOC, &init);

  init.Pin = GPIO_PIN_2;  // CMD
  HAL_GPIO_Init(GPIOD, &init);

  init_stream(hdma_sdio_rx, DMA2_Stream3, DMA_PERIPH_TO_MEMORY);
  __HAL_LINKDMA(sd, hdmarx, hdma_sdio_rx);
  init_stream(hdma_sdio_tx, DMA2_Stream6, DMA_MEMORY_TO_PERIPH);
  __HAL_LINKDMA(sd, hdmatx, hdma_sdio_tx);
}
