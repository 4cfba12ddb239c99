/*
 * Shares the USB device handle and its set-up call with other modules.
 */
#pragma once
#include "main.h"

#ifdef __cplusplus
extern "C" {
#endif

extern PCD_HandleTypeDef hpcd_USB_OTG_FS;

void MX_USB_OTG_FS_PCD_Init(void);

#ifdef __cplusplus
}
#endif
