// Ultimate-gain sweep of motor_gaintuning on the twin: runs the program with
// the gain held at each value of a range and measures, in the 50 rpm phases
// of the square wave, how the oscillation of the output grows or decays per
// cycle and its period. The gain where growth crosses 1 is the ultimate
// gain. Usage: gain_sweep [FROM TO STEP [SECONDS]]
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
  double growth = 0;    // amplitude ratio per cycle (1 = steady)
  double period_s = 0;  // mean time between maxima
  double amplitude = 0; // last half peak-to-peak, rpm
  int cycles = 0;
};

// Extremes of y around its mean, from 0.3 s after the step to the phase end.
Oscillation measure(const std::vector<twin_tool::PassRow>& rows) {
  std::vector<double> growths, periods;
  Oscillation o;
  std::size_t i = 0;
  while (i < rows.size()) {
    while (i < rows.size() && rows[i].reference_rpm != 50) ++i;
    const std::size_t begin = i;
    while (i < rows.size() && rows[i].reference_rpm == 50) ++i;
    if (i >= rows.size()) break;  // phase cut off by the end of the run
    std::vector<const twin_tool::PassRow*> phase;
    for (std::size_t k = begin; k < i; ++k) {
      if (rows[k].time_ms - rows[begin].time_ms >= 300.0) phase.push_back(&rows[k]);
    }
    if (phase.size() < 10) continue;
    double mean = 0;
    for (auto* r : phase) mean += r->output_rpm;
    mean /= static_cast<double>(phase.size());
    // Peaks: the largest deviation between two sign changes.
    std::vector<std::pair<double, double>> peaks;  // time, deviation
    double best = 0, best_t = 0;
    int sign = 0;
    for (auto* r : phase) {
      const double d = r->output_rpm - mean;
      const int s = d > 0 ? 1 : (d < 0 ? -1 : 0);
      if (s != 0 && s != sign) {
        if (sign != 0) peaks.push_back({best_t, best});
        sign = s;
        best = d;
        best_t = r->time_ms;
      } else if (std::fabs(d) > std::fabs(best)) {
        best = d;
        best_t = r->time_ms;
      }
    }
    if (peaks.size() < 4) continue;
    // Half peak-to-peak of successive swings; compare first and last.
    const double first = (std::fabs(peaks[0].second) + std::fabs(peaks[1].second)) / 2;
    const double last = (std::fabs(peaks[peaks.size() - 2].second) + std::fabs(peaks.back().second)) / 2;
    const double cycles = static_cast<double>(peaks.size() - 2) / 2.0;
    if (first > 0 && cycles > 0) growths.push_back(std::pow(last / first, 1.0 / cycles));
    periods.push_back((peaks.back().first - peaks.front().first) / 1000.0 / (static_cast<double>(peaks.size() - 1) / 2.0));
    o.amplitude = last;
    o.cycles += static_cast<int>(cycles);
  }
  for (double g : growths) o.growth += g / static_cast<double>(growths.size());
  for (double p : periods) o.period_s += p / static_cast<double>(periods.size());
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
  std::printf("gain   growth/cycle  period_s  amplitude_rpm  cycles\n");
  for (double k = from; k <= to + 1e-9; k += step) {
    twin_tool::RunSetup setup;
    setup.time_s = seconds;
    // Hold the gain: set again at the end of every pass.
    const float gain = static_cast<float>(k);
    setup.on_row = [gain](const twin_tool::PassRow&) { kProp = gain; };
    const auto run = twin_tool::run_program(twin_tool::program_probe(), setup);
    const Oscillation o = measure(run.rows);
    std::printf("%5.3f  %12.4f  %8.3f  %13.2f  %6d\n", k, o.growth, o.period_s, o.amplitude, o.cycles);
    std::fflush(stdout);
  }
  return 0;
}
