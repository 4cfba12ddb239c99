#include "emu/periph/rcc.h"

#include <algorithm>

namespace emu::periph {

namespace {

// ---- FLASH ----
constexpr Register kFlashMap[] = {
    {0x00, "ACR", 0x00000000, 0x00001F07},  // LATENCY, PRFTEN, ICEN, DCEN, ICRST, DCRST
    {0x04, "KEYR", 0, 0},
    {0x08, "OPTKEYR", 0, 0},
    {0x0C, "SR", 0, 0, 0xF3},
    {0x10, "CR", 0x80000000, 0},
    {0x14, "OPTCR", 0x0FFFAAED, 0},
};

// ---- PWR ----
constexpr Register kPwrMap[] = {
    {0x00, "CR", 0x00004000, 0x000043FF},  // VOS resets to scale 1 on this chip
    {0x04, "CSR", 0x00004000, 0x00000300},  // VOSRDY: regulator ready
};

// ---- RCC ----
constexpr std::uint32_t CR = 0x00, PLLCFGR = 0x04, CFGR = 0x08, CSR = 0x74, BDCR = 0x70;
constexpr std::uint32_t CR_HSION = bit(0), CR_HSIRDY = bit(1), CR_HSEON = bit(16), CR_HSERDY = bit(17),
                        CR_HSEBYP = bit(18), CR_CSSON = bit(19), CR_PLLON = bit(24), CR_PLLRDY = bit(25),
                        CR_PLLI2SON = bit(26);
constexpr std::uint32_t PLLCFGR_SRC_HSE = bit(22);
constexpr unsigned SW_HSI = 0, SW_HSE = 1, SW_PLL = 2;

constexpr std::uint32_t kAhb1Gates = 0x7E7411FF, kAhb2Gates = 0xF1, kApb1Gates = 0x36FEC9FF, kApb2Gates = 0x00075F33;

constexpr Register kRccMap[] = {
    {0x00, "CR", 0x00006083, 0x050D00F9},  // HSI on and ready, trim 16, calibration 0x60
    {0x04, "PLLCFGR", 0x24003010, 0x0F437FFF},
    {0x08, "CFGR", 0x00000000, 0xFFFFFCF3},
    {0x0C, "CIR", 0x00000000, 0x00003F00},
    {0x10, "AHB1RSTR", 0, 0xFFFFFFFF},
    {0x14, "AHB2RSTR", 0, 0xFFFFFFFF},
    {0x18, "AHB3RSTR", 0, 0xFFFFFFFF},
    {0x20, "APB1RSTR", 0, 0xFFFFFFFF},
    {0x24, "APB2RSTR", 0, 0xFFFFFFFF},
    {0x30, "AHB1ENR", 0x00100000, kAhb1Gates},
    {0x34, "AHB2ENR", 0, kAhb2Gates},
    {0x38, "AHB3ENR", 0, 0x1},
    {0x40, "APB1ENR", 0, kApb1Gates},
    {0x44, "APB2ENR", 0, kApb2Gates},
    {0x50, "AHB1LPENR", 0x7E6791FF, 0x7E6791FF},
    {0x54, "AHB2LPENR", 0x000000F1, 0xF1},
    {0x58, "AHB3LPENR", 0x00000001, 0x1},
    {0x60, "APB1LPENR", 0x36FEC9FF, kApb1Gates},
    {0x64, "APB2LPENR", 0x00075F33, kApb2Gates},
    {0x70, "BDCR", 0, 0x00018305},
    {0x74, "CSR", 0x0E000000, 0x01000001},
    {0x80, "SSCGR", 0, 0xCFFFFFFF},
    {0x84, "PLLI2SCFGR", 0x20003000, 0x70007FC0},
};

constexpr unsigned hpre_shift(unsigned f) {
  constexpr unsigned s[16] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 6, 7, 8, 9};
  return s[f & 0xF];
}
constexpr unsigned ppre_shift(unsigned f) { return (f & 4) ? (f & 3) + 1 : 0; }

// Wait states the flash needs at 2.7-3.6 V: one per started 30 MHz.
constexpr unsigned needed_latency(std::uint32_t hclk) { return (hclk - 1) / 30'000'000; }

Time cycles_to_ns(std::uint64_t cycles, std::uint32_t hz) {
  return static_cast<Time>((static_cast<unsigned __int128>(cycles) * kS + hz - 1) / hz);
}

}  // namespace

Flash::Flash(Machine& machine, std::uint32_t base) : Block(machine, "FLASH", base, 0x400, kFlashMap, nullptr, {}) {}

