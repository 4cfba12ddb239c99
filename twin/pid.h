// Speed controllers for trials on the twin beside the firmware's own P
// loop: a PID law with output limit and anti-windup, and a relay with
// hysteresis for Åström–Hägglund autotuning. Plain arithmetic on the
// reference, the measured speed and the time step; the caller applies the
// output (percent duty) and measures the speed.
#pragma once
#include <vector>

namespace twin_tool {

// Gains of u = Kp (e + (1/Ti) ∫e dt + Td de/dt), Kp in percent duty per
// rpm of error. ti_s = 0: no integral part; td_s = 0: no derivative part.
struct PidGains {
  double kp = 0;
  double ti_s = 0;
  double td_s = 0;
};

// One step per control period:
//  - the derivative acts on the measurement, not the error, so a step of
//    the reference gives no kick (de/dt = -dy/dt while the reference
//    stands, which is when the derivative part matters);
//  - the output is limited to ±limit percent;
//  - anti-windup by conditional integration: the error is not integrated
//    while the output is at its limit and the error would drive it
//    further, so the integral holds what it had when the limit was reached.
class Pid {
 public:
  explicit Pid(const PidGains& gains, double limit_pct = 100.0) : g_(gains), limit_(limit_pct) {}

  // Duty in percent for this period. dt_s is the time since the last step
  // (ignored at the first step, which has no derivative and integrates
  // nothing).
  double step(double reference, double measurement, double dt_s);

  double integral() const { return integral_; }  // percent
  double proportional() const { return p_; }      // percent, last step
  double derivative() const { return d_; }        // percent, last step

 private:
  PidGains g_;
  double limit_;
  double integral_ = 0;
  double p_ = 0, d_ = 0;
  double last_measurement_ = 0;
  bool started_ = false;
};

// Relay on the error with hysteresis around a bias: u = bias + d while the
// output is below the reference by more than h, bias - d once it is above
// by more than h. The bias settles itself: at each upward switch it moves
// so as to even out the time spent at the two outputs (a bias too low
// keeps the output low for longer). The limit cycle's amplitude a and
// period give Ku ≈ 4d/(πa) and Tu.
struct RelaySetup {
  double amplitude_pct = 5.0;  // d
  double hysteresis_rpm = 1.0; // h
  double bias_pct = 10.0;      // where the bias starts
};

struct RelaySample {
  double t_s = 0;
  double measurement = 0;
};

class Relay {
 public:
  explicit Relay(const RelaySetup& setup) : s_(setup), bias_(setup.bias_pct) {}

  // Duty in percent for this period, at time t_s.
  double step(double reference, double measurement, double t_s);

  double bias() const { return bias_; }
  // Times of the upward switches (u goes to bias + d), each the start of a
  // cycle.
  const std::vector<double>& cycle_starts() const { return ups_; }
  const std::vector<RelaySample>& samples() const { return samples_; }

 private:
  RelaySetup s_;
  double bias_;
  bool high_ = true;
  bool started_ = false;
  double since_ = 0;  // time of the last switch
  double high_time_ = 0;
  std::vector<double> ups_;
  std::vector<RelaySample> samples_;
};

// What a relay run shows over its complete cycles from `from_s` on:
// amplitude a (half the mean peak-to-peak of the measurement per cycle),
// period (the one estimate of zn_analysis.h, over those cycles) and
// Ku = 4d/(πa) in percent duty per rpm. cycles = 0 when there are none.
struct RelayEstimate {
  int cycles = 0;
  double amplitude_rpm = 0;
  double period_s = 0;
  double ku = 0;
  double bias_pct = 0;
};
RelayEstimate estimate(const Relay& relay, double amplitude_pct, double from_s);

}  // namespace twin_tool
