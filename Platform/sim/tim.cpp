// Timers: base counter, update events and interrupt, channel 1 PWM.
#include "twin/tim.h"

#include <array>

#include "stm32f4xx_hal.h"
#include "clock_math.h"
#include "twin/gpio.h"
#include "twin_internal.h"

namespace twin::tim {
namespace {

constexpr int kTimers = 15;  // index = timer number, 0 unused

struct Timer {
  State s{};
  bool fail_config = false;
  // While running: the counter was `cnt0` at `t0` at clock `clk`; the next
  // update is `k`-th since then, due at `due`.
  Time t0 = 0;
  std::uint32_t cnt0 = 0;
  std::uint32_t clk = 0;
  std::uint64_t k = 0;
  Time due = kNever;
  // The bus clock may have changed: the next update counts on at the new
  // rate from there, so it must happen as an event.
  bool rebase_pending = false;
};

// Update events are scheduled only where something acts on them: an
// enabled update interrupt, or a change of clock to take up. The other
// running timers (the PWM outputs) count their updates when their state is
// next looked at (catch_up), with the same result.
bool eager(const Timer& t) { return t.due != kNever && ((t.s.dier & TIM_IT_UPDATE) || t.rebase_pending); }

std::array<Timer, kTimers> g_tim;
Time g_next_due = kNever;  // earliest update of the timers with events
ConfigObserver g_observer = nullptr;

void update_at(Timer& t, int n, Time when);

class Updates final : public Source {
 public:
  Time next_due() const override { return g_next_due; }
  void fire(Time when) override {
    for (int n = 1; n < kTimers; ++n) {
      Timer& t = g_tim[n];
      if (t.due == when && eager(t)) update_at(t, n, when);
    }
  }
};

Updates g_updates;

bool on_apb2(int n) { return n == 1 || (n >= 8 && n <= 11); }

int irq_of(int n) {
  switch (n) {
    case 1:
    case 10: return TIM1_UP_TIM10_IRQn;
    case 2: return TIM2_IRQn;
    case 3: return TIM3_IRQn;
    case 4: return TIM4_IRQn;
    case 5: return TIM5_IRQn;
    case 6: return TIM6_DAC_IRQn;
    case 7: return TIM7_IRQn;
    case 8:
    case 13: return TIM8_UP_TIM13_IRQn;
    case 9: return TIM1_BRK_TIM9_IRQn;
    case 11: return TIM1_TRG_COM_TIM11_IRQn;
    case 12: return TIM8_BRK_TIM12_IRQn;
    default: return TIM8_TRG_COM_TIM14_IRQn;
  }
}

int number_of(const TIM_HandleTypeDef* htim) {
  if (htim == nullptr || htim->Instance == nullptr) unsupported("timer handle without an instance");
  const int n = htim->Instance->number;
  if (n < 1 || n >= kTimers) unsupported("timer number outside 1..14");
  return n;
}

std::uint64_t counts_per_update(const Timer& t) { return std::uint64_t{t.s.arr} + 1; }

// Time at which the counter, started at t0 from cnt0, has made `counts` steps.
Time time_after(const Timer& t, std::uint64_t counts) {
  std::uint64_t cycles;
  if (detail::cycles_of(counts, t.s.psc + 1ULL, cycles)) return t.t0 + detail::ns_after_cycles(cycles, t.clk);
  const unsigned __int128 wide = static_cast<unsigned __int128>(counts) * (t.s.psc + 1ULL);
  return t.t0 + static_cast<Time>((wide * kS + t.clk - 1) / t.clk);
}

// Steps the running counter has made since t0.
std::uint64_t steps_since_t0(const Timer& t) {
  std::uint64_t cycles;
  if (detail::cycles_within(now() - t.t0, t.clk, cycles)) return cycles / (t.s.psc + 1ULL);
  const unsigned __int128 wide = static_cast<unsigned __int128>(now() - t.t0) * t.clk / kS;
  return static_cast<std::uint64_t>(wide / (t.s.psc + 1ULL));
}

std::uint32_t counter_now(const Timer& t) {
  if (!t.s.cen) return t.s.counter;
  return static_cast<std::uint32_t>((steps_since_t0(t) + t.cnt0) % counts_per_update(t));
}

void refresh_next_due() {
  Time next = kNever;
  for (const Timer& t : g_tim)
    if (eager(t) && t.due < next) next = t.due;
  if (next != g_next_due) {
    g_next_due = next;
    due_changed(&g_updates);
  }
}

void schedule(Timer& t) {
  if (!t.s.cen) {
    t.due = kNever;
  } else {
    const std::uint64_t first = counts_per_update(t) - t.cnt0;
    t.due = time_after(t, first + t.k * counts_per_update(t));
  }
  refresh_next_due();
}

// Restarts the time reference at `counter` (initialisation, a start, a
// change of clock).
void restart_from(Timer& t, int n, std::uint32_t counter) {
  ++detail::g_output_revision;  // a start or a new base changes the channel output
  t.s.counter = counter;
  t.t0 = now();
  t.cnt0 = t.s.counter;
  t.k = 0;
  t.clk = clock_hz(n);
  if (t.s.cen && t.clk == 0) fault("timer running without a clock");
  schedule(t);
}


// A stopped counter resumes from where it stood; a running one is left alone.
void start_counter(Timer& t, int n) {
  if (t.s.cen) return;
  const std::uint32_t from = counter_now(t);
  t.s.cen = true;
  restart_from(t, n, from);
}

void raise_if_due(Timer& t, int n) {
  if (t.s.uif && (t.s.dier & TIM_IT_UPDATE)) nvic::set_pending(irq_of(n));
}

void update_event(Timer& t, int n) {
  t.s.uif = true;
  ++t.s.updates;
  raise_if_due(t, n);
}

// The update due at `when`.
void update_at(Timer& t, int n, Time when) {
  t.rebase_pending = false;
  if (clock_hz(n) != t.clk) {
    // The bus clock changed: count on at the new rate from here.
    ++detail::g_output_revision;
    t.s.counter = 0;
    t.cnt0 = 0;
    t.t0 = when;
    t.k = 0;
    t.clk = clock_hz(n);
  } else {
    ++t.k;
  }
  schedule(t);
  update_event(t, n);
}

// Takes the updates of a timer without events that are due by now. A clock
// that changed unannounced (see clocks_changing) is taken up at the first
// of them, as an event there would.
Timer& catch_up(int n) {
  Timer& t = g_tim[n];
  while (t.due <= now() && !eager(t)) {
    if (clock_hz(n) != t.clk) {
      update_at(t, n, t.due);
      continue;
    }
    // Update j (from 0) comes when the counter has made first + j per steps.
    const std::uint64_t per = counts_per_update(t);
    const std::uint64_t first = per - t.cnt0;
    const std::uint64_t done = (steps_since_t0(t) - first) / per + 1;
    t.s.updates += done - t.k;
    t.s.uif = true;
    t.k = done;
    schedule(t);
  }
  return t;
}

void clocks_changing() {
  for (int n = 1; n < kTimers; ++n) {
    Timer& t = catch_up(n);
    if (t.due != kNever) t.rebase_pending = true;
  }
  refresh_next_due();
}

void reset_all() {
  for (Timer& t : g_tim) t = Timer{};
  g_next_due = kNever;
  g_observer = nullptr;
}

struct Register {
  Register() {
    add_source(&g_updates, Due::Announced);
    on_reset(&reset_all);
  }
} g_register;

// Loads the base settings by a software update event: counter to 0, UIF set.
void program_base(TIM_HandleTypeDef* htim, int n) {
  Timer& t = catch_up(n);
  if (htim->Init.CounterMode != TIM_COUNTERMODE_UP) unsupported("timer counting other than up");
  if (htim->Init.ClockDivision > TIM_CLOCKDIVISION_DIV4) unsupported("timer clock division value");
  if (htim->Init.RepetitionCounter != 0) unsupported("timer repetition counter");
  const bool wide = n == 2 || n == 5;
  if (htim->Init.Prescaler > 0xFFFF || (!wide && htim->Init.Period > 0xFFFF))
    unsupported("timer prescaler or period wider than its registers");
  t.s.initialised = true;
  t.s.psc = htim->Init.Prescaler;
  t.s.arr = htim->Init.Period;
  restart_from(t, n, 0);
  update_event(t, n);
}

}  // namespace

State state(int n) {
  (void)g_tim.at(n);  // the range check
  const Timer& t = catch_up(n);
  State s = t.s;
  s.counter = counter_now(t);
  return s;
}

std::uint32_t clock_hz(int n) { return on_apb2(n) ? clocks().apb2_timer() : clocks().apb1_timer(); }

Time update_period(int n) {
  const Timer& t = g_tim.at(n);
  const std::uint32_t clk = clock_hz(n);
  if (clk == 0) return kNever;
  const std::uint64_t cycles = (t.s.arr + 1ULL) * (t.s.psc + 1ULL);  // at most 2^48
  return cycles / clk * kS + cycles % clk * kS / clk;
}

double ch1_high_fraction(int n) {
  const State& s = g_tim.at(n).s;
  if (!s.cen || !s.cc1e) return 0.0;
  if (s.oc1_mode != TIM_OCMODE_PWM1 && s.oc1_mode != TIM_OCMODE_PWM2) return 0.0;
  const double period = static_cast<double>(s.arr) + 1.0;
  double f = s.ccr1 >= s.arr + 1ULL ? 1.0 : static_cast<double>(s.ccr1) / period;
  if (s.oc1_mode == TIM_OCMODE_PWM2) f = 1.0 - f;
  return s.oc1_polarity_low ? 1.0 - f : f;
}

double pin_high_fraction(GPIO_TypeDef* port, int pin) {
  const gpio::Pin p = gpio::pin(port, pin);
  if (p.mode == gpio::Mode::Output) return p.level ? 1.0 : 0.0;
  if (p.mode != gpio::Mode::Alternate) return 0.0;
  const int which = port->port * 16 + pin;
  constexpr int kPA0 = 0, kPA5 = 5, kPA6 = 6, kPB4 = 16 + 4;
  if ((which == kPA0 || which == kPA5) && p.af == GPIO_AF1_TIM2) return ch1_high_fraction(2);
  if ((which == kPA6 || which == kPB4) && p.af == GPIO_AF2_TIM3) return ch1_high_fraction(3);
  return 0.0;
}

void fail_next_config(int n) { g_tim.at(n).fail_config = true; }

void set_config_observer(ConfigObserver observer) { g_observer = observer; }

}  // namespace twin::tim