void Flash::on_write(const Register& reg, std::uint32_t, std::uint32_t after, std::uint32_t written, std::uint32_t) {
  // The program never writes its own flash; unlocking or programming would
  // need a model of the flash array.
  if (reg.offset != 0x00 && reg.offset != 0x0C) refuse("flash programming is not modelled", reg.offset, written);
  if (reg.offset == 0x00) {
    // Fewer wait states than the clock in force needs: the next fetches
    // read the flash too early and the chip runs garbage.
    const std::uint32_t hclk = machine().clocks().hclk;
    const unsigned latency = after & 0x7;
    if (latency < needed_latency(hclk)) {
      refuse("LATENCY " + std::to_string(latency) + " is too low for HCLK " + std::to_string(hclk) + " Hz, which needs " +
                 std::to_string(needed_latency(hclk)) + " wait states",
             0x00, after);
    }
  }
}

Pwr::Pwr(Machine& machine, std::uint32_t base, const Rcc* rcc)
    : Block(machine, "PWR", base, 0x400, kPwrMap, rcc, {0x40, 28}) {}

void Pwr::on_write(const Register& reg, std::uint32_t, std::uint32_t after, std::uint32_t, std::uint32_t) {
  // Low-power, PVD and wake-up settings do nothing on this board; refuse the
  // ones that would change what the program sees.
  if (reg.offset == 0x00 && (after & 0x1F) != 0) refuse("low-power modes and PVD are not modelled", 0x00, after);
  if (reg.offset == 0x04 && (after & bit(8)) != 0) refuse("wake-up pin is not modelled", 0x04, after);
  if (reg.offset == 0x00 && !(after & bit(14)) && machine().clocks().hclk > 144'000'000) {
    refuse("VOS scale 2 while HCLK is above 144 MHz", 0x00, after);
  }
}

Rcc::Rcc(Machine& machine, std::uint32_t base, bool crystal)
    : Block(machine, "RCC", base, 0x400, kRccMap, nullptr, {}), crystal_(crystal) {}

int Rcc::gate_index(std::uint32_t offset) {
  switch (offset) {
    case 0x30: return 0;
    case 0x34: return 1;
    case 0x40: return 2;
    case 0x44: return 3;
    default: return -1;
  }
}

bool Rcc::enabled(Gate gate) const {
  // Asked at every access of a gated block: the enable registers are kept
  // at hand rather than looked up in the table.
  if (gate.offset == 0) return true;
  const int i = gate_index(gate.offset);
  return ((i >= 0 ? enables_[static_cast<unsigned>(i)] : value(gate.offset)) & bit(gate.bit)) != 0;
}

std::uint32_t Rcc::pll_input_hz() const {
  const std::uint32_t cfg = value(PLLCFGR);
  const std::uint32_t m = cfg & 0x3F;
  if (m == 0) return 0;
  return ((cfg & PLLCFGR_SRC_HSE) ? kHseHz : kHsiHz) / m;
}

bool Rcc::source_ready(unsigned sw) const {
  const std::uint32_t cr = value(CR);
  switch (sw) {
    case SW_HSI: return (cr & CR_HSIRDY) != 0;
    case SW_HSE: return (cr & CR_HSERDY) != 0;
    case SW_PLL: return (cr & CR_PLLRDY) != 0;
    default: return false;
  }
}

Clocks Rcc::derive() const {
  Clocks c;
  const std::uint32_t cfgr = value(CFGR);
  const std::uint32_t pll = value(PLLCFGR);
  const std::uint64_t vco = pll_input_hz() * static_cast<std::uint64_t>(field(pll, 6, 9));
  switch (field(cfgr, 2, 2)) {
    case SW_HSE: c.sysclk = kHseHz; break;
    case SW_PLL: c.sysclk = static_cast<std::uint32_t>(vco / ((field(pll, 16, 2) + 1) * 2)); break;
    default: c.sysclk = kHsiHz; break;
  }
  c.hclk = c.sysclk >> hpre_shift(field(cfgr, 4, 4));
  const unsigned p1 = ppre_shift(field(cfgr, 10, 3)), p2 = ppre_shift(field(cfgr, 13, 3));
  c.pclk1 = c.hclk >> p1;
  c.pclk2 = c.hclk >> p2;
  c.tim_apb1 = p1 == 0 ? c.pclk1 : 2 * c.pclk1;
  c.tim_apb2 = p2 == 0 ? c.pclk2 : 2 * c.pclk2;
  const std::uint32_t q = field(pll, 24, 4);
  c.pll48 = (value(CR) & CR_PLLRDY) && q >= 2 ? static_cast<std::uint32_t>(vco / q) : 0;
  return c;
}

