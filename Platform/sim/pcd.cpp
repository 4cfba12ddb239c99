// USB OTG full-speed device core model. Initialising the core leaves the
// device soft-disconnected; only a start would let a host see it.
#include "periph_internal.h"

namespace twin::usb {
namespace {
Model model_;
[[maybe_unused]] const bool registered = (on_reset([] { model_ = Model{}; }), true);
constexpr std::uint32_t kFsEndpoints = 4;
}  // namespace
const Model& model() { return model_; }
bool host_sees_device() { return model_.core_initialised && !model_.soft_disconnected; }
}  // namespace twin::usb

using namespace twin;

extern "C" {

__attribute__((weak)) void HAL_PCD_MspInit(PCD_HandleTypeDef* hpcd) { (void)hpcd; }
__attribute__((weak)) void HAL_PCD_MspDeInit(PCD_HandleTypeDef* hpcd) { (void)hpcd; }

HAL_StatusTypeDef HAL_PCD_Init(PCD_HandleTypeDef* hpcd) {
  if (hpcd == nullptr || hpcd->Instance == nullptr) return HAL_ERROR;
  if (hpcd->Instance->number != 0) unsupported("USB OTG high-speed core");
  if (hpcd->State == HAL_PCD_STATE_RESET) {
    hpcd->Lock = HAL_UNLOCKED;
    HAL_PCD_MspInit(hpcd);
  }
  HAL_StatusTypeDef st = HAL_OK;
  if (detail::injected_failure(Call::PcdInit, st)) {
    hpcd->State = HAL_PCD_STATE_ERROR;
    return st;
  }
  hpcd->State = HAL_PCD_STATE_BUSY;
  const PCD_InitTypeDef& i = hpcd->Init;
  // The full-speed core has the embedded PHY only and four endpoints.
  const bool valid = i.speed == PCD_SPEED_FULL && i.phy_itface == PCD_PHY_EMBEDDED && i.dev_endpoints >= 1 &&
                     i.dev_endpoints <= usb::kFsEndpoints && i.dma_enable == DISABLE;
  // Without its clock the core's soft reset never completes.
  if (!valid || Platform_RCC_IsClockEnabled(RCC_GATE_OTGFS) == 0U) {
    hpcd->State = HAL_PCD_STATE_ERROR;
    return HAL_ERROR;
  }
  usb::model_.core_initialised = true;
  usb::model_.device_mode = true;
  usb::model_.soft_disconnected = true;
  usb::model_.endpoints = i.dev_endpoints;
  usb::model_.vbus_sensing = i.vbus_sensing_enable == ENABLE;
  hpcd->ErrorCode = 0;
  hpcd->State = HAL_PCD_STATE_READY;
  return HAL_OK;
}

HAL_StatusTypeDef HAL_PCD_DeInit(PCD_HandleTypeDef* hpcd) {
  if (hpcd == nullptr) return HAL_ERROR;
  hpcd->State = HAL_PCD_STATE_BUSY;
  usb::model_.soft_disconnected = true;
  usb::model_.core_initialised = false;
  usb::model_.device_mode = false;
  HAL_PCD_MspDeInit(hpcd);
  hpcd->State = HAL_PCD_STATE_RESET;
  return HAL_OK;
}

}  // extern "C"
