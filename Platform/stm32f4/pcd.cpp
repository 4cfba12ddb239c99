// USB OTG FS device core: reset, internal PHY, device mode, and left
// soft-disconnected (DCTL.SDIS) so that a host sees no device.
#include "chip_regs.h"
#include "stm32f4xx_hal.h"

using namespace chip;

namespace {

constexpr uint32_t GAHBCFG_GINT = bit(0);
constexpr uint32_t GUSBCFG_PHYSEL = bit(6), GUSBCFG_FHMOD = bit(29), GUSBCFG_FDMOD = bit(30);
constexpr uint32_t GRSTCTL_CSRST = bit(0), GRSTCTL_RXFFLSH = bit(4), GRSTCTL_TXFFLSH = bit(5),
                   GRSTCTL_TXFNUM_ALL = 0x10UL << 6, GRSTCTL_AHBIDL = bit(31);
constexpr uint32_t GCCFG_PWRDWN = bit(16), GCCFG_VBUSASEN = bit(18), GCCFG_VBUSBSEN = bit(19),
                   GCCFG_NOVBUSSENS = bit(21);
constexpr uint32_t DCFG_DSPD_FULL_INTERNAL = 0x3;
constexpr uint32_t DCTL_SDIS = bit(1);
constexpr uint32_t CORE_TIMEOUT_MS = 10;
constexpr uint32_t CORE_MAX_POLLS = 200000;
// The core needs at least 25 ms to settle in a forced mode.
constexpr uint32_t FORCE_MODE_DELAY_MS = 50;

USB_OTG_DeviceTypeDef* device(USB_OTG_GlobalTypeDef* g) {
  return reinterpret_cast<USB_OTG_DeviceTypeDef*>(reinterpret_cast<uintptr_t>(g) + USB_OTG_DEVICE_OFFSET);
}
volatile uint32_t& pcgcctl(USB_OTG_GlobalTypeDef* g) {
  return *reinterpret_cast<volatile uint32_t*>(reinterpret_cast<uintptr_t>(g) + USB_OTG_PCGCCTL_OFFSET);
}

bool wait_grstctl(USB_OTG_GlobalTypeDef* g, uint32_t mask, bool set) {
  return wait_until([&] { return ((g->GRSTCTL & mask) != 0) == set; }, CORE_TIMEOUT_MS, CORE_MAX_POLLS);
}

bool core_reset(USB_OTG_GlobalTypeDef* g) {
  if (!wait_grstctl(g, GRSTCTL_AHBIDL, true)) return false;
  g->GRSTCTL = g->GRSTCTL | GRSTCTL_CSRST;
  return wait_grstctl(g, GRSTCTL_CSRST, false);
}

bool flush_fifos(USB_OTG_GlobalTypeDef* g) {
  g->GRSTCTL = GRSTCTL_TXFFLSH | GRSTCTL_TXFNUM_ALL;
  if (!wait_grstctl(g, GRSTCTL_TXFFLSH, false)) return false;
  g->GRSTCTL = GRSTCTL_RXFFLSH;
  return wait_grstctl(g, GRSTCTL_RXFFLSH, false);
}

}  // namespace

extern "C" {

__attribute__((weak)) void HAL_PCD_MspInit(PCD_HandleTypeDef* hpcd) { (void)hpcd; }
__attribute__((weak)) void HAL_PCD_MspDeInit(PCD_HandleTypeDef* hpcd) { (void)hpcd; }

HAL_StatusTypeDef HAL_PCD_Init(PCD_HandleTypeDef* hpcd) {
  if (hpcd == nullptr || hpcd->Instance == nullptr) return HAL_ERROR;
  if (hpcd->State == HAL_PCD_STATE_RESET) {
    hpcd->Lock = HAL_UNLOCKED;
    HAL_PCD_MspInit(hpcd);
  }
  hpcd->State = HAL_PCD_STATE_BUSY;
  USB_OTG_GlobalTypeDef* g = hpcd->Instance;
  USB_OTG_DeviceTypeDef* d = device(g);

  g->GAHBCFG = g->GAHBCFG & ~GAHBCFG_GINT;
  // Disconnect first, so the pull-up stays off whatever happens below.
  d->DCTL = d->DCTL | DCTL_SDIS;
  g->GUSBCFG = g->GUSBCFG | GUSBCFG_PHYSEL;
  const bool reset = core_reset(g);
  // The core reset clears SDIS: set it again before the transceiver and
  // VBUS sensing come on, or a host could see the pull-up for a moment.
  d->DCTL = d->DCTL | DCTL_SDIS;
  if (!reset) {
    hpcd->State = HAL_PCD_STATE_ERROR;
    return HAL_ERROR;
  }
  g->GCCFG = g->GCCFG | GCCFG_PWRDWN;  // transceiver on
  g->GUSBCFG = (g->GUSBCFG & ~GUSBCFG_FHMOD) | GUSBCFG_FDMOD;
  HAL_Delay(FORCE_MODE_DELAY_MS);

  if (hpcd->Init.vbus_sensing_enable) {
    g->GCCFG = (g->GCCFG & ~GCCFG_NOVBUSSENS) | GCCFG_VBUSBSEN;
  } else {
    g->GCCFG = (g->GCCFG & ~(GCCFG_VBUSASEN | GCCFG_VBUSBSEN)) | GCCFG_NOVBUSSENS;
  }
  pcgcctl(g) = 0;  // PHY clock running
  d->DCFG = (d->DCFG & ~0x3UL) | DCFG_DSPD_FULL_INTERNAL;
  // Again now that device mode has settled: a device register written while
  // the core still ran as host does not take.
  d->DCTL = d->DCTL | DCTL_SDIS;
  const bool flushed = flush_fifos(g);
  d->DIEPMSK = 0;
  d->DOEPMSK = 0;
  d->DAINTMSK = 0;
  g->GINTMSK = 0;
  g->GINTSTS = 0xFFFFFFFFUL;  // write 1 to clear
  if (!flushed) {
    hpcd->State = HAL_PCD_STATE_ERROR;
    return HAL_ERROR;
  }
  hpcd->ErrorCode = 0;
  hpcd->State = HAL_PCD_STATE_READY;
  return HAL_OK;
}

HAL_StatusTypeDef HAL_PCD_DeInit(PCD_HandleTypeDef* hpcd) {
  if (hpcd == nullptr || hpcd->Instance == nullptr) return HAL_ERROR;
  hpcd->State = HAL_PCD_STATE_BUSY;
  USB_OTG_GlobalTypeDef* g = hpcd->Instance;
  g->GAHBCFG = g->GAHBCFG & ~GAHBCFG_GINT;
  device(g)->DCTL = device(g)->DCTL | DCTL_SDIS;
  (void)flush_fifos(g);
  g->GCCFG = g->GCCFG & ~GCCFG_PWRDWN;
  HAL_PCD_MspDeInit(hpcd);
  hpcd->State = HAL_PCD_STATE_RESET;
  return HAL_OK;
}

}  // extern "C"
