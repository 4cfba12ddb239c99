// The exception model and the core's own peripherals: NVIC, SCB, SysTick,
// FPU control. ARMv7-M facts: 4 priority bits implemented (the upper
// nibble), AIRCR.PRIGROUP splits group and subpriority, a lower value wins,
// equal priorities go by exception number, an exception pre-empts only
// with a group priority above the execution priority.
#include <unicorn/unicorn.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "emu/emulator.h"

namespace emu {

namespace {

constexpr std::uint32_t kCpuid = 0x410FC241;  // Cortex-M4 r0p1
constexpr std::uint32_t kVectKey = 0x05FA;
constexpr int kThreadPriority = 256;
constexpr std::uint32_t kPpbBase = 0xE0000000;

// Frame layout (words): r0 r1 r2 r3 r12 lr pc xpsr, then s0-s15, FPSCR, reserved.
constexpr std::uint32_t kBasicFrame = 0x20, kExtendedFrame = 0x68;

// CONTROL.FPCA, with bit 3: Unicorn's core is an ARMv8-M one that creates a
// fresh FP context (FPSCR from FPDSCR) unless both are set, so they are set
// and cleared together; the image never sees bit 3 (see hook_watch).
constexpr std::uint32_t kFpContext = 0xC;

std::uint32_t rd32(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
void wr32(std::uint8_t* p, std::uint32_t v) { std::memcpy(p, &v, 4); }

constexpr int kFpFrameRegs[16] = {UC_ARM_REG_S0,  UC_ARM_REG_S1,  UC_ARM_REG_S2,  UC_ARM_REG_S3,
                                  UC_ARM_REG_S4,  UC_ARM_REG_S5,  UC_ARM_REG_S6,  UC_ARM_REG_S7,
                                  UC_ARM_REG_S8,  UC_ARM_REG_S9,  UC_ARM_REG_S10, UC_ARM_REG_S11,
                                  UC_ARM_REG_S12, UC_ARM_REG_S13, UC_ARM_REG_S14, UC_ARM_REG_S15};

}  // namespace

void Emulator::read_regs(const int* regs, std::uint8_t* words, int n) const {
  std::uint32_t values[16] = {};
  void* out[16];
  for (int i = 0; i < n; ++i) out[i] = &values[i];
  uc_reg_read_batch(uc_, const_cast<int*>(regs), out, n);
  for (int i = 0; i < n; ++i) wr32(words + 4 * i, values[i]);
}

void Emulator::write_regs(const int* regs, const std::uint8_t* words, int n) {
  std::uint32_t values[16] = {};
  void* in[16];
  for (int i = 0; i < n; ++i) values[i] = rd32(words + 4 * i), in[i] = &values[i];
  uc_reg_write_batch(uc_, const_cast<int*>(regs), in, n);
}

bool Emulator::enabled(int exception) const {
  if (exception >= kFirstIrq) return enabled_irq_[static_cast<std::size_t>(exception - kFirstIrq)];
  switch (exception) {
    case 4: return (shcsr_ >> 16) & 1;  // MemManage
    case 5: return (shcsr_ >> 17) & 1;  // BusFault
    case 6: return (shcsr_ >> 18) & 1;  // UsageFault
    default: return exception >= 2;
  }
}

int Emulator::priority(int exception) const {
  if (exception == 1) return -3;
  if (exception == kNmi) return -2;
  if (exception == kHardFault) return -1;
  if (exception >= kFirstIrq) return ipr_[static_cast<std::size_t>(exception - kFirstIrq)];
  return shpr_[static_cast<std::size_t>(exception - 4)];
}

int Emulator::group(int prio) const {
  if (prio < 0) return prio;
  const int sub_bits = static_cast<int>(aircr_prigroup_) + 1;
  return sub_bits >= 8 ? 0 : prio & (0xFF << sub_bits) & 0xFF;
}

int Emulator::execution_priority(bool include_running) const {
  int p = kThreadPriority;
  for (std::size_t i = 0; i < active_.size(); ++i) {
    if (!include_running && i + 1 == active_.size()) break;
    p = std::min(p, group(priority(active_[i])));
  }
  if (!masks_known_) {
    // Reading them from Unicorn is slow; they change only through MSR, CPS
    // (the block hook notes those), set_reg and a new run.
    basepri_ = reg(UC_ARM_REG_BASEPRI), primask_ = reg(UC_ARM_REG_PRIMASK), faultmask_ = reg(UC_ARM_REG_FAULTMASK);
    masks_known_ = true;
  }
  const std::uint32_t basepri = basepri_ & 0xF0;
  if (basepri != 0) p = std::min(p, group(static_cast<int>(basepri)));
  if (primask_ & 1) p = std::min(p, 0);
  if (faultmask_ & 1) p = std::min(p, -1);
  return p;
}

int Emulator::best_pending() const {
  int best = 0;
  // Eight flags at a time: mostly none is pending.
  static_assert(sizeof pending_ % 8 == 0);
  for (std::size_t base = 0; base < pending_.size(); base += 8) {
    std::uint64_t any = 0;
    std::memcpy(&any, pending_.data() + base, 8);
    while (any != 0) {
      const int e = static_cast<int>(base) + std::countr_zero(any) / 8;
      any &= any - 1;  // a flag is one byte holding 1
      if (e < 2 || !enabled(e)) continue;
      if (best == 0 || priority(e) < priority(best)) best = e;
    }
  }
  return best;
}

// Once it says no, the answer stands until something changes pending,
// enable, priority or active state, or the masks (each of those sets
// check_irq_ again; MSR and CPS do it from the block hook).
bool Emulator::takeable() {
  const int e = best_pending();
  const bool yes = e != 0 && group(priority(e)) < execution_priority();
  if (!yes) check_irq_ = false;
  return yes;
}

void Emulator::set_pending(int exception) {
  pending_[static_cast<std::size_t>(exception)] = true;
  check_irq_ = true;
  if (takeable()) request_stop();
}

void Emulator::set_irq(int line, bool asserted) {
  if (line < 0 || line >= kIrqLines) {
    stop("interrupt line out of range", 0, static_cast<std::uint32_t>(line));
    return;
  }
  const auto l = static_cast<std::size_t>(line);
  const bool rising = asserted && !line_level_[l];
  line_level_[l] = asserted;
  // A level held high while its handler runs pends again only at the
  // handler's return (see exception_return).
  if (asserted && (rising || !active_flag_[kFirstIrq + l])) set_pending(kFirstIrq + line);
}

void Emulator::take_pending() {
  while (fault_.empty() && takeable()) enter(best_pending());
}

void Emulator::enter(int exception, bool thumb) {
  const bool thread = active_.empty();
  std::uint32_t control = reg(UC_ARM_REG_CONTROL);
  const bool on_psp = thread && (control & 2);
  // FP context is stacked when it is active and automatic saving is on.
  // With FPCCR.LSPEN the chip only reserves the space (LSPACT, FPCAR) and
  // saves the registers at the handler's first FPU instruction; they are
  // copied here all the same, only the cycles wait (see hook_block).
  const bool fp = (control & 4) && (fpccr_ >> 31);
  const bool lazy = fp && ((fpccr_ >> 30) & 1);
  const std::uint32_t size = fp ? kExtendedFrame : kBasicFrame;
  const std::uint32_t sp = reg(UC_ARM_REG_R13);  // the stack in use
  const bool align = (ccr_ & 0x200) && ((sp - size) & 4);
  const std::uint32_t frame = (sp - size) & ~(align ? 4u : 0u);

  std::uint8_t buf[kExtendedFrame] = {};
  const int core[] = {UC_ARM_REG_R0, UC_ARM_REG_R1, UC_ARM_REG_R2, UC_ARM_REG_R3, UC_ARM_REG_R12, UC_ARM_REG_LR};
  read_regs(core, buf, 6);
  wr32(buf + 24, pc() & ~1u);
  std::uint32_t xpsr = (reg(UC_ARM_REG_XPSR) & ~(1u << 24)) | (thumb ? 1u << 24 : 0u);
  if (align) xpsr |= 1u << 9;
  wr32(buf + 28, xpsr);
  if (fp) {
    read_regs(kFpFrameRegs, buf + 32, 16);
    wr32(buf + 96, reg(UC_ARM_REG_FPSCR));
  }
  if (!write_memory(frame, buf, size)) {
    stop("exception entry: the stack frame does not fit in memory", frame, static_cast<std::uint32_t>(exception));
    return;
  }

  // Handler mode first: it is privileged, so the stack pointers and
  // CONTROL take the writes even when thread mode was not (the core swaps
  // R13 to the main stack as the mode changes).
  set_reg(UC_ARM_REG_IPSR, static_cast<std::uint32_t>(exception));
  set_reg(on_psp ? UC_ARM_REG_PSP : UC_ARM_REG_MSP, frame);
  // Handlers run on the main stack and start without FP context.
  set_reg(UC_ARM_REG_CONTROL, control & ~kFpContext & ~2u);

  std::uint32_t exc_return = 0xFFFFFFE1u;
  if (!fp) exc_return |= 0x10;
  if (thread) exc_return |= 0x08;
  if (on_psp) exc_return |= 0x04;
  set_reg(UC_ARM_REG_LR, exc_return);

  pending_[static_cast<std::size_t>(exception)] = false;
  active_flag_[static_cast<std::size_t>(exception)] = true;
  active_.push_back(exception);
  stats_.max_nesting = std::max<std::uint64_t>(stats_.max_nesting, active_.size());
  ++stats_.entries[static_cast<std::size_t>(exception)];
  if (lazy) {
    // The space reserved: LSPACT, with USER and THREAD for the context
    // whose registers it is for.
    fpcar_ = frame + 0x20;
    fpccr_ = (fpccr_ & ~0xBu) | 1u | (thread && (control & 1) ? 2u : 0u) | (thread ? 8u : 0u);
  }
  account(kEntryCycles + (fp && !lazy ? kFpFrameCycles : 0));
  cond_target_ = 0;

  set_reg(UC_ARM_REG_XPSR, (1u << 24) | static_cast<std::uint32_t>(exception));
  jump_to_vector(exception);
}

// The handler's first instruction; a vector without the Thumb bit faults
// there (INVSTATE), as the chip does.
void Emulator::jump_to_vector(int exception) {
  const std::uint32_t at = vtor_ + 4u * static_cast<std::uint32_t>(exception);
  std::uint32_t vector = 0;
  read_memory(at, &vector, 4);
  set_reg(UC_ARM_REG_PC, vector | 1u);
  if (!(vector & 1)) {
    raise(PendingFault{kUsageFault, 1u << 17, "INVSTATE", "exception vector without the Thumb bit", vector & ~1u, false, 0});
  }
}

// A synchronous fault at f.pc (which the frame holds as return address).
void Emulator::raise(const PendingFault& f) {
  // A HardFault of its own (DEBUGEVT) has its bit in HFSR.
  (f.exception == kHardFault ? hfsr_ : cfsr_) |= f.bit;
  if (f.address_valid) {
    if (f.exception == kBusFault) bfar_ = f.address;
    if (f.exception == kMemManage) mmfar_ = f.address;
  }
  static const char* const names[] = {"", "", "", "HardFault", "MemManage", "BusFault", "UsageFault"};
  const bool escalates =
      f.exception != kHardFault && (!enabled(f.exception) || group(priority(f.exception)) >= execution_priority());
  if (!faults_to_image_) {
    char b[200];
    std::snprintf(b, sizeof b, "%s %s at PC 0x%08X%s: %s", names[f.exception], f.name.c_str(), f.pc,
                  escalates ? " (escalated to HardFault, FORCED)" : "", f.detail.c_str());
    std::string m = b;
    if (f.address_valid) {
      std::snprintf(b, sizeof b, " (address 0x%08X)", f.address);
      m += b;
    }
    fault_ = m;
    request_stop();
    return;
  }
  // A branch that left Thumb state leaves T clear in the frame.
  take_fault_now(escalates ? kHardFault : f.exception, escalates, f.bit != 1u << 17 || f.exception != kUsageFault);
}

void Emulator::take_fault_now(int exception, bool forced, bool thumb) {
  if (exception == kHardFault) {
    if (execution_priority() <= -1) {
      char b[120];
      std::snprintf(b, sizeof b, "lockup: a fault at priority -1 or above (PC 0x%08X)", pc() & ~1u);
      fault_ = b;
      request_stop();
      return;
    }
    if (forced) hfsr_ |= 1u << 30;
  }
  set_reg(UC_ARM_REG_PC, pc() | 1u);
  enter(exception, thumb);
}

// SVC is synchronous: taken at once, or a HardFault when its priority
// cannot pre-empt what runs.
void Emulator::take_svc() {
  if (group(priority(kSvc)) < execution_priority()) {
    enter(kSvc);
    return;
  }
  if (!faults_to_image_) {
    char b[140];
    std::snprintf(b, sizeof b, "HardFault FORCED at PC 0x%08X: SVC at a priority that cannot pre-empt (SVC %u)",
                  pc() & ~1u, shpr_[kSvc - 4] >> 4);
    fault_ = b;
    request_stop();
    return;
  }
  take_fault_now(kHardFault);
}

void Emulator::exception_return(std::uint32_t exc_return) {
  if (active_.empty()) {
    // In thread mode it is a branch like any other, into the system
    // region, which is execute-never.
    raise(PendingFault{kMemManage, 1u, "IACCVIOL", "fetch from the execute-never system region (an EXC_RETURN value in thread mode)",
                       exc_return & ~1u, false, 0});
    return;
  }
  const std::uint32_t low = exc_return & 0x1F;
  const bool to_thread = exc_return & 0x08;
  const bool valid = (exc_return & 0xFFFFFFE0u) == 0xFFFFFFE0u &&
                     (low == 0x11 || low == 0x19 || low == 0x1D || low == 0x01 || low == 0x09 || low == 0x0D) &&
                     to_thread == (active_.size() == 1);
  const int done = active_.back();
  active_.pop_back();
  check_irq_ = true;  // the execution priority falls
  active_flag_[static_cast<std::size_t>(done)] = false;
  cond_target_ = 0;
  if (!valid) {
    invalid_return(exc_return);
    return;
  }
  // Every return but NMI's clears FAULTMASK (still privileged here).
  if (done != kNmi) set_reg(UC_ARM_REG_FAULTMASK, 0);
  // A peripheral whose flag still holds its line pends it again.
  if (done >= kFirstIrq && line_level_[static_cast<std::size_t>(done - kFirstIrq)]) {
    pending_[static_cast<std::size_t>(done)] = true;
  }

  // Tail-chaining: a pending exception that would pre-empt the context we
  // return to runs at once, on the frame already stacked.
  const int next = best_pending();
  if (next != 0 && group(priority(next)) < execution_priority()) {
    pending_[static_cast<std::size_t>(next)] = false;
    active_flag_[static_cast<std::size_t>(next)] = true;
    active_.push_back(next);
    ++stats_.entries[static_cast<std::size_t>(next)];
    ++stats_.tail_chains;
    account(kTailChainCycles);
    set_reg(UC_ARM_REG_LR, exc_return);
    set_reg(UC_ARM_REG_XPSR, (1u << 24) | static_cast<std::uint32_t>(next));
    set_reg(UC_ARM_REG_CONTROL, reg(UC_ARM_REG_CONTROL) & ~kFpContext);  // the next handler starts without FP context
    jump_to_vector(next);
    return;
  }

  const bool on_psp = exc_return & 0x04;
  const bool fp = !(exc_return & 0x10);
  const std::uint32_t size = fp ? kExtendedFrame : kBasicFrame;
  const std::uint32_t frame = reg(on_psp ? UC_ARM_REG_PSP : UC_ARM_REG_MSP);
  std::uint8_t buf[kExtendedFrame];
  if (!read_memory(frame, buf, size)) {
    stop("exception return: the stack frame is not in memory", frame, exc_return);
    return;
  }
  const std::uint32_t xpsr = rd32(buf + 28);
  const std::uint32_t sp = frame + size + ((xpsr >> 9) & 1 ? 4u : 0u);
  // The stack pointers as they are to be, read while still in (privileged)
  // handler mode. Then thread or handler mode, made privileged for the
  // moment, the stack selection, both pointers written outright (whatever
  // the core swapped on the way), and the privilege the thread had last.
  const std::uint32_t control = reg(UC_ARM_REG_CONTROL);
  const std::uint32_t msp = on_psp ? reg(UC_ARM_REG_MSP) : sp;
  const std::uint32_t psp = on_psp ? sp : reg(UC_ARM_REG_PSP);
  const std::uint32_t fpca = fp ? kFpContext : 0u;
  set_reg(UC_ARM_REG_CONTROL, (control & ~kFpContext & ~1u) | fpca);
  set_reg(UC_ARM_REG_IPSR, xpsr & 0x1FF);
  set_reg(UC_ARM_REG_CONTROL, (control & ~kFpContext & ~3u) | fpca | (to_thread && on_psp ? 2u : 0u));
  set_reg(UC_ARM_REG_MSP, msp);
  set_reg(UC_ARM_REG_PSP, psp);
  if (to_thread && (control & 1)) set_reg(UC_ARM_REG_CONTROL, reg(UC_ARM_REG_CONTROL) | 1u);
  const int core[] = {UC_ARM_REG_R0, UC_ARM_REG_R1, UC_ARM_REG_R2, UC_ARM_REG_R3, UC_ARM_REG_R12, UC_ARM_REG_LR};
  write_regs(core, buf, 6);
  if (fp) {
    // A lazy save that never happened has nothing to restore; the copy
    // taken at entry is what the registers still hold.
    fpccr_ &= ~1u;
    write_regs(kFpFrameRegs, buf + 32, 16);
    set_reg(UC_ARM_REG_FPSCR, rd32(buf + 96));
  }
  set_reg(UC_ARM_REG_XPSR_NZCVQG, xpsr & ~(1u << 9));
  set_reg(UC_ARM_REG_PC, rd32(buf + 24) | 1u);
  account(kReturnCycles);
  check_irq_ = true;
}

// A reserved EXC_RETURN value, or one that does not match the nesting: the
// returning exception is no longer active, and UsageFault INVPC is taken
// on the frame already stacked, with LR holding the value.
void Emulator::invalid_return(std::uint32_t exc_return) {
  cfsr_ |= 1u << 18;
  const bool escalates = !enabled(kUsageFault) || group(priority(kUsageFault)) >= execution_priority();
  if (!faults_to_image_) {
    char b[200];
    std::snprintf(b, sizeof b, "UsageFault INVPC%s: exception return with EXC_RETURN 0x%08X, reserved or not matching the nesting",
                  escalates ? " (escalated to HardFault, FORCED)" : "", exc_return);
    fault_ = b;
    request_stop();
    return;
  }
  const int next = escalates ? kHardFault : kUsageFault;
  if (next == kHardFault) {
    if (execution_priority() <= -1) {
      fault_ = "lockup: an invalid exception return at priority -1 or above";
      request_stop();
      return;
    }
    hfsr_ |= 1u << 30;  // FORCED
  }
  active_flag_[static_cast<std::size_t>(next)] = true;
  active_.push_back(next);
  ++stats_.entries[static_cast<std::size_t>(next)];
  account(kTailChainCycles);
  set_reg(UC_ARM_REG_LR, exc_return);
  set_reg(UC_ARM_REG_XPSR, (1u << 24) | static_cast<std::uint32_t>(next));
  set_reg(UC_ARM_REG_CONTROL, reg(UC_ARM_REG_CONTROL) & ~kFpContext);
  jump_to_vector(next);
}

// ---- SysTick -----------------------------------------------------------------

std::uint32_t Emulator::systick_value() const {
  if (!(systick_ctrl_ & 1)) return systick_val0_;
  const std::uint64_t c = stats_.cycles;
  if (c < systick_start_) return systick_val0_;
  const std::uint64_t k = (c - systick_start_) / systick_divider();
  if (k <= systick_val0_) return static_cast<std::uint32_t>(systick_val0_ - k);
  const std::uint64_t period = std::uint64_t{systick_load_} + 1;
  return static_cast<std::uint32_t>(systick_load_ - (k - systick_val0_ - 1) % period);
}

// The counter holds `value` now (0: it reloads on the next clock).
void Emulator::systick_restart(std::uint32_t value) {
  systick_start_ = stats_.cycles;
  systick_val0_ = value;
  if (value == 0) {
    systick_start_ += systick_divider();
    systick_val0_ = systick_load_;
  }
  systick_schedule();
}

void Emulator::systick_schedule() {
  cancel(systick_event_);
  systick_event_ = 0;
  if (!(systick_ctrl_ & 1) || systick_load_ == 0) return;
  // Next cycle at which the counter reaches 0.
  const std::uint64_t div = systick_divider();
  const std::uint64_t period = (std::uint64_t{systick_load_} + 1) * div;
  std::uint64_t at = systick_start_ + std::uint64_t{systick_val0_} * div;
  if (at <= stats_.cycles) at += ((stats_.cycles - at) / period + 1) * period;
  systick_event_ = schedule(time_of_cycle(at), [this, at, period] {
    systick_ctrl_ |= 1u << 16;  // COUNTFLAG
    if (systick_ctrl_ & 2) set_pending(kSysTick);
    // Carry on from the exact cycle, so rounding to ns does not drift.
    systick_start_ = at + systick_divider();
    systick_val0_ = systick_load_;
    (void)period;
    systick_schedule();
  });
}

// ---- DWT cycle counter -------------------------------------------------------

// Counts core cycles while DEMCR.TRCENA and DWT_CTRL.CYCCNTENA are set.
std::uint32_t Emulator::cyccnt(std::uint64_t now) const {
  if (!((demcr_ >> 24) & 1) || !(dwt_ctrl_ & 1)) return cyccnt_value_;
  return cyccnt_value_ + static_cast<std::uint32_t>(now - cyccnt_anchor_);
}

// ---- Private peripheral bus ------------------------------------------------

std::uint64_t Emulator::ppb_read(std::uint64_t offset, unsigned size) {
  loop_.spoiled = true;  // counters, COUNTFLAG: nothing here holds still for a polling loop
  const auto off = static_cast<std::uint32_t>(offset);
  const std::uint32_t word = off & ~3u;
  const unsigned shift = 8 * (off & 3);
  auto sub = [&](std::uint32_t v) -> std::uint64_t {
    if (size >= 4) return v;
    return (v >> shift) & (size == 2 ? 0xFFFFu : 0xFFu);
  };
  // NVIC priority bytes and system handler priority bytes.
  if (off >= 0xE400 && off < 0xE400 + kIrqLines) {
    std::uint32_t v = 0;
    for (unsigned i = 0; i < size && off + i < 0xE400 + kIrqLines; ++i) v |= std::uint32_t{ipr_[off - 0xE400 + i]} << (8 * i);
    return v;
  }
  if (off >= 0xED18 && off < 0xED24) {
    std::uint32_t v = 0;
    for (unsigned i = 0; i < size; ++i) v |= std::uint32_t{shpr_[off - 0xED18 + i]} << (8 * i);
    return v;
  }
  auto bits = [&](auto predicate, std::uint32_t first_line) {
    std::uint32_t v = 0;
    for (std::uint32_t i = 0; i < 32 && first_line + i < kIrqLines; ++i) {
      if (predicate(first_line + i)) v |= 1u << i;
    }
    return v;
  };
  if (word >= 0xE100 && word < 0xE120) {
    return sub(bits([&](std::uint32_t l) { return enabled_irq_[l]; }, (word - 0xE100) * 8));
  }
  if (word >= 0xE180 && word < 0xE1A0) {
    return sub(bits([&](std::uint32_t l) { return enabled_irq_[l]; }, (word - 0xE180) * 8));
  }
  if (word >= 0xE200 && word < 0xE220) {
    return sub(bits([&](std::uint32_t l) { return pending_[kFirstIrq + l]; }, (word - 0xE200) * 8));
  }
  if (word >= 0xE280 && word < 0xE2A0) {
    return sub(bits([&](std::uint32_t l) { return pending_[kFirstIrq + l]; }, (word - 0xE280) * 8));
  }
  if (word >= 0xE300 && word < 0xE320) {
    return sub(bits([&](std::uint32_t l) { return active_flag_[kFirstIrq + l]; }, (word - 0xE300) * 8));
  }
  switch (word) {
    case 0xE004: return sub(2);  // ICTR: 96 lines
    case 0xE008: return sub(actlr_);
    case 0xE010: {
      const std::uint32_t v = systick_ctrl_;
      systick_ctrl_ &= ~(1u << 16);  // COUNTFLAG clears on read
      return sub(v);
    }
    case 0xE014: return sub(systick_load_);
    case 0xE018: return sub(systick_value());
    // CALIB: the HCLK/8 reference exists (NOREF 0), 1 ms at 21 MHz is 21000
    // counts, inexact for other clocks (SKEW 1).
    case 0xE01C: return sub(0x40000000u | 21000u);
    case 0xED00: return sub(kCpuid);
    case 0xED04: {
      std::uint32_t v = active_.empty() ? 0 : static_cast<std::uint32_t>(active_.back());
      const int p = best_pending();
      v |= static_cast<std::uint32_t>(p) << 12;
      if (p >= kFirstIrq) v |= 1u << 22;
      if (pending_[kSysTick]) v |= 1u << 26;
      if (pending_[kPendSv]) v |= 1u << 28;
      if (active_.size() == 1) v |= 1u << 11;  // RETTOBASE
      return sub(v);
    }
    case 0xED08: return sub(vtor_);
    case 0xED0C: return sub((0xFA05u << 16) | (aircr_prigroup_ << 8));
    case 0xED10: return sub(scr_);
    case 0xED14: return sub(ccr_);
    case 0xED24: {
      // The enables, and the active and pended bits of the system handlers.
      static constexpr std::pair<int, std::uint32_t> kActive[] = {
          {kMemManage, 0}, {kBusFault, 1}, {kUsageFault, 3}, {kSvc, 7}, {kPendSv, 10}, {kSysTick, 11}};
      static constexpr std::pair<int, std::uint32_t> kPended[] = {
          {kUsageFault, 12}, {kMemManage, 13}, {kBusFault, 14}, {kSvc, 15}};
      std::uint32_t v = shcsr_;
      for (const auto& [e, bit] : kActive) v |= active_flag_[static_cast<std::size_t>(e)] ? 1u << bit : 0u;
      for (const auto& [e, bit] : kPended) v |= pending_[static_cast<std::size_t>(e)] ? 1u << bit : 0u;
      return sub(v);
    }
    case 0xED28: return sub(cfsr_);
    case 0xED2C: return sub(hfsr_);
    case 0xED30: return sub(0);  // DFSR
    case 0xED34: return sub(mmfar_);
    case 0xED38: return sub(bfar_);
    case 0xED3C: return sub(0);  // AFSR
    case 0xEDFC: return sub(demcr_);
    case 0x1000: return sub((4u << 28) | dwt_ctrl_);  // four comparators
    case 0x1004: return sub(cyccnt(access_cycles(kPpbBase + off)));
    case 0xED88: return sub(cpacr_);
    // Identification: an MPU of eight regions (never enabled here), the
    // FPU's features (single precision with divide and square root, fused
    // MAC, half precision, FtZ and default NaN), the STM32F405/407 device.
    case 0xED90: return sub(8u << 8);  // MPU_TYPE
    case 0xED94: return sub(0);        // MPU_CTRL
    case 0xEF40: return sub(0x10110021u);  // MVFR0
    case 0xEF44: return sub(0x11000011u);  // MVFR1
    case 0x42000: return sub(0x10006413u);  // DBGMCU_IDCODE: DEV_ID 0x413, REV_ID 0x1000
    case 0xEF34: return sub(fpccr_);
    case 0xEF38: return sub(fpcar_);
    case 0xEF3C: return sub(fpdscr_);
    default: break;
  }
  stop("read of a core register not modelled", kPpbBase + off, 0);
  return 0;
}

void Emulator::ppb_write(std::uint64_t offset, unsigned size, std::uint64_t value64) {
  loop_.spoiled = true;
  const auto off = static_cast<std::uint32_t>(offset);
  const auto value = static_cast<std::uint32_t>(value64);
  const std::uint32_t word = off & ~3u;
  const std::uint32_t v = size >= 4 ? value : value << (8 * (off & 3));
  check_irq_ = true;
  if (off >= 0xE400 && off < 0xE400 + kIrqLines) {
    for (unsigned i = 0; i < size && off + i < 0xE400 + kIrqLines; ++i) {
      ipr_[off - 0xE400 + i] = static_cast<std::uint8_t>((value >> (8 * i)) & 0xF0);
    }
    if (takeable()) request_stop();
    return;
  }
  if (off >= 0xED18 && off < 0xED24) {
    for (unsigned i = 0; i < size; ++i) shpr_[off - 0xED18 + i] = static_cast<std::uint8_t>((value >> (8 * i)) & 0xF0);
    if (takeable()) request_stop();
    return;
  }
  auto each = [&](std::uint32_t base, auto action) {
    const std::uint32_t first = (word - base) * 8;
    for (std::uint32_t i = 0; i < 32; ++i) {
      if ((v >> i) & 1) {
        if (first + i >= kIrqLines) {
          stop("NVIC: a line the chip does not have", kPpbBase + off, value);
          return;
        }
        action(first + i);
      }
    }
  };
  if (size != 4 && !(word >= 0xE400 && word < 0xE500)) {
    stop("core register written with a sub-word access", kPpbBase + off, value);
    return;
  }
  if (word >= 0xE100 && word < 0xE120) {
    each(0xE100, [&](std::uint32_t l) { enabled_irq_[l] = true; });
  } else if (word >= 0xE180 && word < 0xE1A0) {
    each(0xE180, [&](std::uint32_t l) { enabled_irq_[l] = false; });
  } else if (word >= 0xE200 && word < 0xE220) {
    each(0xE200, [&](std::uint32_t l) { pending_[kFirstIrq + l] = true; });
  } else if (word >= 0xE280 && word < 0xE2A0) {
    // A line still held by its peripheral stays pending.
    each(0xE280, [&](std::uint32_t l) { pending_[kFirstIrq + l] = line_level_[l]; });
  } else {
    switch (word) {
      case 0xE010: {
        const bool was = systick_ctrl_ & 1;
        // The count so far, at the clock it ran on; from here at the new one.
        const std::uint32_t count = systick_value();
        systick_ctrl_ = (systick_ctrl_ & (1u << 16)) | (value & 7u);
        if (!was && (value & 1)) {
          systick_restart(systick_val0_);
        } else if (was && (value & 1)) {
          systick_start_ = stats_.cycles;
          systick_val0_ = count;
          systick_schedule();
        } else {
          if (was) systick_val0_ = count;
          systick_schedule();
        }
        break;
      }
      case 0xE014:
        // The count goes on; the new value is taken at the next reload.
        if (systick_ctrl_ & 1) {
          systick_val0_ = systick_value();
          systick_start_ = stats_.cycles;
        }
        systick_load_ = value & 0x00FFFFFFu;
        systick_schedule();
        break;
      case 0xE018:
        // Any write clears the counter and COUNTFLAG.
        systick_ctrl_ &= ~(1u << 16);
        if (systick_ctrl_ & 1) {
          systick_restart(0);
        } else {
          systick_val0_ = 0;
        }
        break;
      case 0xED04:
        if (value & (1u << 28)) set_pending(kPendSv);
        if (value & (1u << 27)) pending_[kPendSv] = false;
        if (value & (1u << 26)) set_pending(kSysTick);
        if (value & (1u << 25)) pending_[kSysTick] = false;
        if (value & (1u << 31)) set_pending(kNmi);
        break;
      case 0xE008: actlr_ = value & 0x307u; break;  // DISDEFWBUF (bit 1) makes stores precise
      case 0xED08: vtor_ = value & 0xFFFFFE00u; break;
      case 0xED0C:
        if ((value >> 16) != kVectKey) {
          stop("AIRCR written without its key", kPpbBase + off, value);
          return;
        }
        if (value & 4) {
          stop("the image asked for a system reset", kPpbBase + off, value);
          return;
        }
        aircr_prigroup_ = (value >> 8) & 7;
        break;
      case 0xED10: scr_ = value & 0x16; break;
      case 0xED14: ccr_ = (value & 0x31B) | 0x200; break;
      case 0xED24: shcsr_ = value & 0x70000u; break;
      case 0xED28: cfsr_ &= ~value; break;  // write 1 to clear
      case 0xED2C: hfsr_ &= ~value; break;
      case 0xED34: mmfar_ = value; break;
      case 0xED38: bfar_ = value; break;
      case 0xEDFC: {
        const std::uint64_t now = access_cycles(kPpbBase + off);
        const std::uint32_t count = cyccnt(now);
        demcr_ = value & 0x010F07F1u;
        cyccnt_value_ = count, cyccnt_anchor_ = now;
        break;
      }
      case 0x1000: {
        const std::uint64_t now = access_cycles(kPpbBase + off);
        const std::uint32_t count = cyccnt(now);
        dwt_ctrl_ = value & 0x1u;
        cyccnt_value_ = count, cyccnt_anchor_ = now;
        break;
      }
      case 0x1004:
        cyccnt_value_ = value, cyccnt_anchor_ = access_cycles(kPpbBase + off);
        break;
      case 0x1FB0: break;  // DWT lock access: this core has no lock
      case 0xED88: cpacr_ = value & 0x00F00000u; break;
      case 0xEF34: fpccr_ = (fpccr_ & 0x3FFFFFFFu) | (value & 0xC0000000u); break;
      case 0xEF38: fpcar_ = value & ~7u; break;
      case 0xEF3C: fpdscr_ = value & 0x07C00000u; break;
      case 0xEF00:  // STIR
        if ((value & 0x1FF) >= kIrqLines) {
          stop("STIR: a line the chip does not have", kPpbBase + off, value);
          return;
        }
        set_pending(kFirstIrq + static_cast<int>(value & 0x1FF));
        break;
      default:
        stop("write to a core register not modelled", kPpbBase + off, value);
        return;
    }
  }
  if (takeable()) request_stop();
}

}  // namespace emu
