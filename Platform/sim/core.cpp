// Virtual time, the event scheduler, faults, reset and the firmware runner.
#include "twin/core.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "twin_internal.h"

namespace twin {
namespace detail {
std::uint64_t g_output_revision = 0;
}  // namespace detail

namespace {

Time g_now = 0;
int g_event_depth = 0;  // > 0 while a source fires

std::vector<Source*>& sources() {
  static std::vector<Source*> list;
  return list;
}

std::vector<void (*)()>& reset_hooks() {
  static std::vector<void (*)()> hooks;
  return hooks;
}

Clocks g_clocks;

// Runner state. Kept in static storage so nothing of it lives in a frame
// that longjmp discards.
bool g_in_run = false;
Time g_run_until = kNever;
std::jmp_buf g_run_env;
RunResult g_result{Stop::TimeUp, 0, {}};

[[noreturn]] void leave_run(Stop reason) {
  g_result.reason = reason;
  g_result.at = g_now;
  std::longjmp(g_run_env, 1);
}

// Earliest due source; ties go to the one registered first. Kept out of
// line: the web build instruments the event loop for suspension, and this
// hot loop over the sources never suspends.
[[gnu::noinline]] Source* earliest(Time& due) {
  Source* best = nullptr;
  due = kNever;
  for (Source* s : sources()) {
    const Time d = s->next_due();
    if (d < due) {
      due = d;
      best = s;
    }
  }
  return best;
}

void fire(Source* s, Time due) {
  if (due > g_now) g_now = due;
  ++g_event_depth;
  s->fire(g_now);
  --g_event_depth;
}

void check_may_yield() {
  if (g_event_depth > 0) fault("yield from inside an event");
  if (nvic::active_irq() != INT32_MIN) fault("yield from inside an interrupt handler");
}

// Runs events due up to `limit` until pred() holds; the run's end time caps
// the limit. Returns pred()'s last value.
template <typename Pred>
bool run_events(Pred&& pred, Time limit) {
  check_may_yield();
  const bool capped = g_in_run && limit >= g_run_until;
  if (capped) limit = g_run_until;
  for (;;) {
    if (pred()) return true;
    Time due;
    Source* s = earliest(due);
    if (s == nullptr || due > limit) break;
    fire(s, due);
  }
  if (limit != kNever && limit > g_now) g_now = limit;
  if (capped) leave_run(Stop::TimeUp);
  return pred();
}

}  // namespace

Time now() { return g_now; }

void add_source(Source* s) {
  for (Source* x : sources())
    if (x == s) return;
  sources().push_back(s);
}

void remove_source(Source* s) {
  auto& list = sources();
  for (auto it = list.begin(); it != list.end(); ++it) {
    if (*it == s) {
      list.erase(it);
      return;
    }
  }
}

void advance_to(Time t) {
  if (t < g_now) t = g_now;
  run_events([] { return false; }, t);
}

void advance_by(Time dt) { advance_to(g_now + dt); }

bool advance_until(const std::function<bool()>& pred, Time limit) { return run_events(pred, limit); }

bool detail::advance_until_plain(bool (*pred)(const void*), const void* arg, Time limit) {
  return run_events([=] { return pred(arg); }, limit);
}

Clocks& clocks() { return g_clocks; }

void fault(const char* what) {
  if (g_in_run) {
    g_result.fault = what;
    leave_run(Stop::Fault);
  }
  std::fprintf(stderr, "twin fault at %llu ns: %s\n", static_cast<unsigned long long>(g_now), what);
  std::abort();
}

void fault(const std::string& what) {
  if (g_in_run) {
    g_result.fault = what;
    leave_run(Stop::Fault);
  }
  fault(what.c_str());
}

void unsupported(const char* what) {
  static std::string msg;
  msg = "unsupported: ";
  msg += what;
  fault(msg.c_str());
}

void unsupported(const std::string& what) { unsupported(what.c_str()); }

RunResult run(void (*entry)(), Time until) {
  if (g_in_run) fault("run() inside a run");
  g_in_run = true;
  g_run_until = until;
  g_result = RunResult{Stop::TimeUp, g_now, {}};
  if (setjmp(g_run_env) == 0) {
    if (g_now >= until) leave_run(Stop::TimeUp);
    entry();
    g_result.fault = "firmware main returned";
    g_result.reason = Stop::Fault;
    g_result.at = g_now;
  }
  g_in_run = false;
  g_run_until = kNever;
  g_event_depth = 0;
  detail::nvic_leave_handlers();
  return g_result;
}

bool in_run() { return g_in_run; }

void reset() {
  if (g_in_run) fault("reset() inside a run");
  g_now = 0;
  g_event_depth = 0;
  g_clocks = Clocks{};
  detail::nvic_reset();
  detail::hal_core_reset();
  for (auto hook : reset_hooks()) hook();
}

void on_reset(void (*hook)()) {
  for (auto h : reset_hooks())
    if (h == hook) return;
  reset_hooks().push_back(hook);
}

}  // namespace twin
