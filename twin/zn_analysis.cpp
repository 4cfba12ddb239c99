#include "zn_analysis.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>

namespace twin_tool::zn {

namespace {

// Fewest samples in a stretch, and fewest swings in all, for a period.
constexpr std::size_t kMinSamples = 8;
constexpr int kMinSwings = 2;
// Least correlation of neighbouring samples, relative to the variance, for
// a swing (a sine has cos(2 pi / samples per period): 0.25 at 4.8).
constexpr double kMinNeighbourCorrelation = 0.25;
// Half-width of the band about the mean that a rise must cross, relative to
// the stretch's RMS: wide enough that noise on a crossing does not count
// twice, narrow enough that the smaller swings between refresh holds count.
constexpr double kBand = 0.25;

// The output in [from_s, to_s) of a trace, and the mean step between its samples.
std::vector<double> window(const std::vector<Sample>& trace, double from_s, double to_s, double* dt_s) {
  std::vector<double> x;
  double first = 0, last = 0;
  for (const Sample& s : trace) {
    if (s.t_s >= from_s && s.t_s < to_s) {
      if (x.empty()) first = s.t_s;
      last = s.t_s;
      x.push_back(s.output_rpm);
    }
  }
  if (dt_s) *dt_s = x.size() > 1 ? (last - first) / static_cast<double>(x.size() - 1) : 0.0;
  return x;
}

}  // namespace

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

double period(const std::vector<std::vector<double>>& stretches, double dt_s) {
  if (!(dt_s > 0)) return 0.0;
  double span = 0;  // samples from the first to the last rise, summed
  int swings = 0;
  for (const std::vector<double>& x : stretches) {
    if (x.size() < kMinSamples) continue;
    double mean = 0;
    for (double v : x) mean += v;
    mean /= static_cast<double>(x.size());
    double var = 0, neighbours = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
      var += (x[i] - mean) * (x[i] - mean);
      if (i + 1 < x.size()) neighbours += (x[i] - mean) * (x[i + 1] - mean);
    }
    // Flicker from sample to sample (the measurement's steps, noise) is no
    // swing: a swing spans several samples, so neighbours correlate.
    if (!(var > 0) || neighbours < kMinNeighbourCorrelation * var) continue;
    const double band = kBand * std::sqrt(var / static_cast<double>(x.size()));
    // Rises through the mean: from below mean - band to above mean + band,
    // timed where the line between the last sample at or below the mean
    // and the next one meets it.
    double first = -1, last = -1;
    int rises = 0;
    bool below = false;
    std::size_t at_or_below = x.size();
    for (std::size_t i = 0; i < x.size(); ++i) {
      if (x[i] <= mean) at_or_below = i;
      if (x[i] < mean - band) {
        below = true;
      } else if (x[i] > mean + band && below && at_or_below + 1 < x.size()) {
        const std::size_t j = at_or_below;
        const double t = static_cast<double>(j) + (mean - x[j]) / (x[j + 1] - x[j]);
        if (rises == 0) first = t;
        last = t;
        ++rises;
        below = false;
      }
    }
    if (rises >= 2) {
      span += last - first;
      swings += rises - 1;
    }
  }
  return swings >= kMinSwings ? span / swings * dt_s : 0.0;
}

double period(const std::vector<double>& values, double dt_s) { return period(std::vector<std::vector<double>>{values}, dt_s); }

Verdict judge(double gain, const std::vector<Sample>& trace, double level_rpm, const Criterion& c) {
  Verdict v;
  v.gain = gain;
  std::vector<std::vector<double>> late_parts;
  double dt_sum = 0;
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
    v.mean_rpm += mean;
    v.early_rms += early;
    v.late_rms += late;
    if (late >= c.min_late_rms && late >= c.min_ratio * early) {
      ++v.sustained;
      // The period of what is left: the late part of the level.
      double dt = 0;
      late_parts.push_back(window(trace, level.start_s + c.early_to_s, level.end_s, &dt));
      dt_sum += dt;
    }
  }
  if (v.levels > 0) {
    v.mean_rpm /= v.levels;
    v.early_rms /= v.levels;
    v.late_rms /= v.levels;
  }
  if (v.sustains() && !late_parts.empty()) v.period_s = period(late_parts, dt_sum / static_cast<double>(late_parts.size()));
  return v;
}

Search search(const std::function<Verdict(double)>& trial, double lo, double hi, double tolerance,
              const Limits& limits) {
  Search s;
  s.first_lo = s.lo = lo;
  s.first_hi = s.hi = hi;
  if (!(lo < hi) || !(tolerance > 0) || !(limits.factor > 1) || !(limits.min_gain <= lo) ||
      !(hi <= limits.max_gain)) {
    s.problem = "the lower gain must be below the upper one, both within the limits, and the tolerance positive";
    return s;
  }
  const auto run = [&](double gain) {
    s.trials.push_back(trial(gain));
    return s.trials.back();
  };
  char text[200];
  // The lower end: while it sustains, it is the new upper end.
  bool hi_known = false;
  for (int n = 0;; ++n) {
    const Verdict v = run(s.lo);
    if (!v.sustains()) break;
    if (n == limits.widenings || s.lo <= limits.min_gain) {
      std::snprintf(text, sizeof text, "no ultimate gain: the loop oscillates even at the lowest gain tried, %.3g",
                    s.lo);
      s.problem = text;
      s.no_bracket = true;
      return s;
    }
    s.hi = s.lo;
    s.at_hi = v;
    hi_known = true;
    s.lo = std::max(limits.min_gain, s.lo / limits.factor);
  }
  // The upper end: while it settles, it is the new lower end.
  for (int n = 0; !hi_known; ++n) {
    const Verdict v = run(s.hi);
    if (v.sustains()) {
      s.at_hi = v;
      break;
    }
    if (n == limits.widenings || s.hi >= limits.max_gain) {
      std::snprintf(text, sizeof text, "no ultimate gain: the oscillation dies away even at the highest gain tried, %.3g",
                    s.hi);
      s.problem = text;
      s.no_bracket = true;
      return s;
    }
    s.lo = s.hi;
    s.hi = std::min(limits.max_gain, s.hi * limits.factor);
  }
  s.found_lo = s.lo;
  s.found_hi = s.hi;
  while (s.hi - s.lo > tolerance) {
    const double mid = 0.5 * (s.lo + s.hi);
    const Verdict v = run(mid);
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
  // The step itself falls between two samples, so a crossing may come
  // before the level's first sample (a negative time).
  const auto crossing = [&](double share) -> std::optional<double> {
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
    return std::nullopt;
  };
  const auto t10 = crossing(0.1), t90 = crossing(0.9);
  r.rise_s = t10 && t90 ? *t90 - *t10 : -1.0;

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
