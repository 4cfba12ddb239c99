// Port pins and their routing to the EXTI lines.
#include "chip_regs.h"
#include "stm32f4xx_hal.h"

using namespace chip;

namespace {

// Sets up port pins, reads and drives them, and connects them to the EXTI lines. HAL_GPIO_Init and
// HAL_GPIO_DeInit walk a pin mask and edit each pin's fields by read-modify-write, while writes
// and toggles go through BSRR in one store. A pending EXTI line reaches user code through
// HAL_GPIO_EXTI_IRQHandler and its weak callback.
constexpr uint32_t PINS = 16;

// A two-bit field for pin 5 has pos 10 and mask 0xC00. The width must stay below 32, or the shift
// is undefined.
void set_field(volatile uint32_t& reg, uint32_t pos, uint32_t width, uint32_t value) {
  const uint32_t mask = ((1UL << width) - 1) << pos;
  reg = (reg & ~mask) | ((value << pos) & mask);
}

}  // namespace

extern "C" {

// Applies one record to every pin in the mask. The NVIC line is not enabled here; the caller does
// that separately.
void HAL_GPIO_Init(GPIO_TypeDef* GPIOx, GPIO_InitTypeDef* init) {
  const uint32_t mode_field = init->Mode & GPIO_MODE_FIELD_MASK;
  const bool exti = (init->Mode & (GPIO_MODE_IT_FLAG | GPIO_MODE_EVT_FLAG)) != 0;
  for (uint32_t pin = 0; pin < PINS; ++pin) {
    const uint32_t mask = bit(pin);
    if ((init->Pin & mask) == 0) continue;

    if (mode_field == GPIO_MODE_OUTPUT_PP || mode_field == GPIO_MODE_AF_PP) {
      set_field(GPIOx->OSPEEDR, pin * 2, 2, init->Speed);
      set_field(GPIOx->OTYPER, pin, 1, (init->Mode & GPIO_MODE_OD_FLAG) ? 1 : 0);
    }
    if (mode_field != GPIO_MODE_ANALOG) set_field(GPIOx->PUPDR, pin * 2, 2, init->Pull);
    // The alternate function is chosen before the pin leaves input mode.
    if (mode_field == GPIO_MODE_AF_PP) set_field(GPIOx->AFR[pin / 8], (pin % 8) * 4, 4, init->Alternate);
    // Mode comes last, so speed, output type and pull are in place before the pin starts to drive.
    set_field(GPIOx->MODER, pin * 2, 2, mode_field);

    if (exti) {
      Platform_RCC_ClockEnable(RCC_GATE_SYSCFG);
      // Four lines per register: pin 13 uses EXTICR[3] at bit 4. A line serves one port at a time,
      // so a later call for the same pin number on another port takes it over.
      set_field(SYSCFG->EXTICR[pin / 4], (pin % 4) * 4, 4, gpio::port_index(GPIOx));
      auto apply = [&](volatile uint32_t& reg, bool on) { reg = on ? (reg | mask) : (reg & ~mask); };
      apply(EXTI->RTSR, (init->Mode & GPIO_MODE_RISING_FLAG) != 0);
      apply(EXTI->FTSR, (init->Mode & GPIO_MODE_FALLING_FLAG) != 0);
      apply(EXTI->EMR, (init->Mode & GPIO_MODE_EVT_FLAG) != 0);
      apply(EXTI->IMR, (init->Mode & GPIO_MODE_IT_FLAG) != 0);
    }
  }
}

void HAL_GPIO_DeInit(GPIO_TypeDef* GPIOx, uint32_t GPIO_Pin) {
  for (uint32_t pin = 0; pin < PINS; ++pin) {
    const uint32_t mask = bit(pin);
    if ((GPIO_Pin & mask) == 0) continue;
    // Leave the EXTI line alone unless it is routed to this port.
    const uint32_t routed = (SYSCFG->EXTICR[pin / 4] >> ((pin % 4) * 4)) & 0xF;
    if (routed == gpio::port_index(GPIOx)) {
      // Masked first, so that moving the route back to field 0, which is port A, cannot raise an
      // interrupt.
      EXTI->IMR = EXTI->IMR & ~mask;
      EXTI->EMR = EXTI->EMR & ~mask;
      EXTI->RTSR = EXTI->RTSR & ~mask;
      EXTI->FTSR = EXTI->FTSR & ~mask;
      set_field(SYSCFG->EXTICR[pin / 4], (pin % 4) * 4, 4, 0);
    }
    // Back to the reset state: input, push-pull, low speed, no pull, AF0.
    set_field(GPIOx->MODER, pin * 2, 2, GPIO_MODE_INPUT);
    set_field(GPIOx->AFR[pin / 8], (pin % 8) * 4, 4, 0);
    set_field(GPIOx->OSPEEDR, pin * 2, 2, GPIO_SPEED_FREQ_LOW);
    set_field(GPIOx->OTYPER, pin, 1, 0);
    set_field(GPIOx->PUPDR, pin * 2, 2, GPIO_NOPULL);
  }
}

// With several pins in the mask, one high pin is enough for GPIO_PIN_SET.
GPIO_PinState HAL_GPIO_ReadPin(GPIO_TypeDef* GPIOx, uint16_t GPIO_Pin) {
  return (GPIOx->IDR & GPIO_Pin) != 0 ? GPIO_PIN_SET : GPIO_PIN_RESET;
}

void HAL_GPIO_WritePin(GPIO_TypeDef* GPIOx, uint16_t GPIO_Pin, GPIO_PinState PinState) {
  // BSRR: low half sets, high half resets; one store, no read-modify-write.
  GPIOx->BSRR = PinState != GPIO_PIN_RESET ? uint32_t{GPIO_Pin} : uint32_t{GPIO_Pin} << 16;
}

// Pins outside the mask get zeros in both halves and stay untouched. With ODR 0x0001 and mask
// 0x0003 the store is 0x00010002: pin 0 resets, pin 1 sets.
void HAL_GPIO_TogglePin(GPIO_TypeDef* GPIOx, uint16_t GPIO_Pin) {
  const uint32_t odr = GPIOx->ODR;
  GPIOx->BSRR = ((odr & GPIO_Pin) << 16) | (~odr & GPIO_Pin);
}

void HAL_GPIO_EXTI_IRQHandler(uint16_t GPIO_Pin) {
  if (EXTI->PR & GPIO_Pin) {
    // Cleared before the callback, so an edge arriving while it runs is pended again and not lost.
    EXTI->PR = GPIO_Pin;  // write 1 to clear
    HAL_GPIO_EXTI_Callback(GPIO_Pin);
  }
}

__attribute__((weak)) void HAL_GPIO_EXTI_Callback(uint16_t GPIO_Pin) { (void)GPIO_Pin; }

}  // extern "C"
