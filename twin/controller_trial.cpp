/*
 * Runs a speed controller or a relay against the simulated motor and turns the recorded speed into
 * step, load and relay figures. A control law is placed in g_loop, and run_loop hands trial_main
 * to run_program as the firmware to execute. The firmware loop calls the law once per pass and
 * publishes reference, error and duty in g_loop, where the probe and the samplers read them. Since
 * all runs share g_loop, they must follow one another and never overlap.
 */
#include "controller_trial.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>

#include "gpio.h"
#include "main.h"
#include "motor.h"
#include "probe.h"
#include "session.h"
#include "speed_sampler.h"
#include "stm32f4xx_hal.h"
#include "tim.h"
#include "twin/core.h"
#include "twin/plant.h"
#include "twin/tim.h"

namespace twin_tool::trial {

// Percent of duty per rpm at the output: the gear ratio converts output speed to motor speed, and
// full duty stands for the motor speed at supply voltage.
double duty_per_rpm() { return 100.0 * MOTOR_GEAR_RATIO / static_cast<double>(MOTOR_RPM_AT_SUPPLY_VOLTAGE); }

namespace {

// A control law: duty in percent from reference, measured speed, time and
// the time since the last pass.
using Law = std::function<double(double reference, double measured, double t_s, double dt_s)>;

// The loop's state, in static storage: a run leaves trial_main by longjmp.
struct Loop {
  Law law;
  double level_rpm = 50;
  std::uint32_t step_ms = 1000;
  std::int32_t reference = 0;
  float error = 0;
  float duty = 0;
} g_loop;

// The board brought up as the closed-loop programs do it for the drive and
// the speed sample, then one pass per pause.
void trial_main() {
  HAL_Init();
  SystemClock_Config();
  MX_GPIO_Init();
  MX_TIM2_Init();
  MX_TIM3_Init();
  MX_TIM10_Init();
  Motor_Init();
  std::uint32_t last = HAL_GetTick();
  const std::uint32_t start = last;
  for (;;) {
    const std::uint32_t now = HAL_GetTick();
    // The unsigned difference stays right if the tick wraps. The cast drops any fraction, so a
    // level of 50.7 runs as 50.
    g_loop.reference = now - start >= g_loop.step_ms ? static_cast<std::int32_t>(g_loop.level_rpm) : 0;
    // Read once, so that the law and the published error use the same speed.
    const float measured = outputSpeed_rpm;
    // The law is not called while the reference is 0, so a controller gathers no state before the
    // step. Its first call still gets a normal dt, because last is updated on each pass.
    const double duty = g_loop.reference == 0 ? 0.0
                                              : g_loop.law(g_loop.reference, measured, (now - start) / 1000.0,
                                                           (now - last) / 1000.0);
    last = now;
    g_loop.error = static_cast<float>(g_loop.reference) - measured;
    g_loop.duty = static_cast<float>(duty);
    Motor_SetPWMDutyPercent(g_loop.duty);
    HAL_Delay(kPause_ms);
  }
}

const ProgramProbe& trial_probe() {
  // The readers are plain functions without captures, which is why the loop's state has to be
  // reachable as a global.
  static const ProgramProbe probe{
      "controller_trial",
      trial_main,
      true,
      [] { return g_loop.reference; },
      [] { return g_loop.error; },
      [] { return g_loop.duty; },
      [] { return 0.0f; },
      program_probe().clear_statics,
  };
  return probe;
}

// Reference, measured and true speed and duty every 2 ms during a run.
class Sampler final : public twin::Source {
 public:
  explicit Sampler(std::vector<Point>& out) : out_(out) {}
  twin::Time next_due() const override { return due_; }
  void fire(twin::Time t) override {
    out_.push_back({static_cast<double>(t) / 1e9, static_cast<double>(g_loop.reference),
                    static_cast<double>(outputSpeed_rpm), static_cast<double>(g_loop.duty),
                    twin::plant::output_speed_rpm()});
    // Counts from the time it fired, starting with a sample at 0.
    due_ = t + kEvery;
  }