void Rcc::publish() {
  const Clocks c = derive();
  if (c == machine().clocks()) return;
  // Limits of the chip: the flash needs its wait states before the core
  // speeds up, scale 2 of the regulator stops at 144 MHz, the APB buses at
  // 42 and 84 MHz.
  const unsigned latency = flash_ ? flash_->latency() : 7;
  if (latency < needed_latency(c.hclk)) {
    refuse("HCLK " + std::to_string(c.hclk) + " Hz needs " + std::to_string(needed_latency(c.hclk)) +
               " flash wait states, FLASH_ACR has " + std::to_string(latency),
           CFGR, value(CFGR));
    return;
  }
  if (pwr_ && !pwr_->scale1() && c.hclk > 144'000'000) {
    refuse("HCLK above 144 MHz with the regulator at scale 2", CFGR, value(CFGR));
    return;
  }
  if (c.pclk1 > 42'000'000 || c.pclk2 > 84'000'000) {
    refuse("APB clock above its limit (PCLK1 42 MHz, PCLK2 84 MHz)", CFGR, value(CFGR));
    return;
  }
  machine().set_clocks(c);
}

void Rcc::cancel_all() {
  for (Machine::EventId* e : {&hse_event_, &hsi_event_, &pll_event_, &switch_event_, &lsi_event_}) {
    if (*e != 0) machine().cancel(*e);
    *e = 0;
  }
}

void Rcc::on_reset() {
  for (std::uint32_t off : {0x30u, 0x34u, 0x40u, 0x44u}) enables_[static_cast<unsigned>(gate_index(off))] = value(off);
  cancel_all();
  publish();
}

void Rcc::check_pll_config() {
  const std::uint32_t cfg = value(PLLCFGR);
  const std::uint32_t m = cfg & 0x3F, n = field(cfg, 6, 9), q = field(cfg, 24, 4);
  const std::uint32_t in = pll_input_hz();
  const std::uint64_t vco = static_cast<std::uint64_t>(in) * n;
  if (m < 2 || n < 50 || n > 432 || q < 2 || in < 950'000 || in > 2'100'000 || vco < 100'000'000 ||
      vco > 432'000'000) {
    refuse("PLL switched on with a configuration outside the chip's ranges (M 2-63, N 50-432, Q 2-15, input 1-2 "
           "MHz, VCO 100-432 MHz)",
           PLLCFGR, cfg);
  }
}

void Rcc::write_cr(std::uint32_t before, std::uint32_t after) {
  const unsigned sws = field(value(CFGR), 2, 2);
  const std::uint32_t pll_src_hse = value(PLLCFGR) & PLLCFGR_SRC_HSE;
  // An oscillator that clocks the system (directly or through the running
  // PLL) cannot be switched off: the hardware keeps its enable bit set.
  std::uint32_t cr = after;
  if (sws == SW_HSI || (sws == SW_PLL && !pll_src_hse)) cr |= CR_HSION;
  if (sws == SW_HSE || (sws == SW_PLL && pll_src_hse)) cr |= CR_HSEON;
  if (sws == SW_PLL) cr |= CR_PLLON;
  if ((cr & CR_CSSON) || (cr & CR_PLLI2SON)) refuse("clock security system and PLLI2S are not modelled", CR, cr);

  const std::uint32_t rose = cr & ~before, fell = before & ~cr;
  // HSI
  if (fell & CR_HSION) {
    cr &= ~CR_HSIRDY;
    if (hsi_event_) machine().cancel(hsi_event_), hsi_event_ = 0;
  }
  if (rose & CR_HSION) {
    hsi_event_ = machine().schedule(machine().now() + kHsiStartup, [this] {
      hsi_event_ = 0;
      set_bits(CR, CR_HSIRDY);
      start_pll_lock();
      try_switch();
    });
  }
  // HSE: a crystal needs its start-up time; without one nothing oscillates.
  if (fell & CR_HSEON) {
    cr &= ~CR_HSERDY;
    if (hse_event_) machine().cancel(hse_event_), hse_event_ = 0;
  }
  if ((rose & CR_HSEON) && crystal_) {
    if (cr & CR_HSEBYP) {
      // Bypass expects an external clock on OSC_IN; the board has a crystal.
      refuse("HSE bypass: the board has a crystal, not an external clock", CR, cr);
    } else {
      hse_event_ = machine().schedule(machine().now() + kHseStartup, [this] {
        hse_event_ = 0;
        set_bits(CR, CR_HSERDY);
        start_pll_lock();  // a PLL switched on before its input ran locks now
        try_switch();
      });
    }
  }
  // PLL: locks a fixed number of input cycles after it is switched on, and
  // only while its source oscillates; it loses lock with its source.
  const bool source_lost = (fell & (pll_src_hse ? CR_HSEON : CR_HSION)) != 0;
  const bool unlock = (fell & CR_PLLON) || ((cr & CR_PLLON) && source_lost);
  if (unlock) {
    cr &= ~CR_PLLRDY;
    if (pll_event_) machine().cancel(pll_event_), pll_event_ = 0;
  }
  set(CR, cr);
  if (rose & CR_PLLON) {
    check_pll_config();
    start_pll_lock();
  }
  if (unlock) publish();
}

