/*
 * Turns a speed error into a percent duty, by PID law or by relay, and evaluates a relay run. Both
 * controllers carry state from one step to the next, so calls must follow the order of time. The
 * relay also logs its samples and upward switches, which estimate() reads afterwards; the
 * amplitude passed there must be the one the relay ran with.
 */
#include "pid.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "zn_analysis.h"

namespace twin_tool {

double Pid::step(double reference, double measurement, double dt_s) {
  const double e = reference - measurement;
  p_ = g_.kp * e;
  d_ = 0;
  double integral = integral_;
  if (started_ && dt_s > 0) {
    if (g_.td_s > 0) d_ = -g_.kp * g_.td_s * (measurement - last_measurement_) / dt_s;
    if (g_.ti_s > 0) integral += g_.kp / g_.ti_s * e * dt_s;
  }
  started_ = true;
  last_measurement_ = measurement;
  const double u = p_ + integral + d_;
  // Integrate only while that does not push a limited output further out.
  const bool winding = (u > limit_ && e > 0) || (u < -limit_ && e < 0);
  // The test uses the new integral, the output the kept one. At limit 100, p 90 and integral 15
  // with e > 0, this step's share is dropped and 105 is clamped to 100; an error of opposite sign
  // is still integrated.
  if (!winding) integral_ = integral;
  return std::clamp(p_ + integral_ + d_, -limit_, limit_);
}

double Relay::step(double reference, double measurement, double t_s) {
  samples_.push_back({t_s, measurement});
  if (!started_) {
    started_ = true;
    since_ = t_s;
    high_ = measurement < reference;
    if (high_) ups_.push_back(t_s);
  }
  const double e = reference - measurement;
  if (high_ && e < -s_.hysteresis_rpm) {
    high_ = false;
    high_time_ = t_s - since_;
    since_ = t_s;
  } else if (!high_ && e > s_.hysteresis_rpm) {
    high_ = true;
    // Even out the two half cycles: u's mean over the cycle moves towards
    // where the high and the low part would take equal times.
    const double low_time = t_s - since_;
    // High for 0.3 s and low for 0.1 s at amplitude 5 raises the bias by 5 * 0.2 / 0.4 = 2.5. A
    // run that starts low has no high time at its first upward switch, so the bias stays.
    if (high_time_ > 0 && low_time > 0) {
      bias_ += s_.amplitude_pct * (high_time_ - low_time) / (high_time_ + low_time);
    }
    since_ = t_s;
    ups_.push_back(t_s);
  }
  return bias_ + (high_ ? s_.amplitude_pct : -s_.amplitude_pct);
}

RelayEstimate estimate(const Relay& relay, double amplitude_pct, double from_s) {
  RelayEstimate r;
  r.bias_pct = relay.bias();
  const auto& ups = relay.cycle_starts();
  const auto& samples = relay.samples();
  double swing = 0, first = -1, last = -1;
  // The last switch only closes the cycle before it, so an unfinished cycle is left out.
  for (std::size_t c = 0; c + 1 < ups.size(); ++c) {
    if (ups[c] < from_s) continue;
    double lo = INFINITY, hi = -INFINITY;
    for (const RelaySample& s : samples) {
      if (s.t_s >= ups[c] && s.t_s < ups[c + 1]) lo = std::min(lo, s.measurement), hi = std::max(hi, s.measurement);
    }
    if (!(hi >= lo)) continue;
    swing += hi - lo;
    ++r.cycles;
    if (first < 0) first = ups[c];
    last = ups[c + 1];
  }
  if (r.cycles == 0) return r;
  r.amplitude_rpm = 0.5 * swing / r.cycles;
  // The relay steps at a fixed period, so its samples are evenly spaced.
  std::vector<double> cycle;
  for (const RelaySample& s : samples) {
    if (s.t_s >= first && s.t_s < last) cycle.push_back(s.measurement);
  }
  if (samples.size() > 1) r.period_s = zn::period(cycle, samples[1].t_s - samples[0].t_s);
  if (r.amplitude_rpm > 0) r.ku = 4.0 * amplitude_pct / (std::numbers::pi * r.amplitude_rpm);
  return r;
}

}  // namespace twin_tool
