// H-bridge drive and encoder speed measurement.
#include "motor.h"

#include <array>

#include "tim.h"

uint8_t Motor_opMode;
uint16_t Motor_PWMDuty;

volatile uint8_t encoderState;
volatile int32_t encoderPositionAct;
volatile int32_t encoderPositionPrev;
volatile float encoderSpeed_rpm;
volatile float outputSpeed_rpm;

namespace {

constexpr uint32_t kEdgesPerRevolution = MOTOR_ENCODER_RESOLUTION * MOTOR_ENCODER_STEPS;
static_assert(kEdgesPerRevolution == 32U);

// Count increment by (old A, old B, new A, new B) = bits 0..3. Counting up
// is (0,0) -> (0,1) -> (1,1) -> (1,0): B leads A. A change of both phases
// (a lost edge) counts as two steps.
constexpr std::array<int8_t, 16> kEncoderStep = {0, +1, -1, +2, -1, 0, -2, +1, +1, -2, 0, -1, +2, -1, +1, 0};
static_assert(kEncoderStep[0b0010] == -1 && kEncoderStep[0b1000] == +1);  // (0,0) -> (0,1) counts up
static_assert(kEncoderStep[0b1011] == -1 && kEncoderStep[0b1110] == +1);  // (1,1) <-> (0,1)
static_assert(kEncoderStep[0b0011] == +2 && kEncoderStep[0b0110] == -2);  // lost edges

struct Levels {
  GPIO_PinState fin;
  GPIO_PinState rin;
};

// Levels of the modes that drive both pins as plain outputs.
constexpr Levels levels_of(uint8_t mode) {
  switch (mode) {
    case Motor_OpModeB:
    case Motor_OpModeI: return {GPIO_PIN_SET, GPIO_PIN_RESET};
    case Motor_OpModeC:
    case Motor_OpModeJ: return {GPIO_PIN_RESET, GPIO_PIN_SET};
    case Motor_OpModeD: return {GPIO_PIN_SET, GPIO_PIN_SET};
    default: return {GPIO_PIN_RESET, GPIO_PIN_RESET};
  }
}
static_assert(levels_of(Motor_OpModeA).fin == GPIO_PIN_RESET && levels_of(Motor_OpModeA).rin == GPIO_PIN_RESET);

void configure_pin(uint8_t pin, uint32_t mode, uint32_t alternate) {
  GPIO_InitTypeDef init = {};
  init.Pin = pin;
  init.Mode = mode;
  init.Pull = GPIO_NOPULL;
  init.Speed = GPIO_SPEED_FREQ_LOW;
  init.Alternate = alternate;
  HAL_GPIO_Init(MOTOR_PORT, &init);
}

// Switches to a mode of the other direction and carries the duty over.
void change_mode_keeping_duty(uint8_t mode) {
  const uint16_t duty = Motor_PWMDuty;
  Motor_SetOpMode(mode);
  Motor_setPWMDuty(duty);
}

}  // namespace

