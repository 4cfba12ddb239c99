#include "zn_analysis.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace twin_tool::zn {

std::vector<Level> complete_levels(const std::vector<Sample>& trace, double level_rpm) {
  std::vector<Level> out;
  std::size_t i = 0;
  // A level that is already on at the first sample has no known start.
  while (i < trace.size() && trace[i].reference_rpm == level_rpm) ++i;
  while (i < trace.size()) {
    while (i < trace.size() && trace[i].reference_rpm != level_rpm) ++i;
    if (i >= trace.size()) break;
    const std::size_t begin = i;
    while (i < trace.size() && trace[i].reference_rpm == level_rpm) ++i;
    if (i >= trace.size()) break;  // cut off by the end of the trace
    out.push_back({trace[begin].t_s, trace[i].t_s});
  }
  return out;
}

std::string describe(const Criterion& c) {
  char text[400];
  std::snprintf(text, sizeof text,
                "sustained: in a level, the RMS of the output about its mean (from %.1f s on) %.1f..%.1f s after "
                "the step is at least %.0f %% of that %.1f..%.1f s after it and at least %.1f rpm; a gain "
                "sustains when at least half of its complete levels do",
                c.settle_s, c.late_from_s, c.late_to_s, 100.0 * c.min_ratio, c.early_from_s, c.early_to_s,
                c.min_late_rms);
  return text;
}

double period(const std::vector<Sample>& trace, double from_s, double to_s) {
  std::vector<double> x;
  for (const Sample& s : trace) {
    if (s.t_s >= from_s && s.t_s < to_s) x.push_back(s.output_rpm);
  }
  if (x.size() < 8 || trace.size() < 2) return 0.0;
  const double dt = trace[1].t_s - trace[0].t_s;
  double mean = 0;
  for (double v : x) mean += v;
  mean /= static_cast<double>(x.size());
  for (double& v : x) v -= mean;
  // Autocorrelation up to half the window, each lag normalised by its
  // overlap so that long lags are not favoured or penalised.
  const std::size_t max_lag = x.size() / 2;
  std::vector<double> r(max_lag + 1, 0.0);
  for (std::size_t lag = 0; lag <= max_lag; ++lag) {
    double sum = 0;
    for (std::size_t i = 0; i + lag < x.size(); ++i) sum += x[i] * x[i + lag];
    r[lag] = sum / static_cast<double>(x.size() - lag);
  }
  if (!(r[0] > 0)) return 0.0;
  // The first positive peak after the first dip below zero.
  std::size_t lag = 1;
  while (lag <= max_lag && r[lag] > 0) ++lag;
  std::size_t best = 0;
  for (; lag < max_lag && best == 0; ++lag) {
    if (r[lag] > 0 && r[lag] > r[lag - 1] && r[lag] >= r[lag + 1]) best = lag;
  }
  if (best == 0) return 0.0;
  // Parabola through the peak and its neighbours.
  const double a = r[best - 1], b = r[best], c = r[best + 1];
  const double denom = a - 2 * b + c;
  const double shift = denom != 0 ? 0.5 * (a - c) / denom : 0.0;
  return (static_cast<double>(best) + shift) * dt;
}

Verdict judge(double gain, const std::vector<Sample>& trace, double level_rpm, const Criterion& c) {
  Verdict v;
  v.gain = gain;
  double period_sum = 0;
  int periods = 0;
  for (const Level& level : complete_levels(trace, level_rpm)) {
    double mean = 0;
    int n = 0;
    for (const Sample& s : trace) {
      if (s.t_s >= level.start_s + c.settle_s && s.t_s < level.end_s) {
        mean += s.output_rpm;
        ++n;
      }
    }
    if (n == 0) continue;
    mean /= n;
    double early = 0, late = 0;
    int ne = 0, nl = 0;
    for (const Sample& s : trace) {
      const double t = s.t_s - level.start_s;
      const double d = s.output_rpm - mean;
      if (t >= c.early_from_s && t < c.early_to_s) early += d * d, ++ne;
      if (t >= c.late_from_s && t < c.late_to_s) late += d * d, ++nl;
    }
    if (ne == 0 || nl == 0) continue;
    early = std::sqrt(early / ne);
    late = std::sqrt(late / nl);
    ++v.levels;
    v.early_rms += early;
    v.late_rms += late;
    if (late >= c.min_late_rms && late >= c.min_ratio * early) {
      ++v.sustained;
      // The period of what is left: the late part of the level.
      const double p = period(trace, level.start_s + c.early_to_s, level.end_s);
      if (p > 0) period_sum += p, ++periods;
    }
  }
  if (v.levels > 0) {
    v.early_rms /= v.levels;
    v.late_rms /= v.levels;
  }
  if (periods > 0) v.period_s = period_sum / periods;
  return v;
}

