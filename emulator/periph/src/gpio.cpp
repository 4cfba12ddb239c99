/*
 * Works out what each port pin drives and what level it shows, and turns level changes into
 * pending interrupt lines. Register writes other than LCKR end in GpioPort::refresh(), which tells
 * the machine of changed outputs and then hands level changes to Exti and the pin's watcher. Exti
 * asks Syscfg whether that port owns the line before it looks at the edge selection. Each port
 * caches the signal and driver of its pins in remap(), so a driver connected to AfMux later is not
 * seen until the next reset or MODER/AFR write.
 */
#include "emu/periph/gpio.h"

#include <iterator>

#include "emu/periph/rcc.h"

namespace emu::periph {

namespace {

// ---- GPIO ----
constexpr std::uint32_t MODER = 0x00, OTYPER = 0x04, OSPEEDR = 0x08, PUPDR = 0x0C, IDR = 0x10, ODR = 0x14,
                        BSRR = 0x18, LCKR = 0x1C, AFRL = 0x20, AFRH = 0x24;
constexpr unsigned MODE_INPUT = 0, MODE_OUTPUT = 1, MODE_AF = 2;

// Port A and B come out of reset with the debug port on its pins.
#define GPIO_MAP(moder, ospeedr, pupdr)                                                                       \
  {                                                                                                           \
    {MODER, "MODER", moder, 0xFFFFFFFF}, {OTYPER, "OTYPER", 0, 0xFFFF}, {OSPEEDR, "OSPEEDR", ospeedr, 0xFFFFFFFF}, \
        {PUPDR, "PUPDR", pupdr, 0xFFFFFFFF}, {IDR, "IDR", 0, 0}, {ODR, "ODR", 0, 0xFFFF}, {BSRR, "BSRR", 0, 0},   \
        {LCKR, "LCKR", 0, 0xFFFF}, {AFRL, "AFRL", 0, 0xFFFFFFFF}, {AFRH, "AFRH", 0, 0xFFFFFFFF},              \
  }
// MODER 0xA8000000 puts pins 13 to 15 in alternate function mode (2 in each field); PUPDR
// 0x64000000 pulls 13 and 15 up and 14 down.
constexpr Register kPortAMap[] = GPIO_MAP(0xA8000000, 0x0C000000, 0x64000000);
// Pins 3 and 4 start in alternate function mode, pin 4 with a pull-up.
constexpr Register kPortBMap[] = GPIO_MAP(0x00000280, 0x000000C0, 0x00000100);
constexpr Register kPortMap[] = GPIO_MAP(0, 0, 0);
#undef GPIO_MAP

std::span<const Register> port_map(unsigned index) {
  if (index == 0) return kPortAMap;
  if (index == 1) return kPortBMap;
  return kPortMap;
}

std::string pin_name(unsigned port, unsigned pin) {
  return std::string("P") + static_cast<char>('A' + port) + std::to_string(pin);
}

// (port, pin, function) -> signal, from the chip's alternate-function table,
// for the functions this board's programs can select.
struct Route {
  std::uint8_t port, pin, af;
  const char* signal;
};
// Ports count from 0 = A. The function 0 rows are needed even if no program selects them: those
// pins are in alternate function mode after reset, and a MODER or AFR write checks all 16 pins of
// its port against this table.
constexpr Route kRoutes[] = {
    {0, 13, 0, "SWDIO"},     {0, 14, 0, "SWCLK"},     {0, 15, 0, "JTDI"},      {1, 3, 0, "JTDO"},
    {1, 4, 0, "NJTRST"},     {0, 0, 1, "TIM2_CH1"},   {0, 5, 1, "TIM2_CH1"},   {0, 15, 1, "TIM2_CH1"},
    {0, 6, 2, "TIM3_CH1"},   {1, 4, 2, "TIM3_CH1"},   {2, 6, 2, "TIM3_CH1"},   {1, 6, 4, "I2C1_SCL"},
    {1, 8, 4, "I2C1_SCL"},   {1, 7, 4, "I2C1_SDA"},   {1, 9, 4, "I2C1_SDA"},   {1, 10, 4, "I2C2_SCL"},
    {1, 11, 4, "I2C2_SDA"},  {0, 2, 7, "USART2_TX"},  {0, 3, 7, "USART2_RX"},  {3, 5, 7, "USART2_TX"},
    {3, 6, 7, "USART2_RX"},  {0, 11, 10, "OTG_FS_DM"}, {0, 12, 10, "OTG_FS_DP"}, {0, 10, 10, "OTG_FS_ID"},
    {2, 8, 12, "SDIO_D0"},   {2, 9, 12, "SDIO_D1"},   {2, 10, 12, "SDIO_D2"},  {2, 11, 12, "SDIO_D3"},
    {2, 12, 12, "SDIO_CK"},  {3, 2, 12, "SDIO_CMD"},
};

// ---- SYSCFG ----
constexpr Register kSyscfgMap[] = {
    {0x00, "MEMRMP", 0, 0x3},      {0x04, "PMC", 0, 0x00800000},  {0x08, "EXTICR1", 0, 0xFFFF},
    {0x0C, "EXTICR2", 0, 0xFFFF},  {0x10, "EXTICR3", 0, 0xFFFF}, {0x14, "EXTICR4", 0, 0xFFFF},
    {0x20, "CMPCR", 0, 0x1},
};

// ---- EXTI ----
constexpr std::uint32_t IMR = 0x00, EMR = 0x04, RTSR = 0x08, FTSR = 0x0C, SWIER = 0x10, PR = 0x14;
constexpr std::uint32_t kLineMask = (1u << Exti::kLines) - 1;
constexpr Register kExtiMap[] = {
    {IMR, "IMR", 0, kLineMask},   {EMR, "EMR", 0, kLineMask},     {RTSR, "RTSR", 0, kLineMask},
    {FTSR, "FTSR", 0, kLineMask}, {SWIER, "SWIER", 0, kLineMask}, {PR, "PR", 0, 0, kLineMask},
};

}  // namespace

// ---- AfMux ----

const char* AfMux::signal(Pin pin, unsigned af) const {
  for (const Route& r : kRoutes) {
    if (r.port == pin.port && r.pin == pin.number && r.af == af) return r.signal;
  }
  return nullptr;
}

const PinDriver* AfMux::driver(const std::string& signal) const {
  const auto it = drivers_.find(signal);
  // nullptr is a normal result: the signal is known but nothing was connected to it, and the port
  // then treats the pin as released.
  return it == drivers_.end() ? nullptr : it->second;
}

// ---- SYSCFG ----

Syscfg::Syscfg(Machine& machine, std::uint32_t base, const Rcc* rcc)
    : Block(machine, "SYSCFG", base, 0x400, kSyscfgMap, rcc, {0x44, 14}) {}

unsigned Syscfg::port_of_line(unsigned line) const {
  // Lines from 16 up have no pin; ~0u matches no port index.
  if (line >= 16) return ~0u;
  return field(value(0x08 + 4 * (line / 4)), (line % 4) * 4, 4);
}

// ---- EXTI ----

Exti::Exti(Machine& machine, std::uint32_t base, const Syscfg& syscfg)
    : Block(machine, "EXTI", base, 0x400, kExtiMap, nullptr, {}), syscfg_(syscfg) {}

int Exti::irq_of_line(unsigned line) {
  // Indexed by line. The groups in update_irqs() hold the same mapping the other way round, so the
  // two must change together.
  constexpr int kIrq[kLines] = {6, 7, 8, 9, 10, 23, 23, 23, 23, 23, 40, 40, 40, 40, 40, 40, 1, 41, 42, 62, 76, 2, 3};
  return line < kLines ? kIrq[line] : -1;
}

void Exti::update_irqs() {
  // Several lines share an interrupt: it is asserted while any of them is.
  struct Group {
    int irq;
    std::uint32_t lines;
  };
  static constexpr Group kGroups[] = {{6, 1u << 0},       {7, 1u << 1},   {8, 1u << 2},   {9, 1u << 3},
                                      {10, 1u << 4},      {23, 0x3E0u},   {40, 0xFC00u},  {1, 1u << 16},
                                      {41, 1u << 17},     {42, 1u << 18}, {62, 1u << 19}, {76, 1u << 20},
                                      {2, 1u << 21},      {3, 1u << 22}};
  // Masking a pending line drops its interrupt but leaves PR set, so unmasking it raises the
  // interrupt again.
  const std::uint32_t active = value(PR) & value(IMR);
  for (unsigned g = 0; g < std::size(kGroups); ++g) {
    const bool asserted = (active & kGroups[g].lines) != 0;
    // Only changes go to the machine; after a reset every line is told.
    if (asserted == ((asserted_ & bit(g)) != 0) && !publish_all_) continue;
    asserted_ = asserted ? (asserted_ | bit(g)) : (asserted_ & ~bit(g));
    machine().set_irq(kGroups[g].irq, asserted);
  }
  publish_all_ = false;
}

void Exti::pin_changed(Pin pin, bool level) {
  const unsigned line = pin.number;
  // Pins with the same number on different ports share one line; only the port chosen in EXTICR
  // gets through.
  if (syscfg_.port_of_line(line) != pin.port) return;
  // Callers report changes only, so the new level alone tells the edge: high means rising.
  const std::uint32_t edge = level ? value(RTSR) : value(FTSR);
  // The pending bit sits behind the interrupt mask (events are not modelled).
  if ((edge & bit(line)) && (value(IMR) & bit(line))) {
    set_bits(PR, bit(line));
    update_irqs();
  }
}

void Exti::on_write(const Register& reg, std::uint32_t before, std::uint32_t after, std::uint32_t, std::uint32_t) {
  switch (reg.offset) {
    case SWIER: {
      // A 0 -> 1 write raises the line's pending bit; the bit stays set until
      // the pending bit is cleared.
      const std::uint32_t rose = after & ~before & value(IMR);
      if (rose) set_bits(PR, rose);
      break;
    }
    case PR:
      // Bits this write took from 1 to 0 in PR. Clearing them in SWIER too lets software trigger
      // the line again, since only a 0 -> 1 write there counts.
      clear_bits(SWIER, before & ~after);
      break;
    case EMR:
      if (after != 0) refuse("event outputs are not modelled", EMR, after);
      break;
    default: break;
  }
  update_irqs();
}

void Exti::on_reset() {
  publish_all_ = true;
  update_irqs();
}

// ---- GPIO ----

GpioPort::GpioPort(Machine& machine, unsigned index, std::uint32_t base, const Rcc* rcc, const AfMux& mux, Exti* exti)
    : Block(machine, std::string("GPIO") + static_cast<char>('A' + index), base, 0x400, port_map(index), rcc,
            {0x30, index}),
      index_(index),
      mux_(mux),
      exti_(exti) {}

const char* GpioPort::signal(unsigned pin) const { return signal_[pin]; }

bool GpioPort::stable_read(std::uint32_t offset) const {
  if (offset != IDR) return true;
  for (unsigned pin = 0; pin < 16; ++pin) {
    if (published_[pin].kind == PinOutput::Kind::Pwm) return false;
  }
  return true;
}

void GpioPort::remap() {
  for (unsigned pin = 0; pin < 16; ++pin) {
    // Outside alternate function mode both entries become nullptr, whatever AFR holds.
    const char* s = mode(pin) == MODE_AF
                        ? mux_.signal({static_cast<std::uint8_t>(index_), static_cast<std::uint8_t>(pin)}, af(pin))
                        : nullptr;
    signal_[pin] = s;
    driver_[pin] = s ? mux_.driver(s) : nullptr;
  }
}

void GpioPort::input_changed(unsigned pin) {
  // levels_ keeps a frozen bit for a pin under PWM, so comparing against it would report false
  // edges.
  if (pin >= 16 || published_[pin].kind == PinOutput::Kind::Pwm) return;
  const bool now = level(pin);
  if (now == ((levels_ & bit(pin)) != 0)) return;
  // The bit is known to differ, so XOR flips it to the new level. It is stored before anyone is
  // told, so a watcher that calls back into the port finds the new state.
  levels_ = static_cast<std::uint16_t>(levels_ ^ bit(pin));
  level_changed(pin, now);
}

void GpioPort::hold_low(unsigned pin, bool held) {
  // Kept apart from the registers, and not cleared in on_reset(), because the holder is outside
  // the chip.
  held_low_ = static_cast<std::uint16_t>(held ? (held_low_ | bit(pin)) : (held_low_ & ~bit(pin)));
  input_changed(pin);
}

void GpioPort::level_changed(unsigned pin, bool level) {
  if (exti_) exti_->pin_changed({static_cast<std::uint8_t>(index_), static_cast<std::uint8_t>(pin)}, level);
  if (watchers_[pin]) watchers_[pin](level);
}

bool GpioPort::input_level(unsigned pin) const {
  // A held line wins over both the board's drive and the pull.
  if (held_low_ & bit(pin)) return false;
  switch (machine().pin_input({static_cast<std::uint8_t>(index_), static_cast<std::uint8_t>(pin)})) {
    case PinInput::High: return true;
    case PinInput::Low: return false;
    default: return field(value(PUPDR), pin * 2, 2) == 1;  // pull-up high; pull-down and none low
  }
}

bool GpioPort::level(unsigned pin) const {
  const bool open_drain = (value(OTYPER) & bit(pin)) != 0;
  switch (mode(pin)) {
    case MODE_INPUT: return input_level(pin);
    case MODE_OUTPUT: {
      const bool latch = (value(ODR) & bit(pin)) != 0;
      // An open-drain latch of 1 does not drive the pin, so the level comes from outside; a latch
      // of 0 pulls it low in either output type.
      return open_drain && latch ? input_level(pin) : latch;
    }
    case MODE_AF: {
      if (const PinDriver* d = driver(pin)) return d->level();
      return input_level(pin);  // a released line: the board or the pull
    }
    default: return false;  // analog: the input buffer is off
  }
}

PinOutput GpioPort::output(unsigned pin) const {
  // Stays at its default for a pin that drives nothing: input, analog, open drain with the latch
  // at 1, or an alternate function without a driver.
  PinOutput out;
  switch (mode(pin)) {
    case MODE_OUTPUT: {
      const bool latch = (value(ODR) & bit(pin)) != 0;
      const bool open_drain = (value(OTYPER) & bit(pin)) != 0;
      if (!(open_drain && latch)) {
        out.kind = PinOutput::Kind::Level;
        out.level = latch;
      }
      break;
    }
    case MODE_AF:
      if (const PinDriver* d = driver(pin)) out = d->output();
      break;
    default: break;
  }
  return out;
}

void GpioPort::refresh() {
  std::uint16_t levels = 0;
  for (unsigned pin = 0; pin < 16; ++pin) {
    const Pin p{static_cast<std::uint8_t>(index_), static_cast<std::uint8_t>(pin)};
    const PinOutput out = output(pin);
    // known_ forces the first report after a reset, even when the output equals the one last
    // published.
    if (!known_[pin] || !(out == published_[pin])) {
      published_[pin] = out;
      known_[pin] = true;
      machine().set_pin_output(p, out);
    }
    // A pin under PWM changes all the time; its edges are not passed on.
    if (out.kind == PinOutput::Kind::Pwm) {
      // Carrying the old bit over keeps the pin out of `changed`. When PWM ends, the pin's level
      // is compared with the one it had before PWM began.
      levels = static_cast<std::uint16_t>(levels | (levels_ & bit(pin)));
      continue;
    }
    if (level(pin)) levels = static_cast<std::uint16_t>(levels | bit(pin));
  }
  // Levels are gathered for all pins and stored before the first notification, so a callback never
  // sees a half-updated port.
  const std::uint16_t changed = levels ^ levels_;
  levels_ = levels;
  for (unsigned pin = 0; pin < 16; ++pin) {
    if (changed & bit(pin)) level_changed(pin, (levels & bit(pin)) != 0);
  }
}

std::uint32_t GpioPort::on_read(const Register& reg, std::uint32_t stored) {
  if (reg.offset == IDR) {
    std::uint32_t v = 0;
    // Worked out afresh instead of taken from levels_, whose bits stand still for pins under PWM.
    for (unsigned pin = 0; pin < 16; ++pin) {
      if (level(pin)) v |= bit(pin);
    }
    return v;
  }
  if (reg.offset == LCKR) {
    // Only a read moves step 3 on to locked. Bit 16 is added on the way out and is not part of the
    // stored value.
    if (lock_step_ == 3) {  // the read that completes the key sequence
      locked_ = true;
      lock_step_ = 0;
    }
    return stored | (locked_ ? bit(16) : 0);
  }
  return stored;
}

// A debugger sees IDR as the pins stood at the last change (a pin under PWM
// at its last refresh), without working out PWM levels, which would move
// the timers on.
std::uint32_t GpioPort::on_peek(const Register& reg, std::uint32_t stored) const {
  return reg.offset == IDR ? levels_ : stored;
}

void GpioPort::write_lckr(std::uint32_t written) {
  // Key: write LCKK=1, LCKK=0, LCKK=1 with the same pins, then read.
  const bool key = (written & bit(16)) != 0;
  const std::uint32_t pins = written & 0xFFFF;
  // Once locked, the write is undone by putting the locked pins back; only on_reset() unlocks.
  if (locked_) {
    set(LCKR, lock_bits_);
    return;
  }
  static constexpr bool kExpected[3] = {true, false, true};
  // Locking pin 5: writes of 0x10020, 0x00020, 0x10020 take lock_step_ to 1, 2, 3, and the next
  // LCKR read locks. The first write chooses the pins and the other two must repeat them. The test
  // for < 3 also keeps the index inside kExpected.
  if (lock_step_ < 3 && key == kExpected[lock_step_] && (lock_step_ == 0 || pins == lock_bits_)) {
    lock_bits_ = pins;
    ++lock_step_;
  } else {
    // A write out of sequence starts over. With the key bit set it already counts as the first
    // step, with whatever pins it names.
    lock_step_ = key ? 1 : 0;
    lock_bits_ = pins;
  }
}

void GpioPort::restore_locked(const Register& reg, std::uint32_t before, std::uint32_t after) {
  if (!locked_ || lock_bits_ == 0) return;
  // Mask of the bits that go back to their old value. With pin 5 locked it is 0xC00 for MODER,
  // 0x20 for OTYPER and 0xF00000 for AFRL. ODR has no case, so a locked output can still be
  // switched.
  std::uint32_t keep = 0;
  for (unsigned pin = 0; pin < 16; ++pin) {
    if (!(lock_bits_ & bit(pin))) continue;
    switch (reg.offset) {
      case MODER:
      case OSPEEDR:
      case PUPDR: keep |= 3u << (pin * 2); break;
      case OTYPER: keep |= bit(pin); break;
      case AFRL:
        if (pin < 8) keep |= 0xFu << (pin * 4);
        break;
      case AFRH:
        if (pin >= 8) keep |= 0xFu << ((pin - 8) * 4);
        break;
      default: break;
    }
  }
  set(reg.offset, (after & ~keep) | (before & keep));
}

void GpioPort::on_write(const Register& reg, std::uint32_t before, std::uint32_t after, std::uint32_t written,
                        std::uint32_t lanes) {
  switch (reg.offset) {
    case BSRR: {
      // Set wins over reset when a write asks for both on one pin.
      const std::uint32_t w = written & lanes;
      // 0x00030001 asks to set pin 0 and reset pins 0 and 1: set_pins is 1, reset_pins is 3 & ~1 =
      // 2, so pin 0 goes high and pin 1 low.
      const std::uint32_t set_pins = w & 0xFFFF, reset_pins = (w >> 16) & ~set_pins;
      set(ODR, (value(ODR) | set_pins) & ~reset_pins);
      break;
    }
    // Returns early because the lock sequence changes no pin.
    case LCKR: write_lckr(written); return;
    case PUPDR:
      for (unsigned pin = 0; pin < 16; ++pin) {
        if (field(after, pin * 2, 2) == 3) refuse(pin_name(index_, pin) + ": PUPDR value 3 is reserved", PUPDR, after);
      }
      // PUPDR is covered by the lock as well.
      [[fallthrough]];
    default: restore_locked(reg, before, value(reg.offset)); break;
  }
  // Has to follow restore_locked(), so that the cached signals match the fields that finally
  // stand.
  if (reg.offset == MODER || reg.offset == AFRL || reg.offset == AFRH) {
    remap();
    for (unsigned pin = 0; pin < 16; ++pin) {
      // Only pins already in alternate function mode are checked, so a program can set AFR first
      // and MODER after. In the other order the pin briefly selects its old function, 0 after
      // reset, and the run stops if the table has no such row.
      if (mode(pin) == MODE_AF && signal_[pin] == nullptr) {
        refuse(pin_name(index_, pin) + " switched to alternate function " + std::to_string(af(pin)) +
                   ", which no model provides",
               reg.offset, value(reg.offset));
      }
    }
  }
  refresh();
}

void GpioPort::on_reset() {
  lock_step_ = 0;
  lock_bits_ = 0;
  locked_ = false;
  known_.fill(false);
  // Starting from all low, refresh() reports each pin that comes up high, such as one with a reset
  // pull-up, as a change.
  levels_ = 0;
  // Must precede refresh(), which reads the cached drivers; those still belong to the settings
  // before the reset.
  remap();
  refresh();
}

}  // namespace emu::periph
