// ADC model: keeps the configuration; converts nothing unless started,
// and the firmware never starts it.
#include <array>

#include "periph_internal.h"

namespace twin::adc {
namespace {
// Highest ADC clock the converter is specified for (VDDA 2.4-3.6 V).
constexpr std::uint32_t kMaxAdcClock_Hz = 36'000'000U;

// Indexed directly by instance number, so of() uses slots 1 to 3 and never slot 0.
std::array<Model, 4> models;
// The comma expression registers the hook during static initialisation, so each reset() puts the
// models back to their defaults.
[[maybe_unused]] const bool registered = (on_reset([] { models = {}; }), true);

// unsupported() ends in a fault that leaves the run or aborts, so a bad number never reaches the
// array.
Model& of(const ADC_HandleTypeDef* h) {
  const unsigned n = h->Instance->number;
  if (n < 1 || n > 3) unsupported("ADC instance");
  return models[n];
}

bool init_valid(const ADC_InitTypeDef& i) {
  const auto p = i.ClockPrescaler;
  const auto r = i.Resolution;
  return (p == 2 || p == 4 || p == 6 || p == 8) && (r == 6 || r == 8 || r == 10 || r == 12) &&
         i.DataAlign <= ADC_DATAALIGN_LEFT && i.NbrOfConversion >= 1 && i.NbrOfConversion <= 16 &&
         (i.ExternalTrigConv == ADC_SOFTWARE_START || i.ExternalTrigConv <= 15) && i.ExternalTrigConvEdge <= 3;
}
}  // namespace

// at() throws for numbers outside 0 to 3; a negative one becomes a huge index.
const Model& model(int n) { return models.at(static_cast<std::size_t>(n)); }
}  // namespace twin::adc

using namespace twin;

extern "C" {

// Weak, so a board definition replaces it at link time.
__attribute__((weak)) void HAL_ADC_MspInit(ADC_HandleTypeDef* hadc) { (void)hadc; }

HAL_StatusTypeDef HAL_ADC_Init(ADC_HandleTypeDef* hadc) {
  if (hadc == nullptr || hadc->Instance == nullptr) return HAL_ERROR;
  // Board set-up runs only from the reset state. After a failed attempt the state is ERROR, so a
  // retry skips it.
  if (hadc->State == HAL_ADC_STATE_RESET) {
    hadc->ErrorCode = 0;
    hadc->Lock = HAL_UNLOCKED;
    HAL_ADC_MspInit(hadc);
  }
  HAL_StatusTypeDef st = HAL_OK;
  // Injected failures come after the board set-up and leave the model unchanged.
  if (detail::injected_failure(Call::AdcInit, st)) {
    hadc->State = HAL_ADC_STATE_ERROR;
    return st;
  }
  adc::Model& m = adc::of(hadc);
  // The fallback to 1 only avoids dividing by zero, as init_valid rejects a zero prescaler. With
  // PCLK2 at 84 MHz, prescaler 2 gives 42 MHz and fails, while 4 gives 21 MHz and passes.
  const std::uint32_t adc_clock = HAL_RCC_GetPCLK2Freq() / (hadc->Init.ClockPrescaler ? hadc->Init.ClockPrescaler : 1);
  if (!adc::init_valid(hadc->Init) || adc_clock > adc::kMaxAdcClock_Hz) {
    hadc->State = HAL_ADC_STATE_ERROR;
    return HAL_ERROR;
  }
  m.configured = true;
  m.init = hadc->Init;
  m.clock_hz = adc_clock;
  m.powered = false;  // the converter stays off until a conversion is started
  hadc->State = HAL_ADC_STATE_READY;
  return HAL_OK;
}

HAL_StatusTypeDef HAL_ADC_ConfigChannel(ADC_HandleTypeDef* hadc, ADC_ChannelConfTypeDef* sConfig) {
  if (hadc == nullptr || sConfig == nullptr || hadc->Instance == nullptr) return HAL_ERROR;
  HAL_StatusTypeDef st = HAL_OK;
  // Unlike in HAL_ADC_Init, a failure here leaves the handle's State alone.
  if (detail::injected_failure(Call::AdcConfigChannel, st)) return st;
  if (sConfig->Channel > 18 || sConfig->Rank < 1 || sConfig->Rank > 16 || sConfig->SamplingTime > 7) {
    return HAL_ERROR;
  }
  adc::Model& m = adc::of(hadc);
  // Other ranks are range-checked and accepted, but only the first conversion's settings are
  // recorded.
  if (sConfig->Rank == 1) {
    m.rank1 = *sConfig;
    m.rank1_set = true;
  }
  return HAL_OK;
}

}  // extern "C"
