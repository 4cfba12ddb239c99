// Timers: time base, PWM channels, master trigger and the update interrupt.
#include "chip_regs.h"
#include "stm32f4xx_hal.h"

using namespace chip;

namespace {

// Only TIM1 and TIM8 have the repetition counter and the main output enable, so the accesses to
// RCR and BDTR depend on this test.
bool is_advanced(const TIM_TypeDef* t) { return t == TIM1 || t == TIM8; }

bool valid_channel(uint32_t ch) { return ch >= TIM_CHANNEL_1 && ch <= TIM_CHANNEL_4; }

// Prescaler, period, direction and clock division; the software update event
// loads them at once and leaves SR.UIF set (nothing here clears it).
void base_config(TIM_HandleTypeDef* htim) {
  TIM_TypeDef* t = htim->Instance;
  // CEN is outside the cleared bits, so a running counter keeps running. Clearing CMS selects
  // edge-aligned counting.
  uint32_t cr1 = t->CR1 & ~(tim::CR1_DIR | tim::CR1_CMS_MASK | tim::CR1_CKD_MASK | tim::CR1_ARPE);
  if (htim->Init.CounterMode == TIM_COUNTERMODE_DOWN) cr1 |= tim::CR1_DIR;
  cr1 |= (htim->Init.ClockDivision << tim::CR1_CKD_POS) & tim::CR1_CKD_MASK;
  if (htim->Init.AutoReloadPreload == TIM_AUTORELOAD_PRELOAD_ENABLE) cr1 |= tim::CR1_ARPE;
  t->CR1 = cr1;
  t->ARR = htim->Init.Period;
  t->PSC = htim->Init.Prescaler;
  // RCR is buffered, so it has to be written before the update event below.
  if (is_advanced(t)) t->RCR = htim->Init.RepetitionCounter;
  t->EGR = tim::EGR_UG;
}

enum class Kind : uint8_t { Pwm, Base };

// The MSP hook runs only from the RESET state and before the timer settings are written; a later
// call just loads new settings. kind decides which hook is called.
HAL_StatusTypeDef init_common(TIM_HandleTypeDef* htim, Kind kind) {
  if (htim == nullptr || htim->Instance == nullptr) return HAL_ERROR;
  if (htim->State == HAL_TIM_STATE_RESET) {
    htim->Lock = HAL_UNLOCKED;
    if (kind == Kind::Pwm) {
      HAL_TIM_PWM_MspInit(htim);
    } else {
      HAL_TIM_Base_MspInit(htim);
    }
  }
  htim->State = HAL_TIM_STATE_BUSY;
  base_config(htim);
  htim->State = HAL_TIM_STATE_READY;
  return HAL_OK;
}

volatile uint32_t& ccmr(TIM_TypeDef* t, uint32_t ch) { return ch <= TIM_CHANNEL_2 ? t->CCMR1 : t->CCMR2; }

volatile uint32_t& ccr(TIM_TypeDef* t, uint32_t ch) {
  switch (ch) {
    case TIM_CHANNEL_1: return t->CCR1;
    case TIM_CHANNEL_2: return t->CCR2;
    case TIM_CHANNEL_3: return t->CCR3;
    default: return t->CCR4;
  }
}

}  // namespace

