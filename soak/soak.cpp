// Long run of one program on the twin with seeded random button presses
// (and, with --faults, load changes and display unplug windows), checking
// as it goes what must hold at every main-loop pass and every refresh:
//  - no twin fault;
//  - each pass starts on time: the previous pass's pause plus its own bus
//    time (the refresh), within a tick;
//  - the refresh lock: a refresh starts more than 200 ms after the previous
//    one ended and no later than one pass after that (closed-loop
//    programs), or on every pass (open loop); while the display is plugged
//    in, every refresh delivers the whole frame;
//  - the firmware's encoder count equals the motor model's net edges;
//  - reference and gain stay within what the presses so far can reach;
//  - the foreground's stack frame is the same at every pass.
// Prints the figures: passes, refreshes, edges, worst pass time, wall time.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "probe.h"
#include "session.h"
#include "twin/core.h"
#include "twin/i2c.h"
#include "twin/plant.h"
#include "twin/ssd1306.h"

namespace {

using twin::Time;

struct Settings {
  double hours = 1.0;
  unsigned seed = 1;
  bool faults = false;
  std::int64_t tick_start = -1;
};

// The programs' figures the checks count with.
struct ProgramFacts {
  Time pause;
  bool refresh_every_pass;
  Time lock = 200 * twin::kMs;
};

ProgramFacts facts_of(const twin_tool::ProgramProbe& p) {
  if (!p.closed_loop) return {100 * twin::kMs, true};
  return {20 * twin::kMs, false};
}

// Board changes at set virtual times: load torque steps, display unplugged
// and plugged back.
class Schedule final : public twin::Source {
 public:
  struct Change {
    Time at;
    enum Kind { Load, Unplug, Replug } kind;
    double load_nm = 0;
  };
  std::vector<Change> changes;  // sorted by time

  Time next_due() const override { return next_ < changes.size() ? changes[next_].at : twin::kNever; }
  void fire(Time t) override {
    while (next_ < changes.size() && changes[next_].at <= t) {
      const Change& c = changes[next_++];
      if (c.kind == Change::Load) twin::plant::set_load_torque(c.load_nm);
      if (c.kind == Change::Unplug) twin::ssd1306::set_plugged(false);
      if (c.kind == Change::Replug) twin::ssd1306::set_plugged(true);
    }
  }
  // Whether the display was plugged in over all of [from, to].
  bool plugged_throughout(Time from, Time to) const {
    bool plugged = true;
    for (const Change& c : changes) {
      if (c.kind == Change::Load) continue;
      if (c.at <= from) plugged = c.kind == Change::Replug;
      else if (c.at <= to) return false;
    }
    return plugged;
  }

 private:
  std::size_t next_ = 0;
};

struct Checker {
  const twin_tool::ProgramProbe& program;
  ProgramFacts facts;
  const std::vector<twin_tool::Press>& presses;
  const Schedule& schedule;

  std::uint64_t passes = 0, refreshes = 0, violations = 0;
  Time worst_pass = 0;
  Time last_pass = twin::kNever, last_refresh = twin::kNever;
  Time bus_at_pass = 0, bus_at_refresh = 0;
  std::uint64_t data_bytes_at_refresh = 0;
  std::uint64_t refreshes_since_pass = 0;
  const void* frame = nullptr;
  double reach = 0;  // how far the presses so far can have moved reference or gain

  void fail(Time t, const char* what, double value) {
    if (++violations <= 20) {
      std::fprintf(stderr, "%s at %.3f s: %s (%g)\n", program.name, static_cast<double>(t) / 1e9, what, value);
    }
  }

  // Presses overlapping (from, to]: each can move the reference or the gain
  // by one step in a pass (the closed-loop locks only make it fewer).
  int presses_in(Time from, Time to, std::initializer_list<int> buttons) const {
    int n = 0;
    for (const twin_tool::Press& p : presses) {
      if (std::find(buttons.begin(), buttons.end(), p.button) == buttons.end()) continue;
      const Time start = static_cast<Time>(p.start_s * 1e9);
      const Time end = p.end_s ? static_cast<Time>(*p.end_s * 1e9) : twin::kNever;
      if (start <= to && end + 1 >= from) ++n;
    }
    return n;
  }

