/*
 * Shares the SD card handle, its two DMA handles and the set-up call.
 */
#pragma once
#include "main.h"

#ifdef __cplusplus
extern "C" {
#endif

extern SD_HandleTypeDef hsd;
extern DMA_HandleTypeDef hdma_sdio_rx;
extern DMA_HandleTypeDef hdma_sdio_tx;

void MX_SDIO_SD_Init(void);

#ifdef __cplusplus
}
#endif
