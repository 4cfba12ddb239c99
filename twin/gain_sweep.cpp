// Ultimate-gain sweep of motor_gaintuning on the twin: runs the program with
// the gain held at each value of a range and measures, in the 50 rpm phases
// of the square wave, the oscillation of the output about its level early
// and late in the phase, and its period. Where the late oscillation stops
// dying away (late/early near 1 and large) is the ultimate gain.
//
// `gain_sweep static` instead drives the motor at constant duties and prints
// the static curve (output speed against duty, friction included) and where
// it meets the P-control program's line d = 4 %/rpm x (100 rpm - y): the
// output that loop settles at with its step reference.
// Usage: gain_sweep [FROM TO STEP [SECONDS]] | gain_sweep static
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "controller.h"
#include "oscillation.h"
#include "probe.h"
#include "session.h"
#include "static_curve.h"

namespace {

// A finite decimal number and nothing else.
bool number(const char* text, double& out) {
  char* end = nullptr;
  out = std::strtod(text, &end);
  return end != text && *end == '\0' && std::isfinite(out);
}

int static_curve() {
  std::printf("duty_%%  output_rpm\n");
  for (double d = 0; d <= 100.0 + 1e-9; d += d < 30 ? 2.5 : 10.0) {
    std::printf("%6.1f  %10.2f\n", d, twin_tool::static_speed(d));
    std::fflush(stdout);
  }
  const double y = twin_tool::p_control_output(4.0, 100.0);
  std::printf("P control, gain 4 %%/rpm, reference 100 rpm: output %.2f rpm at %.2f %% duty\n", y,
              4.0 * (100.0 - y));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "static") return static_curve();
  double from = 2.5, to = 5.0, step = 0.1, seconds = 16.5;
  bool ok = argc == 1 || argc == 4 || argc == 5;
  if (argc >= 4) ok = ok && number(argv[1], from) && number(argv[2], to) && number(argv[3], step);
  if (argc >= 5) ok = ok && number(argv[4], seconds);
  if (!ok || !(step > 0) || !(to >= from) || (to - from) / step > 1000 || !(seconds > 4.5) || seconds > 1000) {
    std::fprintf(stderr, "usage: gain_sweep [FROM TO STEP [SECONDS]] | gain_sweep static\n");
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