  void on_pass(const twin_tool::PassRow& row) {
    const int here = 0;
    const Time t = twin::now();
    const Time bus = twin::i2c::bus(1).busy_time();
    if (frame == nullptr) frame = &here;
    if (frame != &here) fail(t, "foreground stack frame moved", static_cast<double>(
        reinterpret_cast<std::intptr_t>(&here) - reinterpret_cast<std::intptr_t>(frame)));
    if (last_pass != twin::kNever) {
      const Time interval = t - last_pass;
      worst_pass = std::max(worst_pass, interval);
      // HAL_Delay waits its pause plus up to one tick; the work is the bus.
      const double late = static_cast<double>(interval) - static_cast<double>(facts.pause + (bus - bus_at_pass));
      if (late < 0 || late > static_cast<double>(twin::kMs) + 1e3) fail(t, "pass not on time (ns late)", late);
      if (facts.refresh_every_pass && refreshes_since_pass != 1) {
        fail(t, "refreshes in a pass", static_cast<double>(refreshes_since_pass));
      }
      check_reach(last_pass, t, row);
    }
    if (static_cast<std::uint32_t>(row.encoder_position) != static_cast<std::uint32_t>(twin::plant::edges())) {
      fail(t, "encoder count differs from the motor's edges",
           static_cast<double>(row.encoder_position) - static_cast<double>(twin::plant::edges()));
    }
    refreshes_since_pass = 0;
    last_pass = t;
    bus_at_pass = bus;
    ++passes;
  }

  void check_reach(Time from, Time to, const twin_tool::PassRow& row) {
    const std::string name = program.name;
    if (name == "motor_openloop") {
      reach += 20.0 * presses_in(from, to, {1, 2, 3, 4, 5});
      if (std::fabs(static_cast<double>(row.reference_rpm)) > reach) fail(to, "reference beyond reach", row.reference_rpm);
    } else if (name == "motor_pcontrol") {
      reach += 20.0 * presses_in(from, to, {2, 4});
      if (std::fabs(static_cast<double>(row.reference_rpm)) > 100.0 + reach || row.reference_rpm % 20 != 0) {
        fail(to, "reference beyond reach", row.reference_rpm);
      }
    } else {
      reach += 0.1 * presses_in(from, to, {1, 5});
      if (row.reference_rpm != 0 && row.reference_rpm != 50) fail(to, "reference not of the square wave", row.reference_rpm);
      if (!(std::fabs(static_cast<double>(row.kprop) - 3.645) <= reach + 1e-3)) fail(to, "gain beyond reach", row.kprop);
    }
  }

