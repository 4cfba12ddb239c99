// Speed of the twin running a whole program: the firmware's main with its
// display refreshes, the motor turning (and so interrupting on every encoder
// edge) under a held reference button. Reports virtual seconds simulated
// per wall-clock second as "x_realtime" (goal: at least 1000).
#include <benchmark/benchmark.h>

#include <string>

#include "probe.h"
#include "session.h"
#include "twin/plant.h"

namespace {

// Open loop: +20 rpm a pass for 1.5 s, then held (full duty: about 133 rpm at the
// output, 16000 rpm at the motor). Closed loop: the square wave or the
// program's own reference.
twin_tool::RunSetup Setup(double seconds) {
  twin_tool::RunSetup s;
  s.time_s = seconds;
  s.keep_rows = false;
  const std::string name = twin_tool::program_probe().name;
  if (name == "motor_openloop") {
    s.presses = {{4, 0.5, 2.0}};
  } else if (name == "motor_pcontrol") {
    s.presses = {{1, 0.5, {}}};
  }
  return s;
}

void BM_Program(benchmark::State& state) {
  const double seconds = static_cast<double>(state.range(0));
  const twin_tool::ProgramProbe& program = twin_tool::program_probe();
  std::uint64_t edges = 0, passes = 0;
  for (auto _ : state) {
    const auto run = twin_tool::run_program(program, Setup(seconds));
    edges += twin::plant::edge_events();
    passes += run.passes;
    benchmark::DoNotOptimize(run.glass);
  }
  const double iters = static_cast<double>(state.iterations());
  state.counters["x_realtime"] = benchmark::Counter(seconds * iters, benchmark::Counter::kIsRate);
  state.counters["edges_per_run"] = static_cast<double>(edges) / iters;
  state.counters["passes_per_run"] = static_cast<double>(passes) / iters;
  state.SetLabel(program.name);
}
BENCHMARK(BM_Program)->Arg(20)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
