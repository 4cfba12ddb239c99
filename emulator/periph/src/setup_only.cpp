/*
 * Models six peripherals as register maps that firmware can configure: USART, ADC, DAC, DMA, SDIO
 * and USB OTG FS. After a write, each block's on_write acts on the few settings that have an
 * effect here and calls refuse for those that would need behaviour the model lacks. USART frames,
 * SDIO commands and USB core resets take simulated time: their classes hold one pending event in
 * event_, zero when there is none, and its callback finishes the job by updating status flags.
 * on_reset cancels that event so that it cannot act on a freshly reset block.
 */
#include "emu/periph/setup_only.h"

#include <array>

#include "emu/periph/rcc.h"

namespace emu::periph {

namespace {

// Adding 0.5 before the cast rounds to the nearest nanosecond, for durations of zero or more:
// 86904.76 becomes 86905.
Time ns_from(double ns) { return static_cast<Time>(ns + 0.5); }

// ---- USART ----
constexpr std::uint32_t U_SR = 0x00, U_DR = 0x04, U_BRR = 0x08, U_CR1 = 0x0C, U_CR2 = 0x10, U_CR3 = 0x14;
constexpr std::uint32_t U_SR_TC = bit(6), U_SR_TXE = bit(7);
constexpr std::uint32_t U_CR1_SBK = bit(0), U_CR1_TE = bit(3), U_CR1_IRQS = 0x1F0, U_CR1_M = bit(12),
                        U_CR1_UE = bit(13), U_CR1_OVER8 = bit(15);
constexpr Register kUsartMap[] = {
    {U_SR, "SR", 0x00C0, 0, 0, 0x360}, {U_DR, "DR", 0, 0x1FF},     {U_BRR, "BRR", 0, 0xFFFF},
    {U_CR1, "CR1", 0, 0xBFFF},         {U_CR2, "CR2", 0, 0x7F6F},  {U_CR3, "CR3", 0, 0x0FFF},
    {0x18, "GTPR", 0, 0xFFFF},
};

// ---- ADC ----
constexpr Register kAdcMap[] = {
    {0x00, "SR", 0, 0, 0, 0x3F},         {0x04, "CR1", 0, 0x07C0FFFF},     {0x08, "CR2", 0, 0x7F7F0F03},
    {0x0C, "SMPR1", 0, 0x07FFFFFF},      {0x10, "SMPR2", 0, 0x3FFFFFFF},   {0x14, "JOFR1", 0, 0xFFF},
    {0x18, "JOFR2", 0, 0xFFF},           {0x1C, "JOFR3", 0, 0xFFF},        {0x20, "JOFR4", 0, 0xFFF},
    {0x24, "HTR", 0xFFF, 0xFFF},         {0x28, "LTR", 0, 0xFFF},          {0x2C, "SQR1", 0, 0x00FFFFFF},
    {0x30, "SQR2", 0, 0x3FFFFFFF},       {0x34, "SQR3", 0, 0x3FFFFFFF},    {0x38, "JSQR", 0, 0x003FFFFF},
    {0x3C, "JDR1", 0, 0},                {0x40, "JDR2", 0, 0},             {0x44, "JDR3", 0, 0},
    {0x48, "JDR4", 0, 0},                {0x4C, "DR", 0, 0},
};
constexpr Register kAdcCommonMap[] = {
    {0x00, "CSR", 0, 0},
    {0x04, "CCR", 0, 0x00C3EF1F},
    {0x08, "CDR", 0, 0},
};

// ---- DAC ----
constexpr Register kDacMap[] = {
    {0x00, "CR", 0, 0x3FFF3FFF},       {0x04, "SWTRIGR", 0, 0},          {0x08, "DHR12R1", 0, 0xFFF},
    {0x0C, "DHR12L1", 0, 0xFFF0},      {0x10, "DHR8R1", 0, 0xFF},        {0x14, "DHR12R2", 0, 0xFFF},
    {0x18, "DHR12L2", 0, 0xFFF0},      {0x1C, "DHR8R2", 0, 0xFF},        {0x20, "DHR12RD", 0, 0x0FFF0FFF},
    {0x24, "DHR12LD", 0, 0xFFF0FFF0},  {0x28, "DHR8RD", 0, 0xFFFF},      {0x2C, "DOR1", 0, 0},
    {0x30, "DOR2", 0, 0},              {0x34, "SR", 0, 0, 0x20002000},
};

// ---- DMA ----
#define DMA_STREAM(n)                                                                                     \
  {0x10 + 0x18 * (n), "S" #n "CR", 0, 0x0FEFFFFF}, {0x14 + 0x18 * (n), "S" #n "NDTR", 0, 0xFFFF},          \
      {0x18 + 0x18 * (n), "S" #n "PAR", 0, 0xFFFFFFFF}, {0x1C + 0x18 * (n), "S" #n "M0AR", 0, 0xFFFFFFFF}, \
      {0x20 + 0x18 * (n), "S" #n "M1AR", 0, 0xFFFFFFFF}, {0x24 + 0x18 * (n), "S" #n "FCR", 0x21, 0x87}
constexpr Register kDmaMap[] = {
    {0x00, "LISR", 0, 0}, {0x04, "HISR", 0, 0}, {0x08, "LIFCR", 0, 0}, {0x0C, "HIFCR", 0, 0},
    DMA_STREAM(0),        DMA_STREAM(1),        DMA_STREAM(2),         DMA_STREAM(3),
    DMA_STREAM(4),        DMA_STREAM(5),        DMA_STREAM(6),         DMA_STREAM(7),
};
#undef DMA_STREAM

// ---- SDIO ----
constexpr std::uint32_t S_POWER = 0x00, S_CLKCR = 0x04, S_CMD = 0x0C, S_DCTRL = 0x2C, S_STA = 0x34, S_ICR = 0x38,
                        S_MASK = 0x3C;
constexpr std::uint32_t S_CLKEN = bit(8), S_BYPASS = bit(10), S_CPSMEN = bit(10);
constexpr std::uint32_t S_CCRCFAIL = bit(0), S_CTIMEOUT = bit(2), S_CMDREND = bit(6), S_CMDSENT = bit(7),
                        S_CMDACT = bit(11);
constexpr Register kSdioMap[] = {
    {S_POWER, "POWER", 0, 0x3},   {S_CLKCR, "CLKCR", 0, 0x7FFF}, {0x08, "ARG", 0, 0xFFFFFFFF},
    {S_CMD, "CMD", 0, 0x7FFF},    {0x10, "RESPCMD", 0, 0},       {0x14, "RESP1", 0, 0},
    {0x18, "RESP2", 0, 0},        {0x1C, "RESP3", 0, 0},         {0x20, "RESP4", 0, 0},
    {0x24, "DTIMER", 0, 0xFFFFFFFF}, {0x28, "DLEN", 0, 0x1FFFFFF}, {S_DCTRL, "DCTRL", 0, 0xFFF},
    {0x30, "DCOUNT", 0, 0},       {S_STA, "STA", 0, 0},          {S_ICR, "ICR", 0, 0},
    {S_MASK, "MASK", 0, 0x00FFFFFF}, {0x48, "FIFOCNT", 0, 0},    {0x80, "FIFO", 0, 0xFFFFFFFF},
};

// ---- USB OTG FS ----
constexpr std::uint32_t G_AHBCFG = 0x008, G_RSTCTL = 0x010, G_INTSTS = 0x014, G_INTMSK = 0x018;
constexpr std::uint32_t RST_CSRST = bit(0), RST_RXFFLSH = bit(4), RST_TXFFLSH = bit(5);
constexpr Register kUsbMap[] = {
    {0x000, "GOTGCTL", 0x00000800, 0x00030F03}, {0x004, "GOTGINT", 0, 0, 0x000E0304},
    {G_AHBCFG, "GAHBCFG", 0, 0x181},            {0x00C, "GUSBCFG", 0x00000A00, 0xE0003FC7},
    {G_RSTCTL, "GRSTCTL", 0x80000000, 0x7F7},   {G_INTSTS, "GINTSTS", 0x04000020, 0, 0xF030FC0A},
    {G_INTMSK, "GINTMSK", 0, 0xFFFFFFFE},       {0x01C, "GRXSTSR", 0, 0},
    {0x020, "GRXSTSP", 0, 0},                   {0x024, "GRXFSIZ", 0x200, 0xFFFF},
    {0x028, "DIEPTXF0", 0x02000200, 0xFFFFFFFF}, {0x02C, "HNPTXSTS", 0x00080200, 0},
    {0x038, "GCCFG", 0, 0x003F0000},            {0x03C, "CID", 0x00001200, 0xFFFFFFFF},
    {0x100, "HPTXFSIZ", 0x02000600, 0xFFFFFFFF}, {0x104, "DIEPTXF1", 0x02000400, 0xFFFFFFFF},
    {0x108, "DIEPTXF2", 0x02000400, 0xFFFFFFFF}, {0x10C, "DIEPTXF3", 0x02000400, 0xFFFFFFFF},
    {0x800, "DCFG", 0x02200000, 0x1FF7},        {0x804, "DCTL", 0, 0xFF3},
    {0x808, "DSTS", 0x00000010, 0},             {0x810, "DIEPMSK", 0, 0xFFFFFFFF},
    {0x814, "DOEPMSK", 0, 0xFFFFFFFF},          {0x818, "DAINT", 0, 0},
    {0x81C, "DAINTMSK", 0, 0xFFFFFFFF},         {0xE00, "PCGCCTL", 0, 0x13},
};
constexpr int kUsbIrq = 67;
constexpr std::uint64_t kUsbResetCycles = 3;  // of the 48 MHz clock

}  // namespace

// ---- USART ----

Usart::Usart(Machine& machine, std::string name, std::uint32_t base, const Rcc* rcc, Gate gate, bool apb2)
    : Block(machine, std::move(name), base, 0x400, kUsartMap, rcc, gate), apb2_(apb2) {}

// Returns 0 while BRR is zero, which transmitting() takes as no baud rate. With a 42 MHz bus
// clock, BRR 0x16D gives 365 clocks or about 8690 ns per bit; with OVER8, BRR 0x1A3 gives 26 * 8 +
// 3 = 211 clocks.
double Usart::bit_time_ns() const {
  const std::uint32_t brr = value(U_BRR);
  const double pclk = apb2_ ? machine().clocks().pclk2 : machine().clocks().pclk1;
  // A bit lasts 16 x USARTDIV clocks (8 x with OVER8). BRR holds USARTDIV
  // as mantissa and a fraction in sixteenths (eighths with OVER8, in the
  // low three bits), so either way the clocks per bit are the mantissa
  // shifted into place plus the fraction.
  const double clocks = (value(U_CR1) & U_CR1_OVER8) ? (brr >> 4) * 8.0 + (brr & 7) : brr;
  return clocks == 0 ? 0 : clocks * 1e9 / pclk;
}

// The register already holds its new value when this runs, so kick() sees the CR1 just written. A
// CR1 write that enables the transmitter therefore also starts a byte left waiting in DR.
void Usart::on_write(const Register& reg, std::uint32_t, std::uint32_t after, std::uint32_t, std::uint32_t) {
  switch (reg.offset) {
    case U_CR1:
      if (after & (U_CR1_IRQS | bit(8) | U_CR1_SBK)) {
        refuse("serial interrupts and break are not modelled", U_CR1, after);
      }
      kick();
      break;
    case U_CR2:
      if (after & (bit(14) | bit(11) | bit(6))) refuse("LIN and synchronous modes are not modelled", U_CR2, after);
      break;
    case U_CR3:
      if (after & 0x7EF) {
        refuse("DMA, IrDA, smartcard, half-duplex, flow control and serial interrupts are not modelled", U_CR3, after);
      }
      break;
    case U_DR:
      // DR holds the byte (TXE clear) until the shift register takes it.
      clear_bits(U_SR, U_SR_TXE | U_SR_TC);
      dr_full_ = true;
      kick();
      break;
    default: break;
  }
}

bool Usart::transmitting() const {
  const std::uint32_t cr1 = value(U_CR1);
  return (cr1 & U_CR1_UE) && (cr1 & U_CR1_TE) && bit_time_ns() > 0;
}

// A frame on the line needs no kick, since its end fetches the next byte. The test of event_ keeps
// at most one event pending, so that on_reset has a single handle to cancel.
void Usart::kick() {
  // An idle transmitter takes a waiting byte straight away (after the
  // instruction that wrote it).
  if (!dr_full_ || shifting_ || event_ != 0 || !transmitting()) return;
  event_ = machine().schedule(machine().now(), [this] {
    event_ = 0;
    load();
  });
}

// Moves the byte from DR to the shift register. TXE returns at once, so software can queue the
// next byte while this one is sent. The enable test is repeated because CR1 may have changed since
// the event was scheduled; the byte then stays in DR for a later kick().
void Usart::load() {
  if (!transmitting()) return;
  dr_full_ = false;
  shifting_ = true;
  set_bits(U_SR, U_SR_TXE);
  // Start bit, 8 or 9 data bits, stop bits; the line has no listener.
  const double stops = field(value(U_CR2), 12, 2) == 2 ? 2 : 1;
  // With 8 data bits and one stop bit a frame is 10 bits, so 86905 ns at 8690.476 ns per bit.
  const double frame = 1 + ((value(U_CR1) & U_CR1_M) ? 9 : 8) + stops;
  event_ = machine().schedule(machine().now() + ns_from(frame * bit_time_ns()), [this] {
    event_ = 0;
    shifting_ = false;
    if (dr_full_) {
      load();  // the next byte follows without a gap
    } else {
      // TC needs DR to be empty as well, so polling it waits for the last byte of a run, not for
      // each byte.
      set_bits(U_SR, U_SR_TC);
    }
  });
}

void Usart::on_reset() {
  if (event_) machine().cancel(event_), event_ = 0;
  dr_full_ = shifting_ = false;
}

// ---- ADC ----

Adc::Adc(Machine& machine, std::uint32_t base, const Rcc* rcc)
    : Block(machine, "ADC1", base, 0x100, kAdcMap, rcc, {0x44, 8}) {}

void Adc::on_write(const Register& reg, std::uint32_t, std::uint32_t after, std::uint32_t written, std::uint32_t) {
  if (reg.offset == 0x04 && (after & (bit(5) | bit(6) | bit(7) | bit(26)))) {
    refuse("ADC interrupts are not modelled", 0x04, after);
  }
  if (reg.offset == 0x08) {
    // Conversions are never started on this board: software start, a
    // trigger edge on a powered converter, or DMA would need them.
    const bool adon = after & bit(0);
    // Trigger edges are judged together with ADON in the merged value, so the order of setup does
    // not matter: CR2 = 0x10000000 passes, and the write that turns it into 0x10000001 is refused.
    if ((written & (bit(30) | bit(22))) || (adon && (field(after, 28, 2) || field(after, 20, 2))) ||
        (after & bit(8))) {
      refuse("ADC conversions are not modelled", 0x08, written);
    }
  }
}

AdcCommon::AdcCommon(Machine& machine, std::uint32_t base, const Rcc* rcc)
    : Block(machine, "ADC_COMMON", base, 0x100, kAdcCommonMap, rcc, {0x44, 8}) {}

void AdcCommon::on_write(const Register& reg, std::uint32_t, std::uint32_t after, std::uint32_t, std::uint32_t) {
  if (reg.offset == 0x04 && (field(after, 0, 5) || field(after, 14, 2))) {
    refuse("multi-ADC modes and their DMA are not modelled", 0x04, after);
  }
}

// ---- DAC ----

Dac::Dac(Machine& machine, std::uint32_t base, const Rcc* rcc)
    : Block(machine, "DAC", base, 0x400, kDacMap, rcc, {0x40, 29}) {}

void Dac::on_write(const Register& reg, std::uint32_t, std::uint32_t after, std::uint32_t written, std::uint32_t) {
  if (reg.offset == 0x00) {
    // CR holds the same layout twice, channel 2 sixteen bits above channel 1, so one set of tests
    // serves both: 0x00010000 passes at shift 0 and is refused at shift 16.
    for (unsigned shift : {0u, 16u}) {
      const std::uint32_t ch = after >> shift;
      if (ch & bit(0)) refuse("a DAC output (the bridge's VREF) is not modelled", 0x00, after);
      if (ch & (bit(12) | bit(13) | (3u << 6))) refuse("DAC DMA and wave generation are not modelled", 0x00, after);
    }
  }
  if (reg.offset == 0x04 && written != 0) refuse("DAC software trigger is not modelled", 0x04, written);
}

// ---- DMA ----

Dma::Dma(Machine& machine, std::string name, std::uint32_t base, const Rcc* rcc, Gate gate)
    : Block(machine, std::move(name), base, 0x400, kDmaMap, rcc, gate) {}

// Each clear register lies 8 bytes above its status register, so LIFCR at 0x08 acts on LISR at
// 0x00 and HIFCR on HISR. Ones in the written value clear flags, zeros leave them alone.
void Dma::on_write(const Register& reg, std::uint32_t, std::uint32_t after, std::uint32_t written, std::uint32_t) {
  if (reg.offset == 0x08 || reg.offset == 0x0C) {
    const std::uint32_t isr = reg.offset - 0x08;
    set(isr, value(isr) & ~written);  // the flag-clear registers read as 0
    return;
  }
  // Streams are 0x18 bytes apart, so the remainder picks out their control registers: 0x40 gives
  // 0x30 % 0x18 = 0 and is S2CR, while 0x44 leaves 4 and is S2NDTR, where bit 0 is just part of a
  // count.
  if (reg.offset >= 0x10 && (reg.offset - 0x10) % 0x18 == 0 && (after & bit(0))) {
    refuse("DMA transfers are not modelled", reg.offset, after);
  }
}

// ---- SDIO ----

Sdio::Sdio(Machine& machine, std::uint32_t base, const Rcc* rcc, bool card)
    : Block(machine, "SDIO", base, 0x400, kSdioMap, rcc, {0x44, 11}), card_(card) {}

// Zero means the card gets no clock: CLKEN is off, POWER is not 3, or the source clock is itself
// 0. A 48 MHz source with a divider field of 118 gives 48 MHz / 120 = 400 kHz.
double Sdio::card_clock_hz() const {
  const std::uint32_t clkcr = value(S_CLKCR);
  const double sdioclk = machine().clocks().pll48;
  if (!(clkcr & S_CLKEN) || value(S_POWER) != 3) return 0;
  return (clkcr & S_BYPASS) ? sdioclk : sdioclk / ((clkcr & 0xFF) + 2);
}

// The line is a level that follows the masked flags, so it must be worked out again whenever STA
// or MASK changes. on_write does this after every register, the command callback after setting its
// flag.
void Sdio::update_irq() { irq_.set(machine(), kIrq, (value(S_STA) & value(S_MASK)) != 0); }

std::uint32_t Sdio::card_status() const {
  return (card_state_ << 9) | bit(8) | (app_cmd_ ? bit(5) : 0);  // state, ready for data, APP_CMD
}

// Plays the card: updates its state, fills r and returns whether it replies at all. APP_CMD lasts
// for one command, so it is saved and cleared first. The default reply is the status from before
// the command acts: a CMD7 that selects the card in state 3 answers 0x700, and a CMD13 after it
// answers 0x900.
bool Sdio::answer(unsigned index, std::uint32_t arg, Response& r) {
  const bool app = app_cmd_;
  app_cmd_ = false;
  r = Response{index, {card_status(), 0, 0, 0}, true};
  if (app && index == 41) {
    // OCR: 2.7-3.6 V, high capacity when the host supports it, busy until
    // the second call.
    const bool done = ++acmd41_calls_ >= 2;
    // This reply has no checksum, hence crc is false and the host ends with CCRCFAIL even though
    // the response registers are filled. With bit 30 in the argument, the first call returns
    // 0x40FF8000 and the second 0xC0FF8000.
    r = Response{63, {0x00FF8000u | (arg & bit(30)) | (done ? bit(31) : 0), 0, 0, 0}, false};
    if (done) card_state_ = 1;
    return true;
  }
  if (app && index == 6) {
    card_bus_width_ = (arg & 3) == 2 ? 4 : 1;
    return true;
  }
  switch (index) {
    case 0: card_state_ = 0, acmd41_calls_ = 0, card_bus_width_ = 1; return false;
    case 8: r.words[0] = arg & 0xFFF; return true;  // voltage accepted, check pattern echoed
    case 55:
      app_cmd_ = true;
      r.words[0] = card_status();
      return true;
    case 2:
      card_state_ = 2;
      r = Response{63, {0x03534453, 0x44303847, 0x80123456, 0x7800A100}, true};  // CID
      return true;
    case 3:
      card_state_ = 3;
      r.words[0] = (kCardRca << 16) | (3u << 9) | bit(8);
      return true;
    // C_SIZE 15159 is 0x3B37, so its top six bits are 0 and RESP3 becomes 0x3B377F80. The SD
    // standard counts C_SIZE + 1 units of 512 KiB, here 7,948,206,080 bytes.
    case 9:
      // CSD version 2: C_SIZE in bits 69:48 (RESP2 5:0, RESP3 31:16).
      r = Response{63, {0x400E0032, 0x5B590000 | ((15159u >> 16) & 0x3F), ((15159u & 0xFFFF) << 16) | 0x7F80,
                        0x0A404000},
                   true};
      return true;
    case 7:
      card_state_ = (arg >> 16) == kCardRca ? 4 : 3;
      return true;
    case 13: return true;
    default: return false;
  }
}

void Sdio::on_write(const Register& reg, std::uint32_t, std::uint32_t after, std::uint32_t written, std::uint32_t) {
  switch (reg.offset) {
    // CMDACT, bit 11, lies outside the mask: software cannot clear it here, the command's callback
    // does.
    case S_ICR: clear_bits(S_STA, written & 0x00C007FF); break;
    case S_DCTRL:
      if (after & bit(0)) refuse("SDIO data transfers are not modelled", S_DCTRL, after);
      break;
    case S_CMD: {
      if (!(after & S_CPSMEN)) break;
      if (after & 0x7300) refuse("SDIO interrupt-wait, suspend and CE-ATA commands are not modelled", S_CMD, after);
      const double hz = card_clock_hz();
      set_bits(S_STA, S_CMDACT);
      if (hz == 0) break;  // no card clock: the command never leaves
      const unsigned index = after & 0x3F;
      const unsigned waitresp = field(after, 6, 2);
      const bool expects = waitresp == 1 || waitresp == 3;
      // With no card fitted, any index is accepted and ends in a timeout or CMDSENT. Commands 6
      // and 41 are known only right after CMD55, so app_cmd_ must be read here, before answer()
      // clears it.
      const bool known = !card_ || index == 0 || index == 2 || index == 3 || index == 7 || index == 8 ||
                         index == 9 || index == 13 || index == 55 || (app_cmd_ && (index == 6 || index == 41));
      if (!known) {
        refuse("SD command " + std::to_string(index) + " is not modelled", S_CMD, after);
        break;
      }
      Response r{};
      // answer() has to stand before expects: the card acts on CMD0 even though the host waits for
      // no reply, and the other order would skip the call. The card's state thus changes at the
      // write, the host's registers only at the end of the exchange.
      const bool answers = card_ && answer(index, value(0x08), r) && expects;
      // 48 bits out; then a card's answer (48 or 136 bits after 8 clocks) or,
      // with nobody there, 64 clocks of waiting.
      double clocks = 48;
      // At 400 kHz a short reply takes 48 + 8 + 48 = 104 clocks or 260 us, a long one 192 clocks
      // or 480 us, and an unanswered command 112 clocks or 280 us.
      if (expects) clocks += answers ? 8 + (waitresp == 3 ? 136 : 48) : 64;
      // A new command replaces one still in flight, whose flags and response are then not
      // reported.
      if (event_) machine().cancel(event_);
      event_ = machine().schedule(machine().now() + ns_from(clocks * 1e9 / hz), [this, expects, answers, r] {
        event_ = 0;
        clear_bits(S_STA, S_CMDACT);
        if (answers) {
          set(0x10, r.index);
          for (unsigned i = 0; i < 4; ++i) set(0x14 + 4 * i, r.words[i]);
        }
        set_bits(S_STA, !expects ? S_CMDSENT : !answers ? S_CTIMEOUT : r.crc ? S_CMDREND : S_CCRCFAIL);
        update_irq();
      });
      break;
    }
    default: break;
  }
  update_irq();
}

// The card goes back to state 0 along with the host, so software has to identify and select it
// again.
void Sdio::on_reset() {
  if (event_) machine().cancel(event_), event_ = 0;
  card_state_ = 0, app_cmd_ = false, acmd41_calls_ = 0, card_bus_width_ = 1;
  irq_ = {};
  update_irq();
}

// ---- USB OTG FS ----

UsbOtgFs::UsbOtgFs(Machine& machine, std::uint32_t base, const Rcc* rcc)
    : Block(machine, "OTG_FS", base, 0x40000, kUsbMap, rcc, {0x34, 7}) {}

// Needs GCCFG bit 16 set, with DCTL bit 1 and GUSBCFG bit 29 both clear. DCTL resets to 0, so
// setting the GCCFG bit before soft disconnect already counts as a pull-up.
bool UsbOtgFs::pull_up() const {
  return (value(0x038) & bit(16)) && !(value(0x804) & bit(1)) && !(value(0x00C) & bit(29));
}

void UsbOtgFs::on_write(const Register& reg, std::uint32_t, std::uint32_t after, std::uint32_t, std::uint32_t) {
  // A latch: a pull-up that lasts for a single register write still stays on record until
  // on_reset.
  pull_up_ever_ = pull_up_ever_ || pull_up();
  if (reg.offset == G_RSTCTL && (after & (RST_CSRST | RST_RXFFLSH | RST_TXFFLSH))) {
    if (after & bit(1)) refuse("the HCLK soft reset is not modelled", G_RSTCTL, after);
    const std::uint32_t hz = machine().clocks().pll48;
    if (hz == 0) return;  // the core logic has no clock: the bits stay set
    if (event_) machine().cancel(event_);
    // The division rounds up so that the bits do not clear early: three cycles at 48 MHz are 62.5
    // ns and become 63.
    event_ = machine().schedule(machine().now() + (kUsbResetCycles * kS + hz - 1) / hz, [this] {
      event_ = 0;
      // Read before clear_bits wipes it, because a FIFO flush alone must leave the other registers
      // as they are.
      const bool core = value(G_RSTCTL) & RST_CSRST;
      clear_bits(G_RSTCTL, RST_CSRST | RST_RXFFLSH | RST_TXFFLSH);
      if (core) {
        // The core reset puts the core's registers back to their reset
        // values, all but the clock gating and the device speed.
        const std::uint32_t dspd = value(0x800) & 0x3, pcgcctl = value(0xE00);
        for (const Register& r : kUsbMap) set(r.offset, r.reset);
        set(0x800, (value(0x800) & ~0x3u) | dspd);
        set(0xE00, pcgcctl);
      }
      pull_up_ever_ = pull_up_ever_ || pull_up();
    });
  }
  // GAHBCFG bit 0 is the master enable over the masked flags. GINTSTS resets to 0x04000020, so
  // unmasking bit 5 with the master enable on raises the line without any bus traffic.
  if (reg.offset == G_AHBCFG || reg.offset == G_INTMSK || reg.offset == G_INTSTS) {
    irq_.set(machine(), kUsbIrq, (value(G_AHBCFG) & bit(0)) && (value(G_INTSTS) & value(G_INTMSK)));
  }
}

void UsbOtgFs::on_reset() {
  if (event_) machine().cancel(event_), event_ = 0;
  irq_ = {};
  irq_.set(machine(), kUsbIrq, false);
  pull_up_ever_ = false;
}

}  // namespace emu::periph
