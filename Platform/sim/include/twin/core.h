// The twin's heart: virtual time, event sources, the interrupt controller,
// the clock figures the models run at, faults, and the firmware runner.
//
// Time only moves when the foreground yields (HAL_Delay, blocking
// transfers, tick polls). Firmware code between yields takes no virtual
// time. Interrupt handlers take no virtual time either; an interrupt that
// becomes pending is taken at once if its priority beats the running one.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "board/source.h"
#include "board/time.h"

namespace twin {

// Virtual nanoseconds since board reset, as the board model counts them.
using board::Time;
using board::kMs;
using board::kNever;
using board::kNs;
using board::kS;
using board::kUs;

// Virtual cost of one HAL_GetTick call from the foreground, so that loops
// polling the tick make progress.
inline constexpr Time kTickPollCost = 250 * kNs;

Time now();

// Something that acts at virtual times: SysTick, a timer's update, the
// motor model. The scheduler fires the source with the earliest due time;
// equal times fire in registration order.
using Source = board::Source;  // now() == t during fire(t)
// When a source's next_due() may change. Polled: at any time, so the
// scheduler asks before every event. Announced: only inside its own fire(),
// in a reset hook, or where the source calls due_changed(); the scheduler
// keeps the time it was told and asks again only then.
enum class Due { Polled, Announced };
void add_source(Source* s, Due due = Due::Polled);
void remove_source(Source* s);
void due_changed(Source* s);

// A source that must hand control out of the model (the web page's slices)
// asks inside its fire() for a pause: the foreground wait that ran the
// event calls the pause handler as soon as the event is over, at the same
// virtual time, before anything else happens. Without a handler nothing
// pauses.
void set_pause_handler(void (*handler)());
void request_pause();

// Foreground yields. Runs every event due up to t, with the interrupts they
// raise, then sets now() to t. Inside a firmware run (see run()), reaching
// the run's end time leaves the firmware for good (longjmp): a caller inside
// a run must not hold objects with destructors across these calls.
// Yielding from an interrupt handler or from an event is a fault.
void advance_to(Time t);
void advance_by(Time dt);
// Runs events one by one until pred() holds (checked before each event) or
// the limit is reached; returns pred()'s last value.
bool advance_until(const std::function<bool()>& pred, Time limit = kNever);

// ---- Interrupt controller ---------------------------------------------
// irq numbers are IRQn_Type values: -14..-1 the core's exceptions, 0..81
// the device lines. Lower priority number wins; 4 bits, all pre-emption.
namespace nvic {
inline constexpr int kThreadPriority = 256;  // active priority of the foreground
void set_priority(int irq, std::uint8_t preempt);
std::uint8_t priority(int irq);
void enable(int irq);
void disable(int irq);
bool enabled(int irq);
void set_pending(int irq);  // takes it at once if enabled and it pre-empts
void clear_pending(int irq);
bool pending(int irq);
int active_priority();  // kThreadPriority in the foreground
int active_irq();       // the handler running now, or INT32_MIN
void set_priority_grouping(std::uint32_t group);
std::uint32_t priority_grouping();
// Handler behind an exception number (irq + 16), as the vector table has it.
using Handler = void (*)();
Handler handler(int irq);
bool has_own_handler(int irq);  // false where the vector is the default handler
}  // namespace nvic

// ---- Clock figures the models run at ------------------------------------
struct Clocks {
  std::uint32_t sysclk = 16'000'000;  // reset: internal 16 MHz oscillator
  std::uint32_t hclk = 16'000'000;
  std::uint32_t pclk1 = 16'000'000;
  std::uint32_t pclk2 = 16'000'000;
  std::uint32_t apb1_div = 1;
  std::uint32_t apb2_div = 1;
  std::uint32_t pll48 = 0;  // 48 MHz domain (USB, SDIO); 0 while the PLL is off
  // A timer clock is PCLK when its bus divider is 1, else twice PCLK.
  std::uint32_t apb1_timer() const { return apb1_div == 1 ? pclk1 : 2 * pclk1; }
  std::uint32_t apb2_timer() const { return apb2_div == 1 ? pclk2 : 2 * pclk2; }
};
Clocks& clocks();

// ---- Faults -----------------------------------------------------------
// A fault stops a firmware run (run() returns it); outside a run it prints
// and aborts. unsupported() is for requests the model does not cover.
// Prefer the const char* forms where the message is fixed: a temporary
// string in a frame that a run leaves by longjmp is never freed.
[[noreturn]] void fault(const std::string& what);
[[noreturn]] void fault(const char* what);
[[noreturn]] void unsupported(const std::string& what);
[[noreturn]] void unsupported(const char* what);

// ---- Runner -----------------------------------------------------------
enum class Stop { TimeUp, Fault };
struct RunResult {
  Stop reason;
  Time at;
  std::string fault;
};
// Runs entry (a firmware main, which never returns) until virtual time
// `until` (events due at `until` still fire), then leaves it. The
// firmware's static state stays as it was; the interrupt controller is
// back in thread mode afterwards.
RunResult run(void (*entry)(), Time until);
bool in_run();

// Puts every model back into its reset state (time 0, tick counter 0,
// SystemCoreClock 16 MHz, uwTickPrio 16, uwTickFreq 1). To start the tick
// near its wrap, write uwTick after reset().
void reset();
// Models register how to reset themselves; reset() calls them in order.
void on_reset(void (*hook)());

}  // namespace twin