extern "C" {

// Weak empty defaults: a normal definition of the same name elsewhere replaces them at link time.
__attribute__((weak)) void HAL_TIM_PWM_MspInit(TIM_HandleTypeDef* htim) { (void)htim; }
__attribute__((weak)) void HAL_TIM_Base_MspInit(TIM_HandleTypeDef* htim) { (void)htim; }
__attribute__((weak)) void HAL_TIM_PeriodElapsedCallback(TIM_HandleTypeDef* htim) { (void)htim; }

HAL_StatusTypeDef HAL_TIM_PWM_Init(TIM_HandleTypeDef* htim) { return init_common(htim, Kind::Pwm); }

HAL_StatusTypeDef HAL_TIM_Base_Init(TIM_HandleTypeDef* htim) { return init_common(htim, Kind::Base); }

HAL_StatusTypeDef HAL_TIM_PWM_ConfigChannel(TIM_HandleTypeDef* htim, TIM_OC_InitTypeDef* cfg, uint32_t Channel) {
  // All arguments are checked before the lock is taken, so no error exit leaves the handle locked.
  if (htim == nullptr || cfg == nullptr || !valid_channel(Channel) || cfg->OCMode > 0x7) return HAL_ERROR;
  if (htim->Lock == HAL_LOCKED) return HAL_BUSY;
  htim->Lock = HAL_LOCKED;
  TIM_TypeDef* t = htim->Instance;
  // CCER holds four bits per channel, and each CCMR holds two channels of eight bits. Channel 3
  // thus shifts by 8 in CCER and by 0 in CCMR2.
  const uint32_t es = tim::ccer_shift(Channel);
  const uint32_t ms = tim::ccmr_shift(Channel);

  // Channel off while its mode changes.
  t->CCER = t->CCER & ~(tim::CCER_CCE << es);
  volatile uint32_t& mr = ccmr(t, Channel);
  // A CCS of zero makes the channel an output; the hardware lets it change only while CCE is
  // clear.
  uint32_t m = mr & ~((tim::CCMR_CCS_MASK | tim::CCMR_OCM_MASK | tim::CCMR_OCFE | tim::CCMR_OCPE) << ms);
  m |= (cfg->OCMode << tim::CCMR_OCM_POS) << ms;
  m |= tim::CCMR_OCPE << ms;  // compare preload: new duty takes effect at the next period
  if (cfg->OCFastMode == TIM_OCFAST_ENABLE) m |= tim::CCMR_OCFE << ms;
  mr = m;
  ccr(t, Channel) = cfg->Pulse;
  uint32_t ccer = t->CCER & ~((tim::CCER_CCP | tim::CCER_CCNP) << es);
  if (cfg->OCPolarity == TIM_OCPOLARITY_LOW) ccer |= tim::CCER_CCP << es;
  // CCE stays clear here, so the channel remains off until HAL_TIM_PWM_Start.
  t->CCER = ccer;

  htim->Lock = HAL_UNLOCKED;
  return HAL_OK;
}

HAL_StatusTypeDef HAL_TIM_PWM_Start(TIM_HandleTypeDef* htim, uint32_t Channel) {
  if (htim == nullptr || !valid_channel(Channel)) return HAL_ERROR;
  TIM_TypeDef* t = htim->Instance;
  t->CCER = t->CCER | (tim::CCER_CCE << tim::ccer_shift(Channel));
  // Without MOE an advanced timer keeps its outputs inactive even with the channel enabled.
  if (is_advanced(t)) t->BDTR = t->BDTR | tim::BDTR_MOE;
  t->CR1 = t->CR1 | tim::CR1_CEN;
  return HAL_OK;
}

// The UIF that base_config leaves set makes an interrupt pending as soon as UIE is on, unless the
// flag is cleared in between.
HAL_StatusTypeDef HAL_TIM_Base_Start_IT(TIM_HandleTypeDef* htim) {
  if (htim == nullptr) return HAL_ERROR;
  TIM_TypeDef* t = htim->Instance;
  t->DIER = t->DIER | tim::DIER_UIE;
  t->CR1 = t->CR1 | tim::CR1_CEN;
  return HAL_OK;
}

HAL_StatusTypeDef HAL_TIMEx_MasterConfigSynchronization(TIM_HandleTypeDef* htim, TIM_MasterConfigTypeDef* cfg) {
  if (htim == nullptr || cfg == nullptr || cfg->MasterOutputTrigger > 0x7) return HAL_ERROR;
  TIM_TypeDef* t = htim->Instance;
  t->CR2 = (t->CR2 & ~tim::CR2_MMS_MASK) | (cfg->MasterOutputTrigger << tim::CR2_MMS_POS);
  t->SMCR = cfg->MasterSlaveMode == TIM_MASTERSLAVEMODE_ENABLE ? (t->SMCR | tim::SMCR_MSM) : (t->SMCR & ~tim::SMCR_MSM);
  return HAL_OK;
}

void Platform_TIM_EnableIT(TIM_HandleTypeDef* htim, uint32_t it) {
  htim->Instance->DIER = htim->Instance->DIER | it;
}

void HAL_TIM_IRQHandler(TIM_HandleTypeDef* htim) {
  TIM_TypeDef* t = htim->Instance;
  // UIF is set even with its interrupt disabled, so both bits are tested. Clearing comes before
  // the callback so that an update arriving during it sets the flag again and is not lost.
  if ((t->SR & tim::SR_UIF) && (t->DIER & tim::DIER_UIE)) {
    t->SR = ~tim::SR_UIF;  // rc_w0: writing 0 clears, 1 leaves the other flags
    HAL_TIM_PeriodElapsedCallback(htim);
  }
}

}  // extern "C"
