#include "hmi.h"

#include <stdio.h>

#include "controller.h"
#include "hmi_chart.h"
#include "main.h"
#include "motor.h"

int32_t refSpeed;
uint32_t timeBtn;
uint32_t timeScr;
OLED_VERTEX setpoint[128];
OLED_VERTEX output[128];
char display_char[20];

static_assert(sizeof(setpoint) / sizeof(setpoint[0]) == hmi::CHART_POINTS);
static_assert(sizeof(display_char) == hmi::TEXT_BUFFER_SIZE);

namespace {

// Chart scale: 0 rpm on row 54, 0.8 rows per rpm, so the 0/50 rpm square
// wave and its overshoot fill the panel.
constexpr double HMI_CHART_BASE = 54.0;
constexpr double HMI_CHART_SCALE = 0.8;
constexpr double HMI_GAIN_STEP = 0.1;

// Reference: 0 rpm for 1 s, then 50 rpm for 3 s, over and over.
constexpr float HMI_REF_AMP1_RPM = 0.0f;
constexpr uint32_t HMI_REF_TIME1_MS = 1000;
constexpr float HMI_REF_AMP2_RPM = 50.0f;
constexpr uint32_t HMI_REF_TIME2_MS = 3000;

bool Pressed(GPIO_TypeDef* port, uint16_t pin) { return HAL_GPIO_ReadPin(port, pin) == GPIO_PIN_SET; }

// Gain steps are taken in double and rounded back to float each time.
float StepGain(float k, double step) { return static_cast<float>(static_cast<double>(k) + step); }

// "kP 3.64": two decimals, truncated toward zero, the sign shown once in
// front so that gains between -1 and 0 keep theirs.
void FormatGain(char* text, float k) {
  const int32_t whole = hmi::ToInt32(k);
  const int32_t hundredths = hmi::ToInt32((k - static_cast<float>(whole)) * 100.0f);
  const uint32_t wholeMag = whole < 0 ? 0U - static_cast<uint32_t>(whole) : static_cast<uint32_t>(whole);
  uint32_t hundredthsMag = hundredths < 0 ? 0U - static_cast<uint32_t>(hundredths) : static_cast<uint32_t>(hundredths);
  // Only a gain beyond the int32 range leaves more than two digits here.
  if (hundredthsMag > 99) hundredthsMag = 99;
  sprintf(text, "kP %s%lu.%02lu", k < 0.0f ? "-" : "", static_cast<unsigned long>(wholeMag),
          static_cast<unsigned long>(hundredthsMag));
}

}  // namespace

void HMI_Init(void) {
  OLED_Init();
  refSpeed = 0;
  hmi::ChartReset(setpoint, output);
  timeBtn = HAL_GetTick();
  timeScr = HAL_GetTick();
}

void HMI_UpdateKProp(void) {
  if (!hmi::LockOpen(HAL_GetTick(), timeBtn)) return;
  // Both tested in one pass: holding both steps up, then down again.
  if (Pressed(HMI_BTN_1_GPIO_Port, HMI_BTN_1_Pin)) {
    kProp = StepGain(kProp, HMI_GAIN_STEP);
    timeBtn = HAL_GetTick();
  }
  if (Pressed(HMI_BTN_5_GPIO_Port, HMI_BTN_5_Pin)) {
    kProp = StepGain(kProp, -HMI_GAIN_STEP);
    timeBtn = HAL_GetTick();
  }
}

int32_t HMI_UpdateRefSpeed(void) {
  // These two only take the shared lock, which holds off the gain buttons.
  if (hmi::LockOpen(HAL_GetTick(), timeBtn)) {
    if (Pressed(HMI_BTN_4_GPIO_Port, HMI_BTN_4_Pin)) timeBtn = HAL_GetTick();
    if (Pressed(HMI_BTN_2_GPIO_Port, HMI_BTN_2_Pin)) timeBtn = HAL_GetTick();
  }
  refSpeed = hmi::ToInt32(
      GenerateRefSpeed_Square(HMI_REF_AMP1_RPM, HMI_REF_TIME1_MS, HMI_REF_AMP2_RPM, HMI_REF_TIME2_MS));
  return refSpeed;
}

void HMI_UpdateChart(void) {
  const float out = outputSpeed_rpm;
  hmi::ChartScroll(setpoint, output, hmi::Row(HMI_CHART_BASE, HMI_CHART_SCALE, refSpeed),
                   hmi::Row(HMI_CHART_BASE, HMI_CHART_SCALE, out));
}

void HMI_UpdateDisplay(void) {
  if (!hmi::LockOpen(HAL_GetTick(), timeScr)) return;
  hmi::FrameBegin(setpoint, output, true);
  sprintf(display_char, "RA %ld", static_cast<long>(refSpeed));
  hmi::FrameLine(1, display_char);
  sprintf(display_char, "Y %ld", static_cast<long>(hmi::ToInt32(outputSpeed_rpm)));
  hmi::FrameLine(2, display_char);
  sprintf(display_char, "E %ld", static_cast<long>(hmi::ToInt32(error)));
  hmi::FrameLine(3, display_char);
  FormatGain(display_char, kProp);
  hmi::FrameLine(4, display_char);
  OLED_UpdateScreen();
  timeScr = HAL_GetTick();
}
