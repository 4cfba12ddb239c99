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

// Chart scale: 0 rpm on row 32, four rpm per row.
constexpr double HMI_CHART_BASE = 32.0;
constexpr double HMI_CHART_SCALE = 0.25;
constexpr int32_t HMI_TRIM_STEP_RPM = 20;

bool Pressed(GPIO_TypeDef* port, uint16_t pin) { return HAL_GPIO_ReadPin(port, pin) == GPIO_PIN_SET; }

}  // namespace

void HMI_Init(void) {
  OLED_Init();
  refSpeed = 0;
  hmi::ChartReset(setpoint, output);
  timeBtn = HAL_GetTick();
  timeScr = HAL_GetTick();
}

int32_t HMI_UpdateRefSpeed(void) {
  if (Pressed(HMI_BTN_1_GPIO_Port, HMI_BTN_1_Pin)) refSpeed = hmi::ToInt32(GenerateRefSpeed_Square());
  if (Pressed(HMI_BTN_5_GPIO_Port, HMI_BTN_5_Pin)) refSpeed = hmi::ToInt32(GenerateRefSpeed_Step());
  if (Pressed(HMI_BTN_3_GPIO_Port, HMI_BTN_3_Pin)) refSpeed = 0;
  // One lock for both trim buttons; the second is tested even when the
  // first has just renewed the stamp, so holding both changes nothing.
  if (hmi::LockOpen(HAL_GetTick(), timeBtn)) {
    if (Pressed(HMI_BTN_4_GPIO_Port, HMI_BTN_4_Pin)) {
      refSpeed = hmi::AddSaturated(refSpeed, HMI_TRIM_STEP_RPM);
      timeBtn = HAL_GetTick();
    }
    if (Pressed(HMI_BTN_2_GPIO_Port, HMI_BTN_2_Pin)) {
      refSpeed = hmi::AddSaturated(refSpeed, -HMI_TRIM_STEP_RPM);
      timeBtn = HAL_GetTick();
    }
  }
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
  sprintf(display_char, "U %ld", static_cast<long>(hmi::ToInt32(controllerOutput)));
  hmi::FrameLine(4, display_char);
  OLED_UpdateScreen();
  // Stamped after the transfer, so the next refresh starts 200 ms after
  // this one has ended.
  timeScr = HAL_GetTick();
}
