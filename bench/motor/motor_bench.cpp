// How fast the twin runs the motor: virtual seconds per wall-clock second
// with the motor at full speed (about 8500 encoder edges per virtual
// second, each through EXTI, the interrupt controller and the firmware's
// decoder), the 1 ms tick and the 50 Hz speed sampling.
#include <benchmark/benchmark.h>

#include "motor_fixture.h"
#include "twin/core.h"
#include "twin/plant.h"

namespace {

void BM_MotorFullSpeed(benchmark::State& state) {
  start_board();
  Motor_Init();
  Motor_SetPWMDutyPercent(0.0f);
  Motor_SetPWMDutyPercent(100.0f);
  twin::advance_by(twin::kS);  // up to speed first

  const twin::Time slice = 100 * twin::kMs;
  const std::uint64_t edges0 = twin::plant::edge_events();
  std::uint64_t slices = 0;
  for (auto _ : state) {
    twin::advance_by(slice);
    ++slices;
  }
  const double virtual_s = static_cast<double>(slices * slice) / static_cast<double>(twin::kS);
  state.counters["virtual_s_per_s"] = benchmark::Counter(virtual_s, benchmark::Counter::kIsRate);
  state.counters["edges_per_virtual_s"] =
      static_cast<double>(twin::plant::edge_events() - edges0) / virtual_s;
  state.counters["count_matches"] = encoderPositionAct == twin::plant::edges() ? 1 : 0;
}
BENCHMARK(BM_MotorFullSpeed)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
