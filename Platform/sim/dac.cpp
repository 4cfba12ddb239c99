// DAC model: channel settings recorded; a channel only drives its pin once
// enabled, which the firmware never does.
#include "periph_internal.h"

namespace twin::dac {
namespace {
Model model_;
[[maybe_unused]] const bool registered = (on_reset([] { model_ = Model{}; }), true);
}  // namespace
const Model& model() { return model_; }
Model& mutable_model() { return model_; }
}  // namespace twin::dac

using namespace twin;

extern "C" {

__attribute__((weak)) void HAL_DAC_MspInit(DAC_HandleTypeDef* hdac) { (void)hdac; }

HAL_StatusTypeDef HAL_DAC_Init(DAC_HandleTypeDef* hdac) {
  if (hdac == nullptr || hdac->Instance == nullptr) return HAL_ERROR;
  if (hdac->State == HAL_DAC_STATE_RESET) {
    hdac->Lock = HAL_UNLOCKED;
    HAL_DAC_MspInit(hdac);
  }
  HAL_StatusTypeDef st = HAL_OK;
  if (detail::injected_failure(Call::DacInit, st)) {
    hdac->State = HAL_DAC_STATE_ERROR;
    return st;
  }
  dac::mutable_model().initialised = true;
  hdac->ErrorCode = 0;
  hdac->State = HAL_DAC_STATE_READY;
  return HAL_OK;
}

HAL_StatusTypeDef HAL_DAC_ConfigChannel(DAC_HandleTypeDef* hdac, DAC_ChannelConfTypeDef* sConfig, uint32_t Channel) {
  if (hdac == nullptr || sConfig == nullptr) return HAL_ERROR;
  HAL_StatusTypeDef st = HAL_OK;
  if (detail::injected_failure(Call::DacConfigChannel, st)) return st;
  const bool trigger_ok = sConfig->DAC_Trigger == DAC_TRIGGER_NONE || sConfig->DAC_Trigger == DAC_TRIGGER_SOFTWARE;
  if ((Channel != DAC_CHANNEL_1 && Channel != DAC_CHANNEL_2) || !trigger_ok ||
      sConfig->DAC_OutputBuffer > DAC_OUTPUTBUFFER_DISABLE) {
    return HAL_ERROR;
  }
  dac::Channel& ch = dac::mutable_model().channel[Channel - 1];
  ch.configured = true;
  ch.trigger = sConfig->DAC_Trigger;
  ch.output_buffer = sConfig->DAC_OutputBuffer;
  hdac->State = HAL_DAC_STATE_READY;
  return HAL_OK;
}

// Nothing can raise the DAC's underrun flags while no channel runs, so the
// dispatcher finds nothing to report.
void HAL_DAC_IRQHandler(DAC_HandleTypeDef* hdac) {
  (void)hdac;
  ++dac::mutable_model().irq_handler_calls;
}

}  // extern "C"