void twin::detail::tim_clocks_changing() { twin::tim::clocks_changing(); }

using twin::tim::g_tim;

extern "C" {

__attribute__((weak)) void HAL_TIM_PWM_MspInit(TIM_HandleTypeDef* htim) { (void)htim; }
__attribute__((weak)) void HAL_TIM_Base_MspInit(TIM_HandleTypeDef* htim) { (void)htim; }
__attribute__((weak)) void HAL_TIM_PeriodElapsedCallback(TIM_HandleTypeDef* htim) { (void)htim; }

HAL_StatusTypeDef HAL_TIM_PWM_Init(TIM_HandleTypeDef* htim) {
  const int n = twin::tim::number_of(htim);
  if (htim->State == HAL_TIM_STATE_RESET) {
    htim->Lock = HAL_UNLOCKED;
    HAL_TIM_PWM_MspInit(htim);
  }
  htim->State = HAL_TIM_STATE_BUSY;
  twin::tim::program_base(htim, n);
  htim->State = HAL_TIM_STATE_READY;
  return HAL_OK;
}

HAL_StatusTypeDef HAL_TIM_Base_Init(TIM_HandleTypeDef* htim) {
  const int n = twin::tim::number_of(htim);
  if (htim->State == HAL_TIM_STATE_RESET) {
    htim->Lock = HAL_UNLOCKED;
    HAL_TIM_Base_MspInit(htim);
  }
  htim->State = HAL_TIM_STATE_BUSY;
  twin::tim::program_base(htim, n);
  htim->State = HAL_TIM_STATE_READY;
  return HAL_OK;
}

HAL_StatusTypeDef HAL_TIM_PWM_ConfigChannel(TIM_HandleTypeDef* htim, TIM_OC_InitTypeDef* sConfig, uint32_t Channel) {
  const int n = twin::tim::number_of(htim);
  auto& t = g_tim[n];
  if (Channel != TIM_CHANNEL_1) twin::unsupported("timer channels other than 1");
  if (sConfig->OCMode != TIM_OCMODE_PWM1 && sConfig->OCMode != TIM_OCMODE_PWM2)
    twin::unsupported("channel mode other than PWM 1 or 2");
  if (sConfig->OCPolarity > TIM_OCPOLARITY_LOW) twin::unsupported("channel polarity value");
  t.s.oc1_mode = sConfig->OCMode;
  t.s.ccr1 = sConfig->Pulse;
  t.s.oc1_polarity_low = sConfig->OCPolarity == TIM_OCPOLARITY_LOW;
  t.s.oc1_fast = sConfig->OCFastMode == TIM_OCFAST_ENABLE;
  t.s.cc1e = false;  // as on the chip: the channel is off until the next start
  ++twin::detail::g_output_revision;
  if (twin::tim::g_observer != nullptr) twin::tim::g_observer(n, sConfig->Pulse);
  if (t.fail_config) {
    t.fail_config = false;
    return HAL_ERROR;
  }
  return HAL_OK;
}

HAL_StatusTypeDef HAL_TIM_PWM_Start(TIM_HandleTypeDef* htim, uint32_t Channel) {
  const int n = twin::tim::number_of(htim);
  auto& t = g_tim[n];
  if (Channel != TIM_CHANNEL_1) twin::unsupported("timer channels other than 1");
  t.s.cc1e = true;
  ++twin::detail::g_output_revision;
  twin::tim::start_counter(t, n);
  return HAL_OK;
}

HAL_StatusTypeDef HAL_TIM_Base_Start_IT(TIM_HandleTypeDef* htim) {
  const int n = twin::tim::number_of(htim);
  auto& t = twin::tim::catch_up(n);
  twin::tim::start_counter(t, n);
  t.s.dier |= TIM_IT_UPDATE;
  twin::tim::refresh_next_due();
  twin::tim::raise_if_due(t, n);
  return HAL_OK;
}

HAL_StatusTypeDef HAL_TIMEx_MasterConfigSynchronization(TIM_HandleTypeDef* htim,
                                                        TIM_MasterConfigTypeDef* sMasterConfig) {
  auto& t = g_tim[twin::tim::number_of(htim)];
  if (sMasterConfig->MasterSlaveMode != TIM_MASTERSLAVEMODE_DISABLE) twin::unsupported("timer master/slave mode");
  t.s.mms = sMasterConfig->MasterOutputTrigger;
  return HAL_OK;
}

void Platform_TIM_EnableIT(TIM_HandleTypeDef* htim, uint32_t it) {
  const int n = twin::tim::number_of(htim);
  if (it & ~TIM_IT_UPDATE) twin::unsupported("timer interrupts other than update");
  auto& t = twin::tim::catch_up(n);
  t.s.dier |= it;
  twin::tim::refresh_next_due();
  twin::tim::raise_if_due(t, n);
}

void HAL_TIM_IRQHandler(TIM_HandleTypeDef* htim) {
  auto& t = twin::tim::catch_up(twin::tim::number_of(htim));
  if (t.s.uif && (t.s.dier & TIM_IT_UPDATE)) {
    t.s.uif = false;
    HAL_TIM_PeriodElapsedCallback(htim);
  }
}
}
