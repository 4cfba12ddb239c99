// Motor drive (H-bridge modes, PWM duty, speed commands) and speed
// measurement (quadrature encoder, periodic sampling).
#pragma once
#include <stdint.h>

#include "main.h"

// Motor data.
inline constexpr float MOTOR_SUPPLY_VOLTAGE = 5.0f;
inline constexpr float MOTOR_RPM_AT_SUPPLY_VOLTAGE = 16000.0f;  // motor shaft, full duty
inline constexpr float MOTOR_KV = MOTOR_RPM_AT_SUPPLY_VOLTAGE / MOTOR_SUPPLY_VOLTAGE;  // rpm per volt
inline constexpr uint32_t MOTOR_GEAR_RATIO = 120U;  // motor turns per output turn
static_assert(MOTOR_KV == 3200.0f);

// Encoder: edges per motor revolution = resolution x steps.
inline constexpr uint32_t MOTOR_ENCODER_RESOLUTION = 16U;
inline constexpr uint32_t MOTOR_ENCODER_STEPS = 2U;

// H-bridge inputs.
#define MOTOR_PORT GPIOA
#define MOTOR_FIN_PIN GPIO_PIN_5
#define MOTOR_RIN_PIN GPIO_PIN_6
static_assert(MOTOR_FIN_PIN == MOTOR_FIN_Pin && MOTOR_RIN_PIN == MOTOR_RIN_Pin);

// Operating modes (FIN / RIN): A low/low, B high/low, C low/high,
// D high/high, E PWM/low, F low/PWM, G high/PWM, H PWM/high, I high/low,
// J low/high.
inline constexpr uint8_t Motor_OpModeA = 0x00U;
inline constexpr uint8_t Motor_OpModeB = 0x01U;
inline constexpr uint8_t Motor_OpModeC = 0x02U;
inline constexpr uint8_t Motor_OpModeD = 0x03U;
inline constexpr uint8_t Motor_OpModeE = 0x04U;
inline constexpr uint8_t Motor_OpModeF = 0x05U;
inline constexpr uint8_t Motor_OpModeG = 0x06U;
inline constexpr uint8_t Motor_OpModeH = 0x07U;
inline constexpr uint8_t Motor_OpModeI = 0x08U;
inline constexpr uint8_t Motor_OpModeJ = 0x09U;

inline constexpr uint8_t Motor_DIR_FORWARD = 0x00U;  // positive commands
inline constexpr uint8_t Motor_DIR_REVERSE = 0x01U;  // zero and negative commands

#define IS_MOTOR_PIN(PIN) (((PIN) == MOTOR_FIN_PIN) || ((PIN) == MOTOR_RIN_PIN))
#define IS_MOTOR_OPMODE(MODE) ((MODE) <= Motor_OpModeJ)
#define IS_MOTOR_DIR(DIR) (((DIR) == Motor_DIR_FORWARD) || ((DIR) == Motor_DIR_REVERSE))

#ifdef __cplusplus
extern "C" {
#endif

// Drive state, main loop only.
extern uint8_t Motor_opMode;
extern uint16_t Motor_PWMDuty;  // compare value, 65535 = full duty

// Measurement, written in interrupt context and read by the main loop.
extern volatile uint8_t encoderState;         // bit 0 = A, bit 1 = B at the last edge
extern volatile int32_t encoderPositionAct;   // edges, wraps modulo 2^32
extern volatile int32_t encoderPositionPrev;  // count at the previous sample
extern volatile float encoderSpeed_rpm;       // motor shaft
extern volatile float outputSpeed_rpm;        // gearbox output shaft

void Motor_Init(void);
void Motor_SetPinGPIO(uint8_t pin);
void Motor_SetPinPWM(uint8_t pin);
void Motor_setPWMDuty(uint16_t value);
void Motor_SetOpMode(uint8_t mode);
void Motor_SetDirection(uint8_t dir);
void Motor_SetPWMDutyPercent(float value);
void Motor_SetOutputSpeedRPM(float speed);

void UpdateEncoderPosition(uint8_t phaseA, uint8_t phaseB);

#ifdef __cplusplus
}
#endif