  void on_refresh(const twin_tool::Frame& f) {
    const Time bus = twin::i2c::bus(1).busy_time();
    const std::uint64_t data = twin::ssd1306::board_display().data_bytes();
    const Time duration = bus - bus_at_refresh;
    if (!facts.refresh_every_pass && last_refresh != twin::kNever) {
      // Start of this refresh after the end of the last one.
      const Time gap = f.at - duration - last_refresh;
      if (gap + twin::kMs <= facts.lock) fail(f.at, "refresh within the lock (ms)", static_cast<double>(gap) / 1e6);
      if (gap > facts.lock + facts.pause + 2 * twin::kMs) fail(f.at, "refresh missed (ms)", static_cast<double>(gap) / 1e6);
    }
    if (last_refresh != twin::kNever && schedule.plugged_throughout(last_refresh, f.at) &&
        data - data_bytes_at_refresh != 1024) {
      fail(f.at, "refresh not delivered whole (bytes)", static_cast<double>(data - data_bytes_at_refresh));
    }
    last_refresh = f.at;
    bus_at_refresh = bus;
    data_bytes_at_refresh = data;
    ++refreshes;
    ++refreshes_since_pass;
  }
};

std::vector<twin_tool::Press> random_presses(std::mt19937_64& rng, double seconds) {
  std::vector<twin_tool::Press> presses;
  std::exponential_distribution<double> gap(1.0 / 3.0);  // a press every 3 s on average
  std::uniform_real_distribution<double> hold(0.05, 1.5);
  std::uniform_int_distribution<int> button(1, 5);
  for (double t = 1.0 + gap(rng); t < seconds - 2.0; t += gap(rng)) {
    const double h = hold(rng);
    presses.push_back({button(rng), t, t + h});
    t += h;
  }
  return presses;
}

Schedule board_changes(std::mt19937_64& rng, double seconds) {
  Schedule s;
  std::exponential_distribution<double> load_gap(1.0 / 120.0), unplug_gap(1.0 / 600.0);
  std::uniform_real_distribution<double> load(0.0, 0.3), unplugged(0.5, 20.0);
  for (double t = load_gap(rng); t < seconds; t += load_gap(rng)) {
    s.changes.push_back({static_cast<Time>(t * 1e9), Schedule::Change::Load, load(rng)});
  }
  for (double t = unplug_gap(rng); t < seconds; t += unplug_gap(rng)) {
    const double back = t + unplugged(rng);
    s.changes.push_back({static_cast<Time>(t * 1e9), Schedule::Change::Unplug});
    s.changes.push_back({static_cast<Time>(back * 1e9), Schedule::Change::Replug});
    t = back;
  }
  std::stable_sort(s.changes.begin(), s.changes.end(), [](const auto& a, const auto& b) { return a.at < b.at; });
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  const twin_tool::ProgramProbe& program = twin_tool::program_probe();
  Settings s;
  CLI::App app{std::string("Soak of ") + program.name + " on the twin"};
  app.add_option("--hours", s.hours, "virtual hours")->check(CLI::Range(0.001, 1000.0));
  app.add_option("--seed", s.seed, "seed of the presses and board changes");
  app.add_flag("--faults", s.faults, "load changes and display unplug windows as well");
  app.add_option("--tick-start", s.tick_start, "the millisecond counter starts at N")
      ->check(CLI::Range(std::int64_t{0}, std::int64_t{UINT32_MAX}));
  CLI11_PARSE(app, argc, argv);

  const double seconds = s.hours * 3600.0;
  std::mt19937_64 rng(s.seed);
  twin_tool::RunSetup setup;
  setup.time_s = seconds;
  setup.keep_rows = false;
  setup.presses = random_presses(rng, seconds);
  Schedule schedule;
  if (s.faults) schedule = board_changes(rng, seconds);
  if (s.tick_start >= 0) setup.tick_start = static_cast<std::uint32_t>(s.tick_start);
  setup.before_run = [&] { twin::add_source(&schedule); };

  Checker check{program, facts_of(program), setup.presses, schedule};
  setup.on_row = [&](const twin_tool::PassRow& row) { check.on_pass(row); };
  setup.on_frame = [&](const twin_tool::Frame& f) { check.on_refresh(f); };

  const auto wall0 = std::chrono::steady_clock::now();
  const twin_tool::RunOutcome out = twin_tool::run_program(program, setup);
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
  twin::remove_source(&schedule);
  if (out.result.reason != twin::Stop::TimeUp) {
    check.fail(out.result.at, ("twin fault: " + out.result.fault).c_str(), 0);
  }
  std::printf("%s: %.3g h%s, seed %u, tick from %" PRId64 ": passes %" PRIu64 ", refreshes %" PRIu64
              ", edges %" PRIu64 ", worst pass %.1f ms, wall %.1f s, %zu presses, violations %" PRIu64 "\n",
              program.name, s.hours, s.faults ? " with faults" : "", s.seed, s.tick_start < 0 ? 0 : s.tick_start,
              check.passes, check.refreshes, twin::plant::edge_events(), static_cast<double>(check.worst_pass) / 1e6,
              wall, setup.presses.size(), check.violations);
  return check.violations == 0 ? 0 : 1;
}
