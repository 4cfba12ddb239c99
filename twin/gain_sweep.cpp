// Ultimate-gain sweep of motor_gaintuning on the twin: runs the program with
// the gain held at each value of a range and measures, in the 50 rpm phases
// of the square wave, the oscillation of the output about its level early
// and late in the phase, and its period. Where the late oscillation stops
// dying away (late/early near 1 and large) is the ultimate gain. Usage: gain_sweep [FROM TO STEP [SECONDS]]
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "controller.h"
#include "probe.h"
#include "session.h"

namespace {

struct Oscillation {
  double early_rms = 0;  // rpm, 0.3 .. 1.3 s after the step to 50 rpm
  double late_rms = 0;   // rpm, 1.9 .. 2.9 s after it
  double period_s = 0;   // from the crossings of the mean
  double mean = 0;       // rpm, level the output oscillates about
};

// Averages over every complete 50 rpm phase of the run.
Oscillation measure(const std::vector<twin_tool::PassRow>& rows) {
  Oscillation o;
  int phases = 0, periods = 0;
  std::size_t i = 0;
  while (i < rows.size()) {
    while (i < rows.size() && rows[i].reference_rpm != 50) ++i;
    const std::size_t begin = i;
    while (i < rows.size() && rows[i].reference_rpm == 50) ++i;
    if (i >= rows.size()) break;  // cut off by the end of the run
    const double t0 = rows[begin].time_ms / 1000.0;
    double mean = 0;
    int n = 0;
    for (std::size_t k = begin; k < i; ++k) {
      if (rows[k].time_ms / 1000.0 - t0 >= 0.3) {
        mean += rows[k].output_rpm;
        ++n;
      }
    }
    if (n == 0) continue;
    mean /= n;
    double early = 0, late = 0;
    int ne = 0, nl = 0;
    // Crossings of the mean with a dead band of two speed counts, so that
    // the measurement's own steps do not count as oscillation.
    constexpr double kBand = 1.6;
    int side = 0;
    double first_cross = -1, last_cross = -1;
    int crossings = 0;
    for (std::size_t k = begin; k < i; ++k) {
      const double t = rows[k].time_ms / 1000.0 - t0;
      const double d = rows[k].output_rpm - mean;
      if (t >= 0.3 && t < 1.3) { early += d * d; ++ne; }
      if (t >= 1.9 && t < 2.9) { late += d * d; ++nl; }
      if (t < 0.3) continue;
      const int s = d > kBand ? 1 : (d < -kBand ? -1 : 0);
      if (s != 0 && s != side) {
        if (side != 0) {
          if (first_cross < 0) first_cross = t;
          last_cross = t;
          ++crossings;
        }
        side = s;
      }
    }
    o.early_rms += ne ? std::sqrt(early / ne) : 0;
    o.late_rms += nl ? std::sqrt(late / nl) : 0;
    o.mean += mean;
    ++phases;
    if (crossings >= 3) {
      o.period_s += 2.0 * (last_cross - first_cross) / (crossings - 1);
      ++periods;
    }
  }
  if (phases) {
    o.early_rms /= phases;
    o.late_rms /= phases;
    o.mean /= phases;
  }
  if (periods) o.period_s /= periods;
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  double from = 2.5, to = 5.0, step = 0.1, seconds = 16.5;
  if (argc >= 4) {
    from = std::atof(argv[1]);
    to = std::atof(argv[2]);
    step = std::atof(argv[3]);
  }
  if (argc >= 5) seconds = std::atof(argv[4]);
  if (!(step > 0) || !(to >= from) || !(seconds > 4.5) || seconds > 1000) {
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
    const Oscillation o = measure(run.rows);
    std::printf("%5.3f  %8.2f  %9.2f  %8.2f  %10.3f  %8.3f\n", k, o.mean, o.early_rms, o.late_rms,
                o.early_rms > 0 ? o.late_rms / o.early_rms : 0.0, o.period_s);
    std::fflush(stdout);
  }
  return 0;
}