 private:
  static constexpr twin::Time kEvery = 2 * twin::kMs;
  std::vector<Point>& out_;
  twin::Time due_ = 0;
};

std::vector<Point> run_loop(Law law, const Scenario& sc, bool with_load, std::vector<zn::Sample>* speed = nullptr) {
  g_loop = Loop{};
  g_loop.law = std::move(law);
  g_loop.level_rpm = sc.level_rpm;
  // Adding 0.5 rounds to the nearest millisecond, so a product of 999.9999 gives 1000 and not 999.
  g_loop.step_ms = static_cast<std::uint32_t>(sc.step_s * 1000.0 + 0.5);
  std::vector<Point> points;
  // One point per 2 ms is 500 a second; the two extra cover both ends, so 4 s needs 2001 and
  // reserves 2002.
  points.reserve(static_cast<std::size_t>(sc.time_s * 500) + 2);
  Sampler sampler(points);
  std::vector<zn::Sample> ignored;
  SpeedSampler speed_sampler(speed ? *speed : ignored, [] { return static_cast<double>(g_loop.reference); });
  RunSetup setup;
  setup.time_s = sc.time_s;
  setup.keep_rows = false;
  if (with_load) {
    setup.load_nm = sc.load_nm;
    setup.load_steps = sc.load_steps;
  }
  setup.before_run = [&sampler, &speed_sampler] {
    twin::add_source(&sampler);
    twin::add_source(&speed_sampler);
  };
  run_program(trial_probe(), setup);
  // The samplers are locals of this function; left registered, they would be dangling pointers in
  // the scheduler.
  twin::remove_source(&sampler);
  twin::remove_source(&speed_sampler);
  // Releases the controller held by the law, which g_loop would otherwise keep alive until the
  // next run.
  g_loop.law = nullptr;
  return points;
}

// The window includes its start but not its end; with no sample inside, the result is NAN.
double mean_output(const std::vector<zn::Sample>& points, double from_s, double to_s) {
  double sum = 0;
  int n = 0;
  for (const zn::Sample& p : points) {
    if (p.t_s >= from_s && p.t_s < to_s) sum += p.output_rpm, ++n;
  }
  return n ? sum / n : NAN;
}

LoadResponse load_response(const std::vector<zn::Sample>& points, const Scenario& sc) {
  LoadResponse r;
  // The mean before the load needs one full second after the reference step. Without a load step,
  // or with an earlier one, present is not set here.
  if (sc.load_steps.empty() || sc.load_steps.front().at_s < sc.step_s + 1.0) return r;
  r.present = true;
  r.at_s = sc.load_steps.front().at_s;
  r.nm = sc.load_steps.front().nm;
  // A second load step closes the window, so its effect is not counted as part of the first.
  const double end = sc.load_steps.size() > 1 ? sc.load_steps[1].at_s : sc.time_s;
  r.before_rpm = mean_output(points, r.at_s - 1.0, r.at_s);
  r.after_rpm = mean_output(points, std::max(r.at_s, end - 1.0), end);
  const double band = 0.05 * sc.level_rpm;
  double lowest = r.before_rpm, back_since = r.at_s;
  for (std::size_t k = 0; k < points.size(); ++k) {
    const zn::Sample& p = points[k];
    if (p.t_s < r.at_s || p.t_s >= end) continue;
    lowest = std::min(lowest, p.output_rpm);
    // Ends up at the sample after the last one outside the band, so a brief return does not count
    // as recovery. At level 50 the band is 2.5 rpm; if the last sample outside is at 5.20 s and
    // the next at 5.21 s, a load at 5.0 s gives 0.21 s.
    if (std::fabs(p.output_rpm - r.before_rpm) > band) back_since = k + 1 < points.size() ? points[k + 1].t_s : end;
  }
  r.dip_rpm = r.before_rpm - lowest;
  // Recovery needs at least half a second inside the band before the window ends; -1 means that it
  // did not settle.
  r.recovery_s = back_since < end - 0.5 ? back_since - r.at_s : -1.0;
  return r;
}

}  // namespace

Trial run_trial(const std::string& name, const PidGains& gains, const Scenario& sc) {
  Trial t;
  t.name = name;
  t.gains = gains;
  // std::function copies its target, so the law holds a shared pointer and its copies step the
  // same controller.
  auto pid = std::make_shared<Pid>(gains);
  t.points = run_loop([pid](double r, double y, double, double dt) { return pid->step(r, y, dt); }, sc, true, &t.speed);
  // Ends the step analysis where the load sets in, by the same one-second condition as in
  // load_response.
  const double level_end = sc.load_steps.empty() || sc.load_steps.front().at_s < sc.step_s + 1.0
                               ? sc.time_s
                               : sc.load_steps.front().at_s;
  t.step = zn::step_response(t.speed, zn::Level{sc.step_s, level_end}, sc.level_rpm);
  t.load = load_response(t.speed, sc);
  std::vector<zn::Sample> model = t.speed;
  // Puts the model's speed in place of the measured one, so the same analysis yields comparable
  // figures.
  for (zn::Sample& m : model) m.output_rpm = m.model_rpm;
  t.step_model = zn::step_response(model, zn::Level{sc.step_s, level_end}, sc.level_rpm);
  return t;
}

void run_relay(RelayRun& run, const Scenario& sc) {
  Scenario relay_sc = sc;
  // Leaves the relay exactly run.seconds of action after the step.
  relay_sc.time_s = sc.step_s + run.seconds;
  auto relay = std::make_shared<Relay>(run.setup);
  // Runs without the scenario's loads. The relay is also held here, because its record is needed
  // for the estimate after the run.
  run.points = run_loop([relay](double r, double y, double t, double) { return relay->step(r, y, t); }, relay_sc, false);
  // The bias needs a few cycles to even out; measure the second half.
  run.estimate = estimate(*relay, run.setup.amplitude_pct, sc.step_s + 0.5 * run.seconds);
}

}  // namespace twin_tool::trial
