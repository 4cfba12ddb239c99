// Virtual time, the event scheduler, faults, reset and the firmware runner.
#include "twin/core.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include "twin_internal.h"

namespace twin {
namespace detail {
std::uint64_t g_output_revision = 0;
}  // namespace detail

namespace {

Time g_now = 0;
int g_event_depth = 0;  // > 0 while a source fires
void (*g_pause_handler)() = nullptr;
bool g_pause_requested = false;

// The registered sources in registration order, with their due times: as
// told for the announced ones (see Due), asked anew before every look for
// the polled ones. Plain arrays, zero at start: sources register from
// other files' static initialisers.
constexpr std::size_t kMaxSources = 32;
constexpr std::size_t kNone = kMaxSources;
Source* g_source[kMaxSources];
Time g_due[kMaxSources];
bool g_announced[kMaxSources];
std::size_t g_count = 0;
std::size_t g_polled[kMaxSources];  // indices of the polled ones
std::size_t g_polled_count = 0;
// The earliest as last found, while no due time has changed since
// (foreground waits often end before the next event).
bool g_earliest_known = false;
std::size_t g_earliest = 0;

std::size_t index_of(const Source* s) {
  for (std::size_t i = 0; i < g_count; ++i)
    if (g_source[i] == s) return i;
  return kNone;
}

void list_polled() {
  g_polled_count = 0;
  for (std::size_t i = 0; i < g_count; ++i)
    if (!g_announced[i]) g_polled[g_polled_count++] = i;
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

// Index of the earliest due source; ties go to the one registered first.
std::size_t earliest(Time& due) {
  if (g_earliest_known) {
    due = g_earliest == kNone ? kNever : g_due[g_earliest];
    return g_earliest;
  }
  for (std::size_t k = 0; k < g_polled_count; ++k) {
    const std::size_t i = g_polled[k];
    g_due[i] = g_source[i]->next_due();
  }
  std::size_t best = kNone;
  Time min = kNever;
  for (std::size_t i = 0; i < g_count; ++i) {
    if (g_due[i] < min) {
      min = g_due[i];
      best = i;
    }
  }
  due = min;
  g_earliest = best;
  g_earliest_known = g_polled_count == 0;
  return best;
}

void fire(std::size_t index, Time due) {
  if (due > g_now) g_now = due;
  Source* s = g_source[index];
  ++g_event_depth;
  s->fire(g_now);
  --g_event_depth;
  // Where it still stands unless the list changed meanwhile.
  if (index >= g_count || g_source[index] != s) index = index_of(s);
  if (index != kNone && g_announced[index]) g_due[index] = s->next_due();
  g_earliest_known = false;
}

void check_may_yield() {
  if (g_event_depth > 0) fault("yield from inside an event");
  if (nvic::active_irq() != INT32_MIN) fault("yield from inside an interrupt handler");
}

enum class Ran { Met, Limit, Pause };

// Predicate of a wait: pred(arg), or never met when pred is null.
using Pred = bool (*)(const void* arg);

bool met(Pred pred, const void* arg) { return pred != nullptr && pred(arg); }

// The events due up to `limit`, until the predicate holds or a source asks
// for a pause. One out-of-line function for every kind of wait, free of
// the pause: the web build instruments only what can be on the stack when
// the model hands control out, and this, the busiest loop, never is (the
// link merges a function with one caller into that caller).
[[gnu::noinline]] Ran run_until(Pred pred, const void* arg, Time limit) {
  for (;;) {
    if (met(pred, arg)) return Ran::Met;
    Time due;
    const std::size_t s = earliest(due);
    if (s == kNone || due > limit) return Ran::Limit;
    fire(s, due);
    if (g_pause_requested) return Ran::Pause;
  }
}

// Runs events due up to `limit` until the predicate holds; the run's end
// time caps the limit. Returns the predicate's last value. Always inlined,
// so that the loop above has a caller per kind of wait.
[[gnu::always_inline]] inline bool run_events(Pred pred, const void* arg, Time limit) {
  check_may_yield();
  const bool capped = g_in_run && limit >= g_run_until;
  if (capped) limit = g_run_until;
  for (;;) {
    const Ran ran = run_until(pred, arg, limit);
    if (ran == Ran::Met) return true;
    if (ran == Ran::Limit) break;
    g_pause_requested = false;
    g_pause_handler();
  }
  if (limit != kNever && limit > g_now) g_now = limit;
  if (capped) leave_run(Stop::TimeUp);
  return met(pred, arg);
}

}  // namespace

Time now() { return g_now; }

void add_source(Source* s, Due due) {
  if (index_of(s) != kNone) return;
  if (g_count == kMaxSources) fault("too many event sources");
  g_source[g_count] = s;
  g_due[g_count] = s->next_due();
  g_announced[g_count] = due == Due::Announced;
  ++g_count;
  list_polled();
  g_earliest_known = false;
}

void remove_source(Source* s) {
  const std::size_t i = index_of(s);
  if (i == kNone) return;
  for (std::size_t j = i + 1; j < g_count; ++j) {
    g_source[j - 1] = g_source[j];
    g_due[j - 1] = g_due[j];
    g_announced[j - 1] = g_announced[j];
  }
  --g_count;
  list_polled();
  g_earliest_known = false;
}

void set_pause_handler(void (*handler)()) {
  g_pause_handler = handler;
  g_pause_requested = false;
}

void request_pause() {
  if (g_pause_handler != nullptr) g_pause_requested = true;
}

void due_changed(Source* s) {
  const std::size_t i = index_of(s);
  if (i != kNone && g_announced[i]) {
    g_due[i] = s->next_due();
    g_earliest_known = false;
  }
}

void advance_to(Time t) {
  if (t < g_now) t = g_now;
  run_events(nullptr, nullptr, t);
}

void advance_by(Time dt) { advance_to(g_now + dt); }

bool advance_until(const std::function<bool()>& pred, Time limit) {
  return run_events([](const void* f) { return (*static_cast<const std::function<bool()>*>(f))(); }, &pred, limit);
}

bool detail::advance_until_plain(bool (*pred)(const void*), const void* arg, Time limit) {
  return run_events(pred, arg, limit);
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
  g_pause_requested = false;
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
  for (std::size_t i = 0; i < g_count; ++i)
    if (g_announced[i]) g_due[i] = g_source[i]->next_due();
  g_earliest_known = false;
}

void on_reset(void (*hook)()) {
  for (auto h : reset_hooks())
    if (h == hook) return;
  reset_hooks().push_back(hook);
}

}  // namespace twin
