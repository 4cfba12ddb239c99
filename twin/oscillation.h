// Oscillation of the output about its level in the 50 rpm phases of the
// gain-tuning program's square wave, from a run's pass rows: how much is
// left early and late in each phase, and the period.
#pragma once
#include <cmath>
#include <vector>

#include "session.h"

namespace twin_tool {

struct Oscillation {
  double early_rms = 0;  // rpm, 0.3 .. 1.3 s after the step to 50 rpm
  double late_rms = 0;   // rpm, 1.9 .. 2.9 s after it
  double period_s = 0;   // from the crossings of the mean
  double mean = 0;       // rpm, level the output oscillates about
};

// Averages over every complete 50 rpm phase of the run.
inline Oscillation measure_oscillation(const std::vector<twin_tool::PassRow>& rows) {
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

}  // namespace twin_tool