extern "C" {

void Motor_Init(void) {
  Motor_opMode = Motor_OpModeE;
  Motor_PWMDuty = 0;
  encoderState = 0;
  encoderPositionAct = 0;
  // The update flag is already pending, so the first sample runs right here.
  __HAL_TIM_ENABLE_IT(&htim10, TIM_IT_UPDATE);
}

void Motor_SetPinGPIO(uint8_t pin) { configure_pin(pin, GPIO_MODE_OUTPUT_PP, 0U); }

void Motor_SetPinPWM(uint8_t pin) {
  configure_pin(pin, GPIO_MODE_AF_PP, pin == MOTOR_FIN_PIN ? GPIO_AF1_TIM2 : GPIO_AF2_TIM3);
}

void Motor_setPWMDuty(uint16_t value) {
  TIM_HandleTypeDef* htim;
  switch (Motor_opMode) {
    case Motor_OpModeE:
    case Motor_OpModeH: htim = &htim2; break;
    case Motor_OpModeF:
    case Motor_OpModeG: htim = &htim3; break;
    default: return;
  }
  TIM_OC_InitTypeDef config = {};
  config.OCMode = TIM_OCMODE_PWM1;
  config.Pulse = value;
  config.OCPolarity = TIM_OCPOLARITY_HIGH;
  config.OCFastMode = TIM_OCFAST_DISABLE;
  if (HAL_TIM_PWM_ConfigChannel(htim, &config, TIM_CHANNEL_1) != HAL_OK) {
    Error_Handler();
  }
  (void)HAL_TIM_PWM_Start(htim, TIM_CHANNEL_1);
  Motor_PWMDuty = value;
}

void Motor_SetOpMode(uint8_t mode) {
  // Recorded first, so the duty call below already picks the new channel.
  Motor_opMode = mode;
  switch (mode) {
    case Motor_OpModeA:
    case Motor_OpModeB:
    case Motor_OpModeC:
    case Motor_OpModeD:
    case Motor_OpModeI:
    case Motor_OpModeJ: {
      const Levels levels = levels_of(mode);
      Motor_SetPinGPIO(MOTOR_FIN_PIN);
      Motor_SetPinGPIO(MOTOR_RIN_PIN);
      HAL_GPIO_WritePin(MOTOR_PORT, MOTOR_FIN_PIN, levels.fin);
      HAL_GPIO_WritePin(MOTOR_PORT, MOTOR_RIN_PIN, levels.rin);
      break;
    }
    case Motor_OpModeE:
      Motor_SetPinPWM(MOTOR_FIN_PIN);
      Motor_SetPinGPIO(MOTOR_RIN_PIN);
      Motor_setPWMDuty(0);
      HAL_GPIO_WritePin(MOTOR_PORT, MOTOR_RIN_PIN, GPIO_PIN_RESET);
      break;
    case Motor_OpModeF:
      Motor_SetPinGPIO(MOTOR_FIN_PIN);
      Motor_SetPinPWM(MOTOR_RIN_PIN);
      Motor_setPWMDuty(0);
      HAL_GPIO_WritePin(MOTOR_PORT, MOTOR_FIN_PIN, GPIO_PIN_RESET);
      break;
    case Motor_OpModeG:
      Motor_SetPinGPIO(MOTOR_FIN_PIN);
      Motor_SetPinPWM(MOTOR_RIN_PIN);
      Motor_setPWMDuty(0);
      HAL_GPIO_WritePin(MOTOR_PORT, MOTOR_FIN_PIN, GPIO_PIN_SET);
      break;
    case Motor_OpModeH:
      Motor_SetPinPWM(MOTOR_FIN_PIN);
      Motor_SetPinGPIO(MOTOR_RIN_PIN);
      Motor_setPWMDuty(0);
      HAL_GPIO_WritePin(MOTOR_PORT, MOTOR_RIN_PIN, GPIO_PIN_SET);
      break;
    default:  // not a mode: recorded, no pin touched
      break;
  }
}

void Motor_SetDirection(uint8_t dir) {
  // At most one change per call: no target mode is tested after it.
  if (dir == Motor_DIR_FORWARD) {
    if (Motor_opMode == Motor_OpModeC) {
      Motor_SetOpMode(Motor_OpModeB);
    } else if (Motor_opMode == Motor_OpModeF) {
      change_mode_keeping_duty(Motor_OpModeE);
    } else if (Motor_opMode == Motor_OpModeH) {
      change_mode_keeping_duty(Motor_OpModeG);
    } else if (Motor_opMode == Motor_OpModeJ) {
      Motor_SetOpMode(Motor_OpModeI);
    }
  } else if (dir == Motor_DIR_REVERSE) {
    if (Motor_opMode == Motor_OpModeB) {
      Motor_SetOpMode(Motor_OpModeC);
    } else if (Motor_opMode == Motor_OpModeE) {
      change_mode_keeping_duty(Motor_OpModeF);
    } else if (Motor_opMode == Motor_OpModeG) {
      change_mode_keeping_duty(Motor_OpModeH);
    } else if (Motor_opMode == Motor_OpModeI) {
      Motor_SetOpMode(Motor_OpModeJ);
    }
  }
}

void Motor_SetPWMDutyPercent(float value) {
  // A NaN command (a broken controller value) would make the conversion
  // below undefined; it drives nothing instead.
  if (value != value) value = 0.0f;
  uint16_t duty;
  if (value > 0.0f) {
    Motor_SetDirection(Motor_DIR_FORWARD);
    if (value > 100.0f) value = 100.0f;
    duty = static_cast<uint16_t>((value / 100.0f) * 65535.0f);
  } else {
    Motor_SetDirection(Motor_DIR_REVERSE);
    if (value < -100.0f) value = -100.0f;
    duty = static_cast<uint16_t>((-value / 100.0f) * 65535.0f);
  }
  Motor_setPWMDuty(duty);
}

void Motor_SetOutputSpeedRPM(float speed) {
  const float percent = ((speed * static_cast<float>(MOTOR_GEAR_RATIO)) / MOTOR_RPM_AT_SUPPLY_VOLTAGE) * 100.0f;
  Motor_SetPWMDutyPercent(percent);
}

void UpdateEncoderPosition(uint8_t phaseA, uint8_t phaseB) {
  const uint8_t s = static_cast<uint8_t>((encoderState & 3U) | (phaseA != 0 ? 4U : 0U) | (phaseB != 0 ? 8U : 0U));
  // Two's-complement wrap, done in unsigned arithmetic.
  encoderPositionAct =
      static_cast<int32_t>(static_cast<uint32_t>(encoderPositionAct) + static_cast<uint32_t>(kEncoderStep[s]));
  encoderState = static_cast<uint8_t>(s >> 2);
}

void HAL_GPIO_EXTI_Callback(uint16_t GPIO_Pin) {
  if (GPIO_Pin == ENC_PHASE_A_Pin || GPIO_Pin == ENC_PHASE_B_Pin) {
    const GPIO_PinState a = HAL_GPIO_ReadPin(ENC_PHASE_A_GPIO_Port, ENC_PHASE_A_Pin);
    const GPIO_PinState b = HAL_GPIO_ReadPin(ENC_PHASE_B_GPIO_Port, ENC_PHASE_B_Pin);
    UpdateEncoderPosition(a == GPIO_PIN_SET ? 1U : 0U, b == GPIO_PIN_SET ? 1U : 0U);
  }
}

void HAL_TIM_PeriodElapsedCallback(TIM_HandleTypeDef* htim) {
  if (htim != &htim10) return;
  // One snapshot for both uses: an edge arriving meanwhile counts next time.
  const int32_t position = encoderPositionAct;
  const int32_t delta =
      static_cast<int32_t>(static_cast<uint32_t>(position) - static_cast<uint32_t>(encoderPositionPrev));
  const float difference = static_cast<float>(delta);
  encoderPositionPrev = position;

  // The sample rate as the timer really runs: an integer division would make
  // the 16 MHz fallback's 0.95 Hz zero and its 4.76 Hz four. At the normal
  // rates the quotient is a whole number and comes out exact either way.
  const uint32_t divisor = (htim->Init.Period + 1U) * (htim->Init.Prescaler + 1U);
  const float frequency = divisor != 0U ? static_cast<float>(SystemCoreClock) / static_cast<float>(divisor) : 0.0f;

  float speed = difference * frequency;
  speed = speed / static_cast<float>(kEdgesPerRevolution);
  encoderSpeed_rpm = speed * 60.0f;
  outputSpeed_rpm = encoderSpeed_rpm / static_cast<float>(MOTOR_GEAR_RATIO);

  (void)HAL_TIM_Base_Start_IT(htim);
}

}  // extern "C"
