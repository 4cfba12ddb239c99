// Exception and interrupt handlers of the programs.
#include "stm32f4xx_it.h"

#include "program_config.h"
#include "tim.h"
#if PROGRAM_HAS_DAC_IRQ
#include "dac.h"
#endif
#if PROGRAM_HAS_SD_USB
#include "sdio.h"
#endif

namespace {
// Faults stop here for good; outputs that run by themselves keep going.
[[noreturn]] void halt() {
  for (;;) {
    __asm__ volatile("");
  }
}
}  // namespace

extern "C" {

void NMI_Handler(void) {}

void HardFault_Handler(void) { halt(); }

void MemManage_Handler(void) { halt(); }

void BusFault_Handler(void) { halt(); }

void UsageFault_Handler(void) { halt(); }

void SVC_Handler(void) {}

void DebugMon_Handler(void) {}

void PendSV_Handler(void) {}

void SysTick_Handler(void) { HAL_IncTick(); }

// Encoder phase B.
void EXTI2_IRQHandler(void) { HAL_GPIO_EXTI_IRQHandler(ENC_PHASE_B_Pin); }

// Encoder phase A, then the light sensor.
void EXTI9_5_IRQHandler(void) {
  HAL_GPIO_EXTI_IRQHandler(ENC_PHASE_A_Pin);
  HAL_GPIO_EXTI_IRQHandler(LightSensor_Int_Pin);
}

// Speed sampling.
void TIM1_UP_TIM10_IRQHandler(void) { HAL_TIM_IRQHandler(&htim10); }

#if PROGRAM_HAS_DAC_IRQ
void TIM6_DAC_IRQHandler(void) { HAL_DAC_IRQHandler(&hdac); }
#endif

#if PROGRAM_HAS_SD_USB
void DMA2_Stream3_IRQHandler(void) { HAL_DMA_IRQHandler(&hdma_sdio_rx); }

void DMA2_Stream6_IRQHandler(void) { HAL_DMA_IRQHandler(&hdma_sdio_tx); }
#endif

}  // extern "C"
