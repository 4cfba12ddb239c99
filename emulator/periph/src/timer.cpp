/*
 * Counts on demand instead of clock by clock: sync() works out from the time since anchor_ how far
 * prescaler and counter have moved and which updates fell due. psc_, arr_ and ccr1_ are the values
 * in force, while the registers may hold newer ones that wait for an update. write() syncs before
 * on_write changes the state, and schedule_next() books an event only when the next update must be
 * noticed on time. changed() tells the listener, and Channel describes the output as a steady
 * level or as PWM.
 */
#include "emu/periph/timer.h"

#include <algorithm>

#include "emu/periph/rcc.h"

namespace emu::periph {

namespace {

constexpr std::uint32_t CR1 = 0x00, CR2 = 0x04, SMCR = 0x08, DIER = 0x0C, SR = 0x10, EGR = 0x14, CCMR1 = 0x18,
                        CCMR2 = 0x1C, CCER = 0x20, CNT = 0x24, PSC = 0x28, ARR = 0x2C, CCR1 = 0x34, CCR2 = 0x38,
                        CCR3 = 0x3C, CCR4 = 0x40, DCR = 0x48, DMAR = 0x4C, OR = 0x50;
constexpr std::uint32_t CR1_CEN = bit(0), CR1_UDIS = bit(1), CR1_URS = bit(2), CR1_OPM = bit(3), CR1_DIR = bit(4),
                        CR1_CMS = 3u << 5, CR1_ARPE = bit(7);
constexpr std::uint32_t SR_UIF = bit(0), DIER_UIE = bit(0), EGR_UG = bit(0);
constexpr std::uint32_t CCMR_CC1S = 3u, CCMR_OC1PE = bit(3), CCMR_OC1CE = bit(7);
constexpr std::uint32_t CCER_CC1E = bit(0), CCER_CC1P = bit(1);
constexpr unsigned OCM_FROZEN = 0, OCM_FORCE_LOW = 4, OCM_FORCE_HIGH = 5, OCM_PWM1 = 6, OCM_PWM2 = 7;

constexpr Register kTim32Map[] = {
    {CR1, "CR1", 0, 0x3FF},          {CR2, "CR2", 0, 0xF8},           {SMCR, "SMCR", 0, 0xFFF7},
    {DIER, "DIER", 0, 0x5F5F},       {SR, "SR", 0, 0, 0, 0x1E5F},     {EGR, "EGR", 0, 0},
    {CCMR1, "CCMR1", 0, 0xFFFF},     {CCMR2, "CCMR2", 0, 0xFFFF},     {CCER, "CCER", 0, 0xBBBB},
    {CNT, "CNT", 0, 0},              {PSC, "PSC", 0, 0xFFFF},         {ARR, "ARR", 0xFFFFFFFF, 0xFFFFFFFF},
    {CCR1, "CCR1", 0, 0xFFFFFFFF},   {CCR2, "CCR2", 0, 0xFFFFFFFF},   {CCR3, "CCR3", 0, 0xFFFFFFFF},
    {CCR4, "CCR4", 0, 0xFFFFFFFF},   {DCR, "DCR", 0, 0x1F1F},         {DMAR, "DMAR", 0, 0xFFFF},
    {OR, "OR", 0, 0x0C00},
};
constexpr Register kTim16Map[] = {
    {CR1, "CR1", 0, 0x3FF},      {CR2, "CR2", 0, 0xF8},        {SMCR, "SMCR", 0, 0xFFF7},
    {DIER, "DIER", 0, 0x5F5F},   {SR, "SR", 0, 0, 0, 0x1E5F},  {EGR, "EGR", 0, 0},
    {CCMR1, "CCMR1", 0, 0xFFFF}, {CCMR2, "CCMR2", 0, 0xFFFF},  {CCER, "CCER", 0, 0xBBBB},
    {CNT, "CNT", 0, 0},          {PSC, "PSC", 0, 0xFFFF},      {ARR, "ARR", 0xFFFF, 0xFFFF},
    {CCR1, "CCR1", 0, 0xFFFF},   {CCR2, "CCR2", 0, 0xFFFF},    {CCR3, "CCR3", 0, 0xFFFF},
    {CCR4, "CCR4", 0, 0xFFFF},   {DCR, "DCR", 0, 0x1F1F},      {DMAR, "DMAR", 0, 0xFFFF},
};
// TIM10: one channel, no master/slave controller, up-counting only.
constexpr Register kTimSingleMap[] = {
    {CR1, "CR1", 0, 0x387},    {DIER, "DIER", 0, 0x3},   {SR, "SR", 0, 0, 0, 0x203}, {EGR, "EGR", 0, 0},
    {CCMR1, "CCMR1", 0, 0xFF}, {CCER, "CCER", 0, 0xB},   {CNT, "CNT", 0, 0},         {PSC, "PSC", 0, 0xFFFF},
    {ARR, "ARR", 0xFFFF, 0xFFFF}, {CCR1, "CCR1", 0, 0xFFFF},
};

std::span<const Register> timer_map(Timer::Kind kind) {
  switch (kind) {
    case Timer::Kind::General32: return kTim32Map;
    case Timer::Kind::General16: return kTim16Map;
    default: return kTimSingleMap;
  }
}

}  // namespace

Timer::Timer(Machine& machine, std::string name, std::uint32_t base, Kind kind, Bus bus, int irq, const Rcc* rcc,
             Gate gate)
    : Block(machine, std::move(name), base, 0x400, timer_map(kind), rcc, gate), kind_(kind), bus_(bus), irq_(irq),
      ch1_(*this) {
  arr_ = counter_max();
}

std::uint32_t Timer::timer_clock() const {
  return bus_ == Bus::Apb1 ? machine().clocks().tim_apb1 : machine().clocks().tim_apb2;
}

double Timer::period_ns() const {
  return (static_cast<double>(psc_) + 1) * (static_cast<double>(arr_) + 1) * 1e9 / timer_clock();
}

// Whole timer clocks since anchor_, rounded down. The product needs 128 bits: at 84 MHz,
// nanoseconds times hertz would overflow 64 bits after about 220 s.
std::uint64_t Timer::ticks_now() const {
  const Time now = machine().now();
  if (now <= anchor_ || hz_ == 0) return 0;
  return static_cast<std::uint64_t>(static_cast<unsigned __int128>(now - anchor_) * hz_ / kS);
}

// Rounds up to pair with the rounding down in ticks_now(). At 84 MHz tick 1 falls at 11.9 ns; an
// event at 12 ns finds it due, one at 11 ns would still count 0 ticks. hz_ must not be zero, which
// the callers check.
Time Timer::time_of_tick(std::uint64_t tick) const {
  return anchor_ + static_cast<Time>((static_cast<unsigned __int128>(tick) * kS + hz_ - 1) / hz_);
}

// Loads all three values whether or not their preload is enabled; without preload ARR and CCR1 are
// in force already. The old values are kept so that the listener hears only of real changes.
void Timer::apply_update(bool set_flag) {
  const std::uint32_t psc = psc_, arr = arr_, ccr = ccr1_;
  psc_ = value(PSC);
  arr_ = value(ARR);
  ccr1_ = value(CCR1);
  if (set_flag) set_bits(SR, SR_UIF);
  update_irq();
  if (psc != psc_ || arr != arr_ || ccr != ccr1_) changed();
}

// cnt_ and psc_count_ describe the state tick_ clocks after anchor_, and this moves all three to
// now. With psc_ 1, arr_ 3, cnt_ 2, psc_count_ 1 and tick_ 0, the update is due at (3 - 2 + 1) * 2
// - 1 = 3. At clock 8 that leaves 5 clocks since the update: cnt_ 2, psc_count_ 1.
void Timer::sync() {
  if (!running()) return;
  const std::uint64_t now = ticks_now();
  if (arr_ == 0) {
    // A zero auto-reload blocks the counter: no counts, no updates.
    tick_ = now, psc_count_ = 0;
    return;
  }
  while (true) {
    const std::uint64_t div = static_cast<std::uint64_t>(psc_) + 1;
    if (cnt_ > arr_) {
      // ARR was set below the counter: it runs to its maximum and wraps
      // without an update.
      const std::uint64_t wrap = tick_ + (static_cast<std::uint64_t>(counter_max()) - cnt_ + 1) * div - psc_count_;
      if (wrap > now) break;
      tick_ = wrap, cnt_ = 0, psc_count_ = 0;
      continue;
    }
    const std::uint64_t div_now = static_cast<std::uint64_t>(psc_) + 1;
    const std::uint64_t update = tick_ + (static_cast<std::uint64_t>(arr_) - cnt_ + 1) * div_now - psc_count_;
    if (update > now) {
      const std::uint64_t total = psc_count_ + (now - tick_);
      cnt_ += static_cast<std::uint32_t>(total / div_now);
      psc_count_ = static_cast<std::uint32_t>(total % div_now);
      tick_ = now;
      return;
    }
    tick_ = update, cnt_ = 0, psc_count_ = 0;
    if (!(value(CR1) & CR1_UDIS)) apply_update(true);
    // Whole periods with the values now in force go at once.
    const std::uint64_t period = (static_cast<std::uint64_t>(arr_) + 1) * (static_cast<std::uint64_t>(psc_) + 1);
    // Repeating an update with unchanged registers alters nothing, and write() syncs before any
    // register changes, so the loop need not visit each period. With a period of 1000 and 3500
    // clocks to go, tick_ jumps by 3000.
    if (now - tick_ >= period) tick_ += (now - tick_) / period * period;
  }
  const std::uint64_t div = static_cast<std::uint64_t>(psc_) + 1;
  const std::uint64_t total = psc_count_ + (now - tick_);
  cnt_ += static_cast<std::uint32_t>(total / div);
  psc_count_ = static_cast<std::uint32_t>(total % div);
  tick_ = now;
}

// An event is needed only if the update raises an interrupt or brings a waiting preload into
// force, which may alter the output; otherwise the next access catches up through sync(). The due
// time is computed as in sync() and the two must agree, or the event would come before the update
// is due.
void Timer::schedule_next() {
  if (event_ != 0) machine().cancel(event_), event_ = 0;
  if (!running() || hz_ == 0 || arr_ == 0) return;
  const std::uint32_t ccmr = value(CCMR1);
  const bool preload_pending = value(PSC) != psc_ || ((value(CR1) & CR1_ARPE) && value(ARR) != arr_) ||
                               ((ccmr & CCMR_OC1PE) && value(CCR1) != ccr1_);
  if (!(value(DIER) & DIER_UIE) && !preload_pending) return;
  const std::uint64_t div = static_cast<std::uint64_t>(psc_) + 1;
  std::uint64_t at = tick_;
  std::uint32_t cnt = cnt_;
  std::uint32_t pscc = psc_count_;
  if (cnt > arr_) {
    at += (static_cast<std::uint64_t>(counter_max()) - cnt + 1) * div - pscc;
    cnt = 0, pscc = 0;
  }
  at += (static_cast<std::uint64_t>(arr_) - cnt + 1) * div - pscc;
  event_ = machine().schedule(time_of_tick(at), [this] {
    event_ = 0;
    sync();
    schedule_next();
  });
}

void Timer::clocks_changed() {
  if (timer_clock() == hz_) return;
  sync();
  // sync() above still needs the old rate. Anchoring at the last whole tick instead of at now
  // keeps the fraction of a clock that has passed since.
  anchor_ = running() && hz_ != 0 ? time_of_tick(tick_) : machine().now();
  tick_ = 0;
  hz_ = timer_clock();
  schedule_next();
  changed();
}

std::uint32_t Timer::counter() {
  sync();
  return cnt_;
}

bool Timer::ref_level(std::uint32_t cnt) const {
  switch (field(value(CCMR1), 4, 3)) {
    case OCM_FROZEN: return frozen_ref_;
    case OCM_FORCE_HIGH: return true;
    case OCM_PWM1: return cnt < ccr1_;
    case OCM_PWM2: return cnt >= ccr1_;
    default: return false;
  }
}

bool Timer::output_level_now() {
  if (!(value(CCER) & CCER_CC1E)) return false;
  return ref_level(counter()) != ((value(CCER) & CCER_CC1P) != 0);
}

bool Timer::Channel::level() const { return t_.output_level_now(); }

PinOutput Timer::Channel::output() const {
  PinOutput out;
  out.kind = PinOutput::Kind::Level;
  const unsigned mode = field(t_.value(CCMR1), 4, 3);
  if (!(t_.value(CCER) & CCER_CC1E)) return out;  // channel off: the output stays low
  const bool inverted = (t_.value(CCER) & CCER_CC1P) != 0;
  if (!t_.running() || (mode != OCM_PWM1 && mode != OCM_PWM2)) {
    out.level = t_.output_level_now();
    return out;
  }
  const double top = static_cast<double>(t_.arr_) + 1;
  // CCR1 above ARR is capped at the full period. CCR1 250 with ARR 999 gives 0.25, which PWM2
  // turns into 0.75 and inverted polarity into 0.25 again.
  double high = std::min(static_cast<double>(t_.ccr1_), top) / top;
  if (mode == OCM_PWM2) high = 1 - high;
  if (inverted) high = 1 - high;
  // Duty cycles of 0 and 1 have no edges and are reported as levels; a running timer with arr_ 0
  // also ends here, since its ratio is either 0 or 1.
  if (high <= 0 || high >= 1) {
    out.level = high >= 1;
    return out;
  }
  out.kind = PinOutput::Kind::Pwm;
  out.high_fraction = high;
  out.period = static_cast<Time>(t_.period_ns());
  return out;
}

void Timer::update_irq() {
  // Only a change reaches the interrupt controller: a write that leaves the
  // line as it was must not pend it again.
  if (irq_ >= 0) line_.set(machine(), irq_, (value(SR) & SR_UIF) && (value(DIER) & DIER_UIE));
}

void Timer::write(std::uint32_t offset, std::uint32_t value, unsigned width) {
  // Updates that fell due since the last access happen before the write
  // lands: a flag cleared now stays cleared, a new prescaler or compare
  // does not reach back to an earlier update.
  sync();
  Block::write(offset, value, width);
}

void Timer::changed() {
  if (output_changed_) output_changed_();
}

// Judges the registers as a whole after a write, so settings may arrive in any order. Counting
// modes matter only once the timer runs and channel modes only once CC1E is set. The
// single-channel kind is left out of the SMCR test because its map has no such register.
void Timer::check_modes() {
  const std::uint32_t cr1 = value(CR1);
  if (running() && (cr1 & (CR1_DIR | CR1_CMS | CR1_OPM))) {
    refuse("down, centre-aligned and one-pulse counting are not modelled", CR1, cr1);
  }
  if (kind_ != Kind::Single && (value(SMCR) & 0x4007)) {
    refuse("slave modes and external clocks are not modelled", SMCR, value(SMCR));
  }
  if (value(DIER) & ~DIER_UIE) refuse("only the update interrupt is modelled", DIER, value(DIER));
  const std::uint32_t ccer = value(CCER);
  if (ccer & ~(CCER_CC1E | CCER_CC1P | bit(3))) refuse("only channel 1 is modelled", CCER, ccer);
  if (ccer & CCER_CC1E) {
    const std::uint32_t ccmr = value(CCMR1);
    const unsigned mode = field(ccmr, 4, 3);
    if ((ccmr & CCMR_CC1S) != 0) refuse("input capture is not modelled", CCMR1, ccmr);
    if (mode >= 1 && mode <= 3) refuse("output compare mode " + std::to_string(mode) + " is not modelled", CCMR1, ccmr);
    if (ccmr & CCMR_OC1CE) refuse("OC1 clear on external trigger is not modelled", CCMR1, ccmr);
  }
}

std::uint32_t Timer::on_read(const Register& reg, std::uint32_t stored) {
  switch (reg.offset) {
    case CNT: return counter();
    // sync() may have just set UIF, so the value is read again instead of returning stored.
    case SR: sync(); return value(SR);
    default: return stored;
  }
}

void Timer::on_write(const Register& reg, std::uint32_t before, std::uint32_t after, std::uint32_t written,
                     std::uint32_t lanes) {
  switch (reg.offset) {
    case CR1: {
      const bool was = (before & CR1_CEN) != 0, is = (after & CR1_CEN) != 0;
      if (was && !is) {
        // Stopped: the counter keeps its value.
        set(CR1, before);
        // sync() skips a stopped timer, so the old CR1 is put back around it to count the clocks
        // up to this write.
        sync();
        set(CR1, after);
        if (event_) machine().cancel(event_), event_ = 0;
      } else if (!was && is) {
        // Only the time base restarts; cnt_ and psc_count_ are kept, so the counter resumes where
        // it stopped.
        anchor_ = machine().now();
        tick_ = 0;
        hz_ = timer_clock();
      } else if (!(after & CR1_ARPE) && is) {
        sync();
        arr_ = value(ARR);
      }
      check_modes();
      schedule_next();
      if (was != is) changed();
      break;
    }
    case EGR: {
      const std::uint32_t w = written & lanes;
      if (w & ~EGR_UG) refuse("only the update generation is modelled", EGR, w);
      if (w & EGR_UG) {
        sync();
        // Counter and prescaler restart even with UDIS set, which holds back only the loading and
        // the flag. URS lets the values load without setting UIF.
        cnt_ = 0, psc_count_ = 0, tick_ = running() ? ticks_now() : 0;
        if (!running()) anchor_ = machine().now();
        if (!(value(CR1) & CR1_UDIS)) apply_update(!(value(CR1) & CR1_URS));
        schedule_next();
        changed();
      }
      set(EGR, 0);
      break;
    }
    case CNT:
      sync();
      // The prescaler phase in psc_count_ is kept, so the first count after this write may come
      // early.
      cnt_ = written & counter_max();
      schedule_next();
      changed();
      break;
    // The prescaler is always preloaded: the new value waits for an update or for UG in EGR, and
    // the event is booked to apply it on time.
    case PSC: schedule_next(); break;
    case ARR:
      if (!(value(CR1) & CR1_ARPE)) {
        sync();
        arr_ = after;
        changed();
      }
      schedule_next();
      break;
    case CCR1:
      if (!(value(CCMR1) & CCMR_OC1PE)) {
        ccr1_ = after;
        changed();
      }
      schedule_next();
      break;
    case CCMR1: {
      const unsigned old_mode = field(before, 4, 3), new_mode = field(after, 4, 3);
      if (new_mode == OCM_FROZEN && old_mode != OCM_FROZEN) {
        set(CCMR1, before);
        // ref_level() reads the mode from CCMR1, so the old mode is put back while the level is
        // captured: PWM1 with ccr1_ 250 and the counter at 100 freezes high.
        frozen_ref_ = ref_level(counter());
        set(CCMR1, after);
      }
      if (!(after & CCMR_OC1PE)) ccr1_ = value(CCR1);
      check_modes();
      schedule_next();
      changed();
      break;
    }
    case CCER:
    case SMCR:
      check_modes();
      changed();
      break;
    case DIER:
      check_modes();
      // Enabling UIE while UIF is already set raises the line at once, without waiting for another
      // update.
      update_irq();
      schedule_next();
      break;
    case SR: update_irq(); break;
    case CCMR2:
    case CCR2:
    case CCR3:
    case CCR4:
    case CR2:
    case OR: break;
    case DCR:
    case DMAR:
      if (after != 0) refuse("DMA bursts are not modelled", reg.offset, after);
      break;
    default: break;
  }
}

// The values in force are reset along with the counter, and changed() comes last so that the
// listener sees the finished state.
void Timer::on_reset() {
  if (event_) machine().cancel(event_), event_ = 0;
  psc_ = 0, arr_ = counter_max(), ccr1_ = 0, cnt_ = 0, psc_count_ = 0;
  anchor_ = machine().now(), tick_ = 0, hz_ = timer_clock();
  frozen_ref_ = false;
  line_ = {};
  update_irq();
  changed();
}

}  // namespace emu::periph
