// ADC and DAC set-up. Neither converter is started: the ADC stays off
// (ADON clear) and the DAC channel stays disabled.
#include "chip_regs.h"
#include "stm32f4xx_hal.h"

using namespace chip;

namespace {

// Turns the handle records of the ADC and DAC into register fields. For the ADC, HAL_ADC_Init sets
// the clock, the data format, the triggers and the sequence length, and HAL_ADC_ConfigChannel then
// puts one channel at a time into a rank of that sequence. For the DAC, HAL_DAC_Init only readies
// the handle, while HAL_DAC_ConfigChannel writes the control bits. Fields are replaced inside
// their registers, so neighbouring settings survive.
constexpr uint32_t ADC_CR1_SCAN = bit(8), ADC_CR1_DISCEN = bit(11), ADC_CR1_DISCNUM_POS = 13, ADC_CR1_RES_POS = 24;
constexpr uint32_t ADC_CR2_CONT = bit(1), ADC_CR2_DDS = bit(9), ADC_CR2_EOCS = bit(10), ADC_CR2_ALIGN = bit(11),
                   ADC_CR2_EXTSEL_POS = 24, ADC_CR2_EXTEN_POS = 28;
constexpr uint32_t ADC_CCR_ADCPRE_POS = 16, ADC_SQR1_L_POS = 20;
constexpr uint32_t ADC_MAX_CHANNEL = 18;

// RES field: 12, 10, 8, 6 bits -> 0..3.
constexpr uint32_t res_field(uint32_t bits) { return (12 - bits) / 2; }
static_assert(res_field(ADC_RESOLUTION_12B) == 0 && res_field(ADC_RESOLUTION_6B) == 3);

// Read-modify-write of one field, not atomic against an interrupt that writes the same register.
// Value bits beyond the width are dropped, so they cannot spill into the next field.
void set_field(volatile uint32_t& reg, uint32_t pos, uint32_t width, uint32_t value) {
  const uint32_t mask = ((1UL << width) - 1) << pos;
  reg = (reg & ~mask) | ((value << pos) & mask);
}

// Positions for channel 1; channel 2 has the same layout 16 bits higher.
constexpr uint32_t DAC_CR_EN = bit(0), DAC_CR_BOFF = bit(1), DAC_CR_TEN = bit(2), DAC_CR_TSEL_POS = 3;
constexpr uint32_t DAC_CR_DMAUDRIE = bit(13), DAC_SR_DMAUDR = bit(13);
constexpr uint32_t DAC_TSEL_SOFTWARE = 0x7;
constexpr uint32_t DAC_CHANNEL_SHIFTS[2] = {0, 16};
constexpr uint32_t DAC_CHANNEL_CONFIG_MASK = 0x3FFE;  // everything of a channel but EN

}  // namespace

