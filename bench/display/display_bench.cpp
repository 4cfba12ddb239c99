/*
 * Times the display path on the simulated board: drawing a panel, sending it to the display,
 * reading back the glass, and saving it as PNG or GIF. The benchmarks share one drawing helper and
 * the global board and driver state, so those that use the simulated display call start_board
 * before drawing. Work ahead of each timing loop is preparation and is not measured.
 */
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "OLED.h"
#include "i2c.h"
#include "twin/animation.h"
#include "twin/core.h"
#include "twin/screenshot.h"
#include "twin/ssd1306.h"

extern "C" {
// Returns to its caller, so a failed set-up does not stop the run.
void Error_Handler(void) {}
void SysTick_Handler(void) { HAL_IncTick(); }
}

namespace {

// The reset keeps one benchmark's board state out of the next, and I2C must be up before OLED_Init
// talks to the panel.
void start_board() {
  twin::reset();
  HAL_Init();
  MX_I2C1_Init();
  OLED_Init();
}

// What a panel draws each refresh: title, four value lines, two traces.
void draw_panel(int phase) {
  // Static, so only the first call allocates.
  static std::vector<OLED_VERTEX> solid(128), dashed(128);
  for (int i = 0; i < 128; ++i) {
    solid[static_cast<size_t>(i)] = {static_cast<uint8_t>(i), static_cast<uint8_t>(40 + (i + phase) % 20)};
    // The dashed trace steps every 32 columns: at phase 1, i = 30 gives 31 / 32 = 0 and y = 55,
    // while i = 31 gives 1 and y = 30.
    dashed[static_cast<size_t>(i)] = {static_cast<uint8_t>(i), static_cast<uint8_t>(((i + phase) / 32) % 2 ? 30 : 55)};
  }
  OLED_Fill(Black);
  char title[] = "MOTOR";
  OLED_SetCursor(36, 0);
  OLED_WriteString(title, Font_11x18, White);
  char line[] = "ref: -60 rpm";
  for (uint8_t row = 0; row < 4; ++row) {
    OLED_SetCursor(0, static_cast<uint8_t>(18 + 10 * row));
    OLED_WriteString(line, Font_7x10, White);
  }
  OLED_Polyline(solid.data(), 128, White);
  OLED_Dashedline(dashed.data(), 128);
}

void BM_DrawPanel(benchmark::State& state) {
  int phase = 0;
  for (auto _ : state) {
    draw_panel(++phase);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_DrawPanel);

// One refresh is about 0.1 s of virtual time; the counter says how many
// times faster than the board the twin moves the bytes.
void BM_UpdateScreenThroughModel(benchmark::State& state) {
  start_board();
  draw_panel(1);
  const twin::Time start = twin::now();
  for (auto _ : state) OLED_UpdateScreen();
  state.counters["virtual_ms_per_refresh"] =
      static_cast<double>(twin::now() - start) / 1e6 / static_cast<double>(state.iterations());
}
BENCHMARK(BM_UpdateScreenThroughModel)->Unit(benchmark::kMicrosecond);

void BM_Glass(benchmark::State& state) {
  start_board();
  draw_panel(1);
  OLED_UpdateScreen();
  for (auto _ : state) benchmark::DoNotOptimize(twin::ssd1306::board_display().glass());
}
BENCHMARK(BM_Glass)->Unit(benchmark::kMicrosecond);

void BM_ScreenshotPng(benchmark::State& state) {
  start_board();
  draw_panel(1);
  OLED_UpdateScreen();
  const twin::Glass glass = twin::ssd1306::board_display().glass();
  const std::string path = "display_bench_screenshot.png";
  for (auto _ : state) benchmark::DoNotOptimize(twin::write_png(glass, path));
  std::remove(path.c_str());
}
BENCHMARK(BM_ScreenshotPng)->Unit(benchmark::kMicrosecond);

// A minute of a closed-loop panel at five refreshes a second.
void BM_AnimationMinute(benchmark::State& state) {
  start_board();
  std::vector<twin::Glass> frames;
  for (int i = 0; i < 300; ++i) {
    draw_panel(i);
    OLED_UpdateScreen();
    frames.push_back(twin::ssd1306::board_display().glass());
  }
  const std::string path = "display_bench_animation.gif";
  for (auto _ : state) {
    twin::Animation anim;
    // Frames start 200 ms apart, so the last of the 300 starts at 59.8 s and the end time of 60 s
    // leaves it 200 ms too.
    for (size_t i = 0; i < frames.size(); ++i) anim.add_frame(frames[i], i * 200 * twin::kMs);
    benchmark::DoNotOptimize(anim.write_gif(path, 60 * twin::kS));
  }
  std::remove(path.c_str());
}
BENCHMARK(BM_AnimationMinute)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