Search bisect(const std::function<Verdict(double)>& trial, double lo, double hi, double tolerance) {
  Search s;
  s.lo = lo;
  s.hi = hi;
  if (!(lo < hi) || !(tolerance > 0)) {
    s.problem = "the lower gain must be below the upper one and the tolerance positive";
    return s;
  }
  const Verdict at_lo = trial(lo);
  s.trials.push_back(at_lo);
  if (at_lo.sustains()) {
    s.problem = "the oscillation is already sustained at the lower gain";
    return s;
  }
  s.at_hi = trial(hi);
  s.trials.push_back(s.at_hi);
  if (!s.at_hi.sustains()) {
    s.problem = "the oscillation dies away even at the upper gain";
    return s;
  }
  while (s.hi - s.lo > tolerance) {
    const double mid = 0.5 * (s.lo + s.hi);
    const Verdict v = trial(mid);
    s.trials.push_back(v);
    if (v.sustains()) {
      s.hi = mid;
      s.at_hi = v;
    } else {
      s.lo = mid;
    }
  }
  return s;
}

std::vector<Rule> table(double ku, double tu) {
  return {
      {"P", 0.5 * ku, 0, 0},
      {"PI", 0.45 * ku, tu / 1.2, 0},
      {"PID", 0.6 * ku, 0.5 * tu, 0.125 * tu},
      {"PID, some overshoot", ku / 3.0, 0.5 * tu, tu / 3.0},
      {"PID, no overshoot", 0.2 * ku, 0.5 * tu, tu / 3.0},
  };
}

StepResponse step_response(const std::vector<Sample>& trace, const Level& level, double level_rpm,
                           double band_share) {
  StepResponse r;
  // Start: the last sample before the step; end: the mean of the last second.
  std::size_t first = 0;
  while (first < trace.size() && trace[first].t_s < level.start_s) ++first;
  if (first == 0 || first >= trace.size()) return r;
  r.initial_rpm = trace[first - 1].output_rpm;
  double sum = 0;
  int n = 0;
  for (std::size_t k = first; k < trace.size() && trace[k].t_s < level.end_s; ++k) {
    if (trace[k].t_s >= level.end_s - 1.0) sum += trace[k].output_rpm, ++n;
  }
  if (n == 0) return r;
  r.final_rpm = sum / n;
  r.steady_error_rpm = level_rpm - r.final_rpm;
  const double change = r.final_rpm - r.initial_rpm;
  if (change == 0) return r;

  // Crossing time of a share of the change, interpolated between samples.
  const auto crossing = [&](double share) {
    const double y = r.initial_rpm + share * change;
    for (std::size_t k = first; k < trace.size() && trace[k].t_s < level.end_s; ++k) {
      if ((trace[k].output_rpm - y) * change >= 0) {
        const Sample& b = trace[k];
        const Sample& a = trace[k - 1];
        const double t = b.output_rpm == a.output_rpm
                             ? b.t_s
                             : a.t_s + (y - a.output_rpm) / (b.output_rpm - a.output_rpm) * (b.t_s - a.t_s);
        return std::clamp(t, a.t_s, b.t_s) - level.start_s;
      }
    }
    return -1.0;
  };
  const double t10 = crossing(0.1), t90 = crossing(0.9);
  r.rise_s = t10 >= 0 && t90 >= 0 ? t90 - t10 : -1.0;

  double peak = 0;  // furthest past the final value, in the direction of the change
  double settled_since = level.start_s;
  const double band = band_share * std::fabs(change);
  for (std::size_t k = first; k < trace.size() && trace[k].t_s < level.end_s; ++k) {
    const double past = (trace[k].output_rpm - r.final_rpm) * (change > 0 ? 1 : -1);
    peak = std::max(peak, past);
    if (std::fabs(trace[k].output_rpm - r.final_rpm) > band) settled_since = trace[k + 1 < trace.size() ? k + 1 : k].t_s;
  }
  r.overshoot_pct = 100.0 * peak / std::fabs(change);
  r.settling_s = settled_since - level.start_s;
  return r;
}

}  // namespace twin_tool::zn
