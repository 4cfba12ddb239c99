// What the three operator panels share: the chart traces (start, scroll,
// row scaling), the screen frame (traces, title, value lines), the refresh
// and button time locks, and the number-to-text rule. Each program's hmi
// module keeps its own state and constants and calls these helpers.
#pragma once
#include <stdint.h>

#include "OLED.h"
#include "OLED_fonts.h"

namespace hmi {

inline constexpr uint16_t CHART_POINTS = 128;
inline constexpr uint8_t CHART_START_ROW = 32;
// Time locks open once more than this many ms have passed since the stamp.
inline constexpr uint32_t LOCK_TIME_MS = 200;
inline constexpr uint8_t TEXT_COLUMN = 2;
inline constexpr uint8_t TITLE_ROW = 0;
// Value line n (1..4) sits at row 10 + 10 n.
inline constexpr uint8_t ValueLineRow(uint8_t n) { return static_cast<uint8_t>(10U + 10U * n); }
// Longest value line ("EncRPM -2147483648") plus its terminator.
inline constexpr unsigned TEXT_BUFFER_SIZE = 20;

using Trace = OLED_VERTEX[CHART_POINTS];

// Chart row of value v: base - scale * v in double precision, truncated
// toward zero. Above the chart stays on row 0; far below it is held at 255,
// which like every row from 64 on lies off the panel and is never drawn.
constexpr uint8_t Row(double base, double scale, double v) {
  const double r = base - scale * v;
  if (!(r > 0.0)) return 0;  // also NaN
  if (r >= 255.0) return 255;
  return static_cast<uint8_t>(r);
}
static_assert(Row(32.0, 0.25, 1.0) == 31 && Row(32.0, 0.25, -1.0) == 32);
static_assert(Row(32.0, 0.25, 125.0) == 0 && Row(32.0, 0.25, 200.0) == 0);
static_assert(Row(32.0, 0.25, -128.0) == 64 && Row(32.0, 0.25, -124.0) == 63);
static_assert(Row(54.0, 0.8, 50.0) == 14 && Row(54.0, 0.8, -11.0) == 62);
static_assert(Row(32.0, 0.25, -2147483648.0) == 255);

// Both traces flat at the start row, x of entry i being i.
inline void ChartReset(Trace& setpoint, Trace& output) {
  for (uint16_t i = 0; i < CHART_POINTS; ++i) {
    setpoint[i] = OLED_VERTEX{static_cast<uint8_t>(i), CHART_START_ROW};
    output[i] = OLED_VERTEX{static_cast<uint8_t>(i), CHART_START_ROW};
  }
}

// One sample: every y moves one column left, the new rows go into 127.
inline void ChartScroll(Trace& setpoint, Trace& output, uint8_t setRow, uint8_t outRow) {
  for (uint16_t i = 0; i + 1 < CHART_POINTS; ++i) {
    setpoint[i].y = setpoint[i + 1].y;
    output[i].y = output[i + 1].y;
  }
  setpoint[CHART_POINTS - 1].y = setRow;
  output[CHART_POINTS - 1].y = outRow;
}

// Unsigned difference, so the wrap of the ms counter is harmless.
constexpr bool LockOpen(uint32_t now, uint32_t stamp) { return now - stamp > LOCK_TIME_MS; }
static_assert(!LockOpen(200, 0) && LockOpen(201, 0) && LockOpen(100, 0xFFFFFF00U));

// Reference steps stop at the int32 limits rather than wrap to the other sign.
constexpr int32_t AddSaturated(int32_t a, int32_t b) {
  const int64_t sum = static_cast<int64_t>(a) + b;
  if (sum > INT32_MAX) return INT32_MAX;
  if (sum < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(sum);
}
static_assert(AddSaturated(INT32_MAX, 20) == INT32_MAX && AddSaturated(INT32_MIN, -1) == INT32_MIN);

// Floats go on the screen truncated toward zero, saturated to int32.
constexpr int32_t ToInt32(float v) {
  if (v != v) return 0;
  if (v >= 2147483648.0f) return INT32_MAX;
  if (v <= -2147483648.0f) return INT32_MIN;
  return static_cast<int32_t>(v);
}
static_assert(ToInt32(12.9f) == 12 && ToInt32(-12.9f) == -12 && ToInt32(-0.7f) == 0);
static_assert(ToInt32(3e9f) == INT32_MAX && ToInt32(-3e9f) == INT32_MIN);

// Clears the frame buffer, draws both traces and the title.
inline void FrameBegin(const Trace& setpoint, const Trace& output, bool dashedSetpoint) {
  static char title[] = "MOTOR";
  OLED_Fill(Black);
  if (dashedSetpoint) {
    OLED_Dashedline(setpoint, CHART_POINTS);
  } else {
    OLED_Polyline(setpoint, CHART_POINTS, White);
  }
  OLED_Polyline(output, CHART_POINTS, White);
  OLED_SetCursor(TEXT_COLUMN, TITLE_ROW);
  OLED_WriteString(title, Font_11x18, White);
}

inline void FrameLine(uint8_t n, char* text) {
  OLED_SetCursor(TEXT_COLUMN, ValueLineRow(n));
  OLED_WriteString(text, Font_7x10, White);
}

}  // namespace hmi