extern "C" {

// Weak, so a strong definition elsewhere replaces it at link time.
__attribute__((weak)) void HAL_ADC_MspInit(ADC_HandleTypeDef* hadc) { (void)hadc; }
__attribute__((weak)) void HAL_DAC_MspInit(DAC_HandleTypeDef* hdac) { (void)hdac; }

// Arguments are checked before the hook runs or a register changes, so a rejected record leaves
// the hardware as it was.
HAL_StatusTypeDef HAL_ADC_Init(ADC_HandleTypeDef* hadc) {
  if (hadc == nullptr || hadc->Instance == nullptr) return HAL_ERROR;
  const ADC_InitTypeDef& in = hadc->Init;
  const uint32_t pre = in.ClockPrescaler;
  if ((pre != 2 && pre != 4 && pre != 6 && pre != 8) || in.NbrOfConversion < 1 || in.NbrOfConversion > 16 ||
      (in.Resolution != 12 && in.Resolution != 10 && in.Resolution != 8 && in.Resolution != 6)) {
    return HAL_ERROR;
  }
  // The hook runs only from the reset state; a second init of a ready handle just rewrites the
  // registers.
  if (hadc->State == HAL_ADC_STATE_RESET) {
    hadc->Lock = HAL_UNLOCKED;
    HAL_ADC_MspInit(hadc);
  }
  ADC_TypeDef* a = hadc->Instance;
  // Dividers 2, 4, 6, 8 become 0..3, for example 6 / 2 - 1 = 2. CCR is a common register, so the
  // last ADC initialised sets the prescaler.
  set_field(ADC123_COMMON->CCR, ADC_CCR_ADCPRE_POS, 2, pre / 2 - 1);

  uint32_t cr1 = a->CR1 & ~(ADC_CR1_SCAN | ADC_CR1_DISCEN | (0x7UL << ADC_CR1_DISCNUM_POS) | (0x3UL << ADC_CR1_RES_POS));
  if (in.ScanConvMode) cr1 |= ADC_CR1_SCAN;
  cr1 |= res_field(in.Resolution) << ADC_CR1_RES_POS;
  // The field holds the count less one: 3 conversions are stored as 2. A count of 0 leaves
  // discontinuous mode off.
  if (in.DiscontinuousConvMode == ENABLE && in.NbrOfDiscConversion >= 1) {
    cr1 |= ADC_CR1_DISCEN | (((in.NbrOfDiscConversion - 1) & 0x7) << ADC_CR1_DISCNUM_POS);
  }
  a->CR1 = cr1;

  // Keeps ADON as it is (off after reset); nothing here starts a conversion.
  uint32_t cr2 = a->CR2 & ~(ADC_CR2_CONT | ADC_CR2_DDS | ADC_CR2_EOCS | ADC_CR2_ALIGN | (0xFUL << ADC_CR2_EXTSEL_POS) |
                            (0x3UL << ADC_CR2_EXTEN_POS));
  if (in.DataAlign == ADC_DATAALIGN_LEFT) cr2 |= ADC_CR2_ALIGN;
  if (in.ContinuousConvMode == ENABLE) cr2 |= ADC_CR2_CONT;
  if (in.DMAContinuousRequests == ENABLE) cr2 |= ADC_CR2_DDS;
  if (in.EOCSelection == ADC_EOC_SINGLE_CONV) cr2 |= ADC_CR2_EOCS;
  // With a software start both trigger fields stay 0, so no external edge is selected.
  if (in.ExternalTrigConv != ADC_SOFTWARE_START) {
    cr2 |= ((in.ExternalTrigConv & 0xF) << ADC_CR2_EXTSEL_POS) | ((in.ExternalTrigConvEdge & 0x3) << ADC_CR2_EXTEN_POS);
  }
  a->CR2 = cr2;
  // Length less one, so 1..16 fits the four bits as 0..15.
  set_field(a->SQR1, ADC_SQR1_L_POS, 4, in.NbrOfConversion - 1);
  hadc->ErrorCode = 0;
  hadc->State = HAL_ADC_STATE_READY;
  return HAL_OK;
}

HAL_StatusTypeDef HAL_ADC_ConfigChannel(ADC_HandleTypeDef* hadc, ADC_ChannelConfTypeDef* cfg) {
  if (hadc == nullptr || cfg == nullptr || cfg->Channel > ADC_MAX_CHANNEL || cfg->Rank < 1 || cfg->Rank > 16 ||
      cfg->SamplingTime > 0x7) {
    return HAL_ERROR;
  }
  ADC_TypeDef* a = hadc->Instance;
  // Three bits per channel: channel 12 lands at bit 6 of SMPR1, channel 9 at bit 27 of SMPR2.
  if (cfg->Channel > 9) {
    set_field(a->SMPR1, 3 * (cfg->Channel - 10), 3, cfg->SamplingTime);
  } else {
    set_field(a->SMPR2, 3 * cfg->Channel, 3, cfg->SamplingTime);
  }
  const uint32_t r = cfg->Rank - 1;
  // Six ranks per register, counted from SQR3 upwards. Rank 8 gives r = 7, so SQR2 at bit 5; rank
  // 16 ends at bit 19 of SQR1, just below the length field.
  volatile uint32_t& sqr = r < 6 ? a->SQR3 : (r < 12 ? a->SQR2 : a->SQR1);
  set_field(sqr, 5 * (r % 6), 5, cfg->Channel);
  return HAL_OK;
}

HAL_StatusTypeDef HAL_DAC_Init(DAC_HandleTypeDef* hdac) {
  if (hdac == nullptr || hdac->Instance == nullptr) return HAL_ERROR;
  if (hdac->State == HAL_DAC_STATE_RESET) {
    hdac->Lock = HAL_UNLOCKED;
    HAL_DAC_MspInit(hdac);
  }
  hdac->ErrorCode = 0;
  hdac->State = HAL_DAC_STATE_READY;
  return HAL_OK;
}

// Validates everything before the single store to CR. Triggers other than none and software are
// refused.
HAL_StatusTypeDef HAL_DAC_ConfigChannel(DAC_HandleTypeDef* hdac, DAC_ChannelConfTypeDef* cfg, uint32_t Channel) {
  if (hdac == nullptr || cfg == nullptr || (Channel != DAC_CHANNEL_1 && Channel != DAC_CHANNEL_2)) return HAL_ERROR;
  uint32_t fields = 0;
  if (cfg->DAC_Trigger == DAC_TRIGGER_SOFTWARE) {
    fields |= DAC_CR_TEN | (DAC_TSEL_SOFTWARE << DAC_CR_TSEL_POS);
  } else if (cfg->DAC_Trigger != DAC_TRIGGER_NONE) {
    return HAL_ERROR;
  }
  if (cfg->DAC_OutputBuffer == DAC_OUTPUTBUFFER_DISABLE) fields |= DAC_CR_BOFF;
  const uint32_t shift = Channel == DAC_CHANNEL_2 ? 16 : 0;
  DAC_TypeDef* d = hdac->Instance;
  // EN lies outside the mask and keeps its value. The mask does cover DMAUDRIE, so configuring a
  // channel also turns its underrun interrupt off.
  d->CR = (d->CR & ~(DAC_CHANNEL_CONFIG_MASK << shift)) | (fields << shift);
  (void)DAC_CR_EN;  // the channel is enabled by no program
  return HAL_OK;
}

void HAL_DAC_IRQHandler(DAC_HandleTypeDef* hdac) {
  // Only the DMA underrun raises this line; nothing here runs DMA, but a
  // stray flag must not keep the interrupt asserted.
  DAC_TypeDef* d = hdac->Instance;
  for (const uint32_t shift : DAC_CHANNEL_SHIFTS) {
    // Both the flag and its enable must be set, so a channel that did not ask for the interrupt is
    // left alone.
    if ((d->SR & (DAC_SR_DMAUDR << shift)) && (d->CR & (DAC_CR_DMAUDRIE << shift))) {
      d->SR = DAC_SR_DMAUDR << shift;  // write 1 to clear
      d->CR = d->CR & ~(DAC_CR_DMAUDRIE << shift);
      hdac->State = HAL_DAC_STATE_ERROR;
    }
  }
}

}  // extern "C"
