/*
 * Turns the five buttons into a reference speed and shows it with the measured speeds as text over
 * a scrolling chart. The reference lives in refSpeed_rpm between calls: HMI_UpdateRefSpeed changes
 * and returns it, the chart and the text read it. HMI_UpdateChart has to run before
 * HMI_UpdateDisplay for a frame to include the newest sample.
 */
#include "hmi.h"

#include <stdio.h>

#include "hmi_chart.h"
#include "main.h"
#include "motor.h"

int32_t refSpeed_rpm;
OLED_VERTEX setpoint[128];
OLED_VERTEX output[128];
char display_char[20];

static_assert(sizeof(setpoint) / sizeof(setpoint[0]) == hmi::CHART_POINTS);
static_assert(sizeof(display_char) == hmi::TEXT_BUFFER_SIZE);

namespace {

// Chart scale: 0 rpm on row 32, four rpm per row.
constexpr double HMI_CHART_BASE = 32.0;
// A reference of 60 rpm thus lies 60 * 0.25 = 15 rows from the zero row.
constexpr double HMI_CHART_SCALE = 0.25;

enum Action : uint8_t { Add, Reset };

struct Button {
  GPIO_TypeDef* port;
  uint16_t pin;
  Action action;
  // In rpm; not read for Reset.
  int32_t step;
};

// Read in this order; every pressed button acts, so a reset followed by a
// step in the same pass leaves just that step.
const Button kButtons[] = {
    {HMI_BTN_1_GPIO_Port, HMI_BTN_1_Pin, Add, +1},
    {HMI_BTN_5_GPIO_Port, HMI_BTN_5_Pin, Add, -1},
    {HMI_BTN_3_GPIO_Port, HMI_BTN_3_Pin, Reset, 0},
    {HMI_BTN_4_GPIO_Port, HMI_BTN_4_Pin, Add, +20},
    {HMI_BTN_2_GPIO_Port, HMI_BTN_2_Pin, Add, -20},
};

bool Pressed(const Button& b) { return HAL_GPIO_ReadPin(b.port, b.pin) == GPIO_PIN_SET; }

}  // namespace

void HMI_Init(void) {
  OLED_Init();
  refSpeed_rpm = 0;
  hmi::ChartReset(setpoint, output);
}

int32_t HMI_UpdateRefSpeed(void) {
  // No lock or edge detection: a held button acts again on each call, so button 4 held over three
  // calls adds 60 rpm.
  for (const Button& b : kButtons) {
    if (!Pressed(b)) continue;
    if (b.action == Reset) {
      refSpeed_rpm = 0;
    } else {
      refSpeed_rpm = hmi::AddSaturated(refSpeed_rpm, b.step);
    }
  }
  return refSpeed_rpm;
}

void HMI_UpdateChart(void) {
  const float out = outputSpeed_rpm;
  hmi::ChartScroll(setpoint, output, hmi::Row(HMI_CHART_BASE, HMI_CHART_SCALE, refSpeed_rpm),
                   hmi::Row(HMI_CHART_BASE, HMI_CHART_SCALE, out));
}

void HMI_UpdateDisplay(void) {
  hmi::FrameBegin(setpoint, output, false);
  // The longest text, "RefRPM -2147483648", needs 18 characters plus the terminator, 19 of the 20
  // bytes.
  sprintf(display_char, "RefRPM %ld", static_cast<long>(refSpeed_rpm));
  hmi::FrameLine(1, display_char);
  sprintf(display_char, "OutRPM %ld", static_cast<long>(hmi::ToInt32(outputSpeed_rpm)));
  hmi::FrameLine(2, display_char);
  sprintf(display_char, "EncRPM %ld", static_cast<long>(hmi::ToInt32(encoderSpeed_rpm)));
  hmi::FrameLine(3, display_char);
  sprintf(display_char, "EncPos %ld", static_cast<long>(encoderPositionAct));
  hmi::FrameLine(4, display_char);
  OLED_UpdateScreen();
}