void Rcc::start_pll_lock() {
  const std::uint32_t cr = value(CR);
  if (!(cr & CR_PLLON) || (cr & CR_PLLRDY) || pll_event_ != 0 || pll_input_hz() == 0) return;
  const bool src_ready = (value(PLLCFGR) & PLLCFGR_SRC_HSE) ? (cr & CR_HSERDY) : (cr & CR_HSIRDY);
  if (!src_ready) return;  // waits for its oscillator
  pll_event_ = machine().schedule(machine().now() + cycles_to_ns(kPllLockInputCycles, pll_input_hz()), [this] {
    pll_event_ = 0;
    set_bits(CR, CR_PLLRDY);
    publish();  // the 48 MHz domain comes alive
    try_switch();
  });
}

void Rcc::try_switch() {
  const std::uint32_t cfgr = value(CFGR);
  const unsigned sw = cfgr & 3, sws = field(cfgr, 2, 2);
  if (sw == sws || switch_event_ != 0 || !source_ready(sw)) return;
  // A few cycles of the new source; the switch waits for a source that is
  // not ready yet, as on the chip.
  const std::uint32_t hz = sw == SW_HSE ? kHseHz : (sw == SW_HSI ? kHsiHz : derive().sysclk);
  switch_event_ = machine().schedule(machine().now() + cycles_to_ns(kSwitchCycles, std::max(hz, 1u)), [this] {
    switch_event_ = 0;
    const std::uint32_t c = value(CFGR);
    if (!source_ready(c & 3)) return;
    set(CFGR, (c & ~0xCu) | ((c & 3) << 2));
    publish();
  });
}

void Rcc::on_write(const Register& reg, std::uint32_t before, std::uint32_t after, std::uint32_t, std::uint32_t) {
  if (const int i = gate_index(reg.offset); i >= 0) enables_[static_cast<unsigned>(i)] = after;
  switch (reg.offset) {
    case CR: write_cr(before, after); break;
    case PLLCFGR:
      if ((value(CR) & CR_PLLON) && before != after) {
        refuse("PLL configuration changed while the PLL is on", PLLCFGR, after);
        set(PLLCFGR, before);
      }
      break;
    case CFGR:
      if ((after & 3) == 3) {
        refuse("SW = 3 is not a clock source", CFGR, after);
        return;
      }
      if (field(after, 21, 2) || field(after, 30, 2) || field(after, 24, 6)) {
        refuse("clock outputs MCO1/MCO2 are not modelled", CFGR, after);
      }
      if (switch_event_ && (after & 3) != (before & 3)) machine().cancel(switch_event_), switch_event_ = 0;
      try_switch();
      publish();
      break;
    case 0x0C:
      if (after & 0x3F00) refuse("clock interrupts are not modelled", reg.offset, after);
      break;
    case 0x10:
    case 0x14:
    case 0x18:
    case 0x20:
    case 0x24:
      if (after != 0) refuse("peripheral reset through RCC is not modelled", reg.offset, after);
      break;
    case CSR: {
      const std::uint32_t rose = after & ~before;
      if (after & bit(24)) set(CSR, after & 0x00FFFFFF);  // RMVF clears the reset flags
      if (rose & bit(0)) {
        lsi_event_ = machine().schedule(machine().now() + kLsiStartup, [this] {
          lsi_event_ = 0;
          set_bits(CSR, bit(1));
        });
      } else if ((before & bit(0)) && !(after & bit(0))) {
        if (lsi_event_) machine().cancel(lsi_event_), lsi_event_ = 0;
        clear_bits(CSR, bit(1));
      }
      break;
    }
    case BDCR:
      if (after != 0) refuse("the low-speed crystal and RTC are not modelled", BDCR, after);
      break;
    case 0x80:
    case 0x84:
      if (after != reg.reset) refuse("spread spectrum and PLLI2S are not modelled", reg.offset, after);
      break;
    default: break;
  }
}

}  // namespace emu::periph
