// How fast each program's image runs on the emulated board: virtual seconds
// per wall-clock second, with the button that makes the motor turn held (so
// every encoder edge is an interrupt) and the display refreshed over I2C.
// The images come from the target build: --images DIR, else build/target.
#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>
#include <cstring>
#include <string>

#include "board_session.h"

namespace {

std::string g_images = EMU_DEFAULT_IMAGES;

void BM_Image(benchmark::State& state, const char* program, int button) {
  const emu::ElfImage image = emu::load_elf(g_images + "/" + program + ".elf");
  constexpr double kSeconds = 5.0;
  double wall = 0, cpu = 0;
  for (auto _ : state) {
    emu::BoardSetup setup;
    setup.holds = {{button, 500 * emu::kMs, emu::kNever}};
    emu::BoardSession session(image, setup, false);
    const auto t0 = std::chrono::steady_clock::now();
    const std::clock_t c0 = std::clock();
    const auto r = session.run_until(static_cast<emu::Time>(kSeconds * 1e9));
    cpu += static_cast<double>(std::clock() - c0) / CLOCKS_PER_SEC;
    wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (r.reason != emu::Emulator::Stop::TimeUp) state.SkipWithError(r.message.c_str());
    const emu::Profile p = session.profile();
    state.counters["edges_per_virtual_s"] = static_cast<double>(p.encoder_edges) / kSeconds;
    state.counters["instructions_per_virtual_s"] = static_cast<double>(p.stats.instructions) / kSeconds;
    state.counters["unicorn_starts_per_virtual_s"] = static_cast<double>(p.stats.round_trips) / kSeconds;
    state.counters["fast_forwarded_share"] =
        static_cast<double>(p.stats.skipped_cycles) / static_cast<double>(p.stats.cycles);
  }
  // On a busy machine the wall clock also counts other processes' time;
  // the CPU figure is what the emulator itself took.
  state.counters["virtual_s_per_wall_s"] = kSeconds * static_cast<double>(state.iterations()) / wall;
  state.counters["virtual_s_per_cpu_s"] = kSeconds * static_cast<double>(state.iterations()) / cpu;
}

// Button 5: the 100 rpm step; button 4: +20 rpm a pass; button 1: the
// square wave (the gain-tuning program runs its square wave anyway).
BENCHMARK_CAPTURE(BM_Image, motor_pcontrol, "motor_pcontrol", 5)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_Image, motor_openloop, "motor_openloop", 4)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_Image, motor_gaintuning, "motor_gaintuning", 1)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--images") == 0) g_images = argv[i + 1];
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}
