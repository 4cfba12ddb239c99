// Ultimate-gain sweep of motor_gaintuning on the twin: runs the program with
// the gain held at each value of a range and measures, in the 50 rpm phases
// of the square wave, the oscillation of the output about its level early
// and late in the phase, and its period. Where the late oscillation stops
// dying away (late/early near 1 and large) is the ultimate gain.
// Usage: gain_sweep [FROM TO STEP [SECONDS]]
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "controller.h"
#include "oscillation.h"
#include "probe.h"
#include "session.h"

namespace {

// A finite decimal number and nothing else.
bool number(const char* text, double& out) {
  char* end = nullptr;
  out = std::strtod(text, &end);
  return end != text && *end == '\0' && std::isfinite(out);
}

}  // namespace

int main(int argc, char** argv) {
  double from = 2.5, to = 5.0, step = 0.1, seconds = 16.5;
  bool ok = argc == 1 || argc == 4 || argc == 5;
  if (argc >= 4) ok = ok && number(argv[1], from) && number(argv[2], to) && number(argv[3], step);
  if (argc >= 5) ok = ok && number(argv[4], seconds);
  if (!ok || !(step > 0) || !(to >= from) || (to - from) / step > 1000 || !(seconds > 4.5) || seconds > 1000) {
    std::fprintf(stderr, "usage: gain_sweep [FROM TO STEP [SECONDS]]\n");
    return 2;
  }
  std::printf("gain   mean_rpm  early_rms  late_rms  late/early  period_s\n");
  for (double k = from; k <= to + 1e-9; k += step) {
    twin_tool::RunSetup setup;
    setup.time_s = seconds;
    // Hold the gain: set again at the end of every pass.
    const float gain = static_cast<float>(k);
    setup.on_row = [gain](const twin_tool::PassRow&) { kProp = gain; };
    const auto run = twin_tool::run_program(twin_tool::program_probe(), setup);
    const twin_tool::Oscillation o = twin_tool::measure_oscillation(run.rows);
    std::printf("%5.3f  %8.2f  %9.2f  %8.2f  %10.3f  %8.3f\n", k, o.mean, o.early_rms, o.late_rms,
                o.early_rms > 0 ? o.late_rms / o.early_rms : 0.0, o.period_s);
    std::fflush(stdout);
  }
  return 0;
}
