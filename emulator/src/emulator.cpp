#include "emu/emulator.h"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace emu {

namespace {

constexpr std::uint32_t kFlashBase = 0x08000000, kFlashSize = 1u << 20;
constexpr std::uint32_t kSramBase = 0x20000000, kSramSize = 128u << 10;  // 112 + 16 KiB, contiguous
constexpr std::uint32_t kCcmBase = 0x10000000, kCcmSize = 64u << 10;
constexpr std::uint32_t kSystemBase = 0x1FFF0000, kSystemSize = 0x10000;  // boot loader, OTP, option bytes
constexpr std::uint32_t kPeriphBase = 0x40000000, kPeriphSize = 0x20000000;
constexpr std::uint32_t kPpbBase = 0xE0000000, kPpbSize = 0x00100000;

// Unicorn's internal trap number for a branch to an EXC_RETURN value.
constexpr std::uint32_t kExceptionExitTrap = 8;

std::string hex(std::uint64_t v) {
  char b[24];
  std::snprintf(b, sizeof b, "0x%08llX", static_cast<unsigned long long>(v));
  return b;
}

Emulator* self(void* user) { return static_cast<Emulator*>(user); }

void block_cb(uc_engine*, std::uint64_t address, std::uint32_t size, void* user) { self(user)->hook_block(address, size); }
void intr_cb(uc_engine*, std::uint32_t number, void* user) { self(user)->hook_interrupt(number); }
void code_cb(uc_engine*, std::uint64_t address, std::uint32_t, void* user) { self(user)->hook_code(address); }
bool invalid_cb(uc_engine*, uc_mem_type type, std::uint64_t address, int size, std::int64_t value, void* user) {
  self(user)->hook_invalid(static_cast<int>(type), address, size, value);
  return false;
}
std::uint64_t periph_read_cb(uc_engine*, std::uint64_t offset, unsigned size, void* user) {
  return self(user)->mmio_read(kPeriphBase + offset, size);
}
void periph_write_cb(uc_engine*, std::uint64_t offset, unsigned size, std::uint64_t value, void* user) {
  self(user)->mmio_write(kPeriphBase + offset, size, value);
}
std::uint64_t ppb_read_cb(uc_engine*, std::uint64_t offset, unsigned size, void* user) {
  return self(user)->ppb_read(offset, size);
}
void ppb_write_cb(uc_engine*, std::uint64_t offset, unsigned size, std::uint64_t value, void* user) {
  self(user)->ppb_write(offset, size, value);
}

void check(uc_err err, const char* what) {
  if (err != UC_ERR_OK) throw ImageError(std::string(what) + ": " + uc_strerror(err));
}

}  // namespace

// ---- Set-up -------------------------------------------------------------

Emulator::Emulator(const ElfImage& image)
    : flash_(kFlashSize, 0xFF), sram_(kSramSize, 0), ccm_(kCcmSize, 0), system_(kSystemSize, 0xFF) {
  check(uc_open(UC_ARCH_ARM, static_cast<uc_mode>(UC_MODE_THUMB | UC_MODE_MCLASS), &uc_), "Unicorn");
  check(uc_ctl_set_cpu_model(uc_, UC_CPU_ARM_CORTEX_M4), "Unicorn CPU model");
  for (auto& port : pin_in_) port.fill(PinInput::Floating);
  map_memory(image);

  uc_hook h;
  check(uc_hook_add(uc_, &h, UC_HOOK_BLOCK, reinterpret_cast<void*>(&block_cb), this, 1, 0), "block hook");
  check(uc_hook_add(uc_, &h, UC_HOOK_INTR, reinterpret_cast<void*>(&intr_cb), this, 1, 0), "trap hook");
  check(uc_hook_add(uc_, &h, UC_HOOK_MEM_INVALID, reinterpret_cast<void*>(&invalid_cb), this, 1, 0),
        "access hook");
  reset_core();
}

Emulator::~Emulator() {
  if (uc_) uc_close(uc_);
}

void Emulator::map_memory(const ElfImage& image) {
  // Flash, and its alias at 0 (boot from flash), share one buffer.
  check(uc_mem_map_ptr(uc_, kFlashBase, kFlashSize, UC_PROT_READ | UC_PROT_EXEC, flash_.data()), "flash");
  check(uc_mem_map_ptr(uc_, 0, kFlashSize, UC_PROT_READ | UC_PROT_EXEC, flash_.data()), "flash alias");
  check(uc_mem_map_ptr(uc_, kSramBase, kSramSize, UC_PROT_ALL, sram_.data()), "SRAM");
  check(uc_mem_map_ptr(uc_, kCcmBase, kCcmSize, UC_PROT_READ | UC_PROT_WRITE, ccm_.data()), "CCM");
  check(uc_mem_map_ptr(uc_, kSystemBase, kSystemSize, UC_PROT_READ | UC_PROT_EXEC, system_.data()), "system memory");
  check(uc_mmio_map(uc_, kPeriphBase, kPeriphSize, periph_read_cb, this, periph_write_cb, this), "peripherals");
  check(uc_mmio_map(uc_, kPpbBase, kPpbSize, ppb_read_cb, this, ppb_write_cb, this), "private peripheral bus");

  struct Region {
    std::uint32_t base, size;
    std::vector<std::uint8_t>* bytes;
  };
  const Region regions[] = {{kFlashBase, kFlashSize, &flash_}, {kSramBase, kSramSize, &sram_},
                            {kCcmBase, kCcmSize, &ccm_}};
  for (const ElfImage::Segment& s : image.segments) {
    bool placed = false;
    for (const Region& r : regions) {
      if (s.address >= r.base && std::uint64_t{s.address} + s.bytes.size() <= std::uint64_t{r.base} + r.size) {
        std::memcpy(r.bytes->data() + (s.address - r.base), s.bytes.data(), s.bytes.size());
        placed = true;
      }
    }
    if (!placed) {
      throw ImageError("segment at " + hex(s.address) + " (" + std::to_string(s.bytes.size()) +
                       " bytes) lies outside flash, SRAM and CCM");
    }
  }
  // A vector table at the start of flash: a stack pointer in RAM and a
  // Thumb reset handler in flash.
  std::uint32_t sp, reset;
  std::memcpy(&sp, flash_.data(), 4);
  std::memcpy(&reset, flash_.data() + 4, 4);
  const bool sp_ok = (sp > kSramBase && sp <= kSramBase + kSramSize) || (sp > kCcmBase && sp <= kCcmBase + kCcmSize);
  const bool reset_ok = (reset & 1) && (reset & ~1u) >= kFlashBase && (reset & ~1u) < kFlashBase + kFlashSize;
  if (!sp_ok || !reset_ok) {
    throw ImageError("no vector table at " + hex(kFlashBase) + " (stack pointer " + hex(sp) + ", reset " + hex(reset) +
                     ")");
  }
}

void Emulator::reset_core() {
  std::uint32_t sp, reset;
  std::memcpy(&sp, flash_.data(), 4);
  std::memcpy(&reset, flash_.data() + 4, 4);
  set_reg(UC_ARM_REG_MSP, sp);
  set_reg(UC_ARM_REG_SP, sp);
  set_reg(UC_ARM_REG_LR, 0xFFFFFFFFu);
  set_reg(UC_ARM_REG_PC, reset | 1u);
}

void Emulator::add_peripheral(std::unique_ptr<Peripheral> block) {
  blocks_.push_back(std::move(block));
  std::sort(blocks_.begin(), blocks_.end(), [](const auto& a, const auto& b) { return a->base() < b->base(); });
}

void Emulator::add_source(board::Source* source) { sources_.push_back(source); }

Peripheral* Emulator::peripheral(std::string_view name) {
  for (auto& b : blocks_) {
    if (b->name() == name) return b.get();
  }
  return nullptr;
}

// ---- Registers and memory ------------------------------------------------

std::uint32_t Emulator::reg(int uc_reg) const {
  std::uint32_t v = 0;
  uc_reg_read(uc_, uc_reg, &v);
  return v;
}

void Emulator::set_reg(int uc_reg, std::uint32_t value) { uc_reg_write(uc_, uc_reg, &value); }

std::uint32_t Emulator::pc() const { return reg(UC_ARM_REG_PC); }

bool Emulator::read_memory(std::uint32_t address, void* out, std::size_t size) const {
  return uc_mem_read(uc_, address, out, size) == UC_ERR_OK;
}

bool Emulator::write_memory(std::uint32_t address, const void* data, std::size_t size) {
  return uc_mem_write(uc_, address, data, size) == UC_ERR_OK;
}

// ---- Time and events -----------------------------------------------------

Time Emulator::now() const { return time_of_cycle(stats_.cycles); }

Time Emulator::time_of_cycle(std::uint64_t c) const {
  if (c <= anchor_cycles_) return anchor_time_;
  const unsigned __int128 dc = c - anchor_cycles_;
  return anchor_time_ + static_cast<Time>(dc * 1'000'000'000u / clocks_.hclk);
}

std::uint64_t Emulator::cycles_at(Time t) const {
  if (t == kNever) return UINT64_MAX;
  if (t <= anchor_time_) return anchor_cycles_;
  const unsigned __int128 dt = t - anchor_time_;
  return anchor_cycles_ + static_cast<std::uint64_t>((dt * clocks_.hclk + 999'999'999u) / 1'000'000'000u);
}

Machine::EventId Emulator::schedule(Time at, std::function<void()> callback) {
  const EventId id = next_event_id_++;
  events_.emplace(std::make_pair(at, id), std::move(callback));
  event_times_.emplace(id, at);
  if (at < time_of_cycle(deadline_cycles_)) request_stop();
  return id;
}

void Emulator::cancel(EventId id) {
  const auto it = event_times_.find(id);
  if (it == event_times_.end()) return;
  events_.erase(std::make_pair(it->second, id));
  event_times_.erase(it);
}

Time Emulator::next_due() const {
  Time t = events_.empty() ? kNever : events_.begin()->first.first;
  for (const board::Source* s : sources_) t = std::min(t, s->next_due());
  return t;
}

void Emulator::fire_due() {
  const Time t = now();
  for (;;) {
    if (stop_requested_ && !fault_.empty()) return;
    Time best = kNever;
    board::Source* source = nullptr;
    for (board::Source* s : sources_) {
      const Time due = s->next_due();
      if (due < best) best = due, source = s;
    }
    if (!events_.empty() && events_.begin()->first.first <= best) {
      best = events_.begin()->first.first;
      source = nullptr;
    }
    if (best > t) return;
    if (source) {
      source->fire(best);
    } else {
      auto it = events_.begin();
      auto callback = std::move(it->second);
      event_times_.erase(it->first.second);
      events_.erase(it);
      callback();
    }
  }
}

void Emulator::set_clocks(const Clocks& c) {
  if (c.hclk == 0) {
    stop("clock tree: the core clock would stop", 0, 0);
    return;
  }
  // The cycle count carries on; time from here on follows the new rate.
  anchor_time_ = now();
  anchor_cycles_ = stats_.cycles;
  clocks_ = c;
  if (systick_ctrl_ & 1) systick_schedule();
  for (auto& o : clock_observers_) o();
  request_stop();
}

void Emulator::on_clocks_changed(std::function<void()> observer) { clock_observers_.push_back(std::move(observer)); }

// Unicorn 2.0.1 leaves the PC at the start of the translated block when
// emulation is stopped from a memory callback, with the block's earlier
// instructions already done; the next start would run them again. So a
// stop only takes effect at the next block boundary, from the block hook.
void Emulator::request_stop() { stop_requested_ = true; }

void Emulator::stop(const std::string& what, std::uint32_t address, std::uint32_t value) {
  if (!fault_.empty()) return;  // the first reason stands
  char b[160];
  std::snprintf(b, sizeof b, " (address 0x%08X, value 0x%08X, PC 0x%08X)", address, value, pc());
  fault_ = what + b;
  request_stop();
}

// ---- Pins and buses ------------------------------------------------------

void Emulator::set_pin_output(Pin pin, const PinOutput& output) {
  if (pin.port >= pin_out_.size() || pin.number >= 16) return;
  PinOutput& o = pin_out_[pin.port][pin.number];
  if (o == output) return;
  o = output;
  ++output_revision_;
}

PinOutput Emulator::pin_output(Pin pin) const {
  if (pin.port >= pin_out_.size() || pin.number >= 16) return {};
  return pin_out_[pin.port][pin.number];
}

PinInput Emulator::pin_input(Pin pin) const {
  if (pin.port >= pin_in_.size() || pin.number >= 16) return PinInput::Floating;
  return pin_in_[pin.port][pin.number];
}

void Emulator::on_pin_input(std::function<void(Pin, PinInput)> observer) {
  pin_observers_.push_back(std::move(observer));
}

void Emulator::drive_pin(Pin pin, PinInput input) {
  if (pin.port >= pin_in_.size() || pin.number >= 16) return;
  if (pin_in_[pin.port][pin.number] == input) return;
  pin_in_[pin.port][pin.number] = input;
  for (auto& o : pin_observers_) o(pin, input);
}

void Emulator::attach_i2c(int bus, std::uint8_t address7, board::I2cDevice* device) {
  i2c_[{bus, address7}] = device;
}
void Emulator::detach_i2c(int bus, std::uint8_t address7) { i2c_.erase({bus, address7}); }

board::I2cDevice* Emulator::i2c_device(int bus, std::uint8_t address7) {
  const auto it = i2c_.find({bus, address7});
  return it == i2c_.end() ? nullptr : it->second;
}

// ---- Peripheral space ------------------------------------------------------

// The block covering an address; accesses come in runs to one block, so the
// last one found is tried first.
Peripheral* Emulator::block_at(std::uint32_t a) {
  Peripheral* b = last_block_;
  if (!b || a < b->base() || a - b->base() >= b->size()) {
    b = nullptr;
    for (auto& p : blocks_) {
      if (a >= p->base() && a - p->base() < p->size()) b = p.get();
    }
    last_block_ = b;
  }
  return b;
}

std::uint64_t Emulator::mmio_read(std::uint64_t address, unsigned size) {
  const auto a = static_cast<std::uint32_t>(address);
  Peripheral* b = block_at(a);
  if (!b) {
    stop("read of an address no model covers", a, 0);
    return 0;
  }
  return b->read(a - b->base(), size);
}

void Emulator::mmio_write(std::uint64_t address, unsigned size, std::uint64_t value) {
  const auto a = static_cast<std::uint32_t>(address);
  Peripheral* b = block_at(a);
  if (!b) {
    stop("write to an address no model covers", a, static_cast<std::uint32_t>(value));
    return;
  }
  b->write(a - b->base(), static_cast<std::uint32_t>(value), size);
}

// ---- Hooks -----------------------------------------------------------------

void Emulator::account(std::uint64_t n) {
  stats_.cycles += n;
  stats_.handler_cycles[static_cast<std::size_t>(active_.empty() ? 0 : active_.back())] += n;
}

void Emulator::hook_block(std::uint64_t address, std::uint32_t size) {
  // Thumb: a halfword whose top five bits are 0b11101, 0b11110 or 0b11111
  // starts a 32-bit instruction.
  std::uint32_t count = 0;
  const auto a = static_cast<std::uint32_t>(address);
  if (a >= kFlashBase && a + size <= kFlashBase + kFlashSize) {
    const std::uint8_t* p = flash_.data() + (a - kFlashBase);
    for (std::uint32_t i = 0; i < size; ++count) {
      const unsigned top = p[i + 1] >> 3;
      i += top >= 0x1D ? 4 : 2;
    }
  } else {
    count = (size + 3) / 4;  // code outside flash: roughly
  }
  if (stop_requested_ || stats_.cycles >= deadline_cycles_ || (check_irq_ && takeable())) {
    stop_at_block(a);
    return;
  }
  if (active_.empty() && in_fast_forward_range(a)) {
    // A polling loop back at the same block with the same registers, and
    // nothing but events can change what it reads: it would go round
    // unchanged until the next event.
    std::array<std::uint32_t, 17> regs;
    for (int i = 0; i < 13; ++i) regs[static_cast<std::size_t>(i)] = reg(UC_ARM_REG_R0 + i);
    regs[13] = reg(UC_ARM_REG_SP);
    regs[14] = reg(UC_ARM_REG_LR);
    regs[15] = reg(UC_ARM_REG_XPSR);
    regs[16] = a;
    if (poll_seen_ && regs == poll_regs_) {
      poll_repeats_ = true;
      stop_at_block(a);
      return;
    }
    poll_regs_ = regs;
    poll_seen_ = true;
  }
  stats_.instructions += count;
  account(count);

}

// Stopping from the block hook ends emulation before the block runs. The
// PC Unicorn 2.0.1 reports afterwards can be stale (the start of an earlier
// block of the chain when that one touched the peripheral space), so the
// run resumes from the block's address, which is known here.
void Emulator::stop_at_block(std::uint32_t address) {
  resume_at_ = address | 1u;
  uc_emu_stop(uc_);
}

void Emulator::hook_interrupt(std::uint32_t number) {
  if (number == kExceptionExitTrap) {
    exc_return_ = true;
    uc_emu_stop(uc_);
    return;
  }
  static const char* const names[] = {"", "undefined instruction", "supervisor call", "prefetch abort",
                                      "data abort", "IRQ", "FIQ", "breakpoint"};
  const std::string name = number < 8 ? names[number] : "trap " + std::to_string(number);
  stop("CPU exception: " + name + " (the chip would raise a fault)", pc(), number);
}

void Emulator::hook_invalid(int type, std::uint64_t address, int size, std::int64_t value) {
  const char* what = "access";
  switch (type) {
    case UC_MEM_READ_UNMAPPED: what = "read of unmapped memory"; break;
    case UC_MEM_WRITE_UNMAPPED: what = "write to unmapped memory"; break;
    case UC_MEM_FETCH_UNMAPPED: what = "instruction fetch from unmapped memory"; break;
    case UC_MEM_WRITE_PROT: what = "write to read-only memory"; break;
    case UC_MEM_READ_PROT: what = "read of protected memory"; break;
    case UC_MEM_FETCH_PROT: what = "instruction fetch from non-executable memory"; break;
    default: break;
  }
  (void)size;
  stop(what, static_cast<std::uint32_t>(address), static_cast<std::uint32_t>(value));
}

void Emulator::on_address(std::uint32_t address, std::function<void()> hook) {
  const std::uint32_t a = address & ~1u;
  if (address_hooks_.count(a) == 0) {
    uc_hook h;
    check(uc_hook_add(uc_, &h, UC_HOOK_CODE, reinterpret_cast<void*>(&code_cb), this, a, a), "code hook");
  }
  address_hooks_.emplace(a, std::move(hook));
}

void Emulator::hook_code(std::uint64_t address) {
  const auto range = address_hooks_.equal_range(static_cast<std::uint32_t>(address));
  for (auto it = range.first; it != range.second; ++it) it->second();
}

void Emulator::on_call(std::uint32_t function, std::function<void()> entry, std::function<void()> returned) {
  auto seen = std::make_shared<std::vector<std::uint32_t>>();
  on_address(function, [this, entry, returned, seen] {
    if (entry) entry();
    if (!returned) return;
    const std::uint32_t ret = reg(UC_ARM_REG_LR) & ~1u;
    if (ret >= 0xFFFFFF00u || std::find(seen->begin(), seen->end(), ret) != seen->end()) return;
    seen->push_back(ret);
    on_address(ret, returned);
  });
}

void Emulator::allow_fast_forward(std::uint32_t begin, std::uint32_t end, std::uint32_t caller_begin,
                                  std::uint32_t caller_end) {
  fast_forward_.push_back({begin & ~1u, end & ~1u, caller_begin & ~1u, caller_end & ~1u});
}

bool Emulator::in_fast_forward_range(std::uint32_t address) const {
  for (const FastForward& f : fast_forward_) {
    if (address < f.begin || address >= f.end) continue;
    if (f.caller_end == 0) return true;
    const std::uint32_t lr = reg(UC_ARM_REG_LR) & ~1u;
    if (lr >= f.caller_begin && lr < f.caller_end) return true;
  }
  return false;
}

// ---- Run -------------------------------------------------------------------

Emulator::Result Emulator::run_until(Time until) {
  Result r;
  while (fault_.empty()) {
    fire_due();
    if (!fault_.empty()) break;
    take_pending();
    if (!fault_.empty()) break;
    const Time t = now();
    if (t >= until) break;
    const Time next = std::min(next_due(), until);
    deadline_cycles_ = std::max(cycles_at(next), stats_.cycles + 1);
    if (poll_repeats_) {
      // The same instructions would run until then.
      poll_repeats_ = false;
      const std::uint64_t skip = deadline_cycles_ - stats_.cycles;
      stats_.skipped_cycles += skip;
      account(skip);
      continue;
    }
    poll_seen_ = false;
    stop_requested_ = false;
    check_irq_ = true;
    const std::uint32_t start = pc() | 1u;
    resume_at_ = 0;
    const uc_err err = uc_emu_start(uc_, start, 0, 0, 0);
    if (resume_at_ != 0) set_reg(UC_ARM_REG_PC, resume_at_);
    if (!fault_.empty()) break;
    if (exc_return_) {
      exc_return_ = false;
      exception_return(pc() | 1u);
      continue;
    }
    if (err != UC_ERR_OK) {
      stop(std::string("CPU stopped: ") + uc_strerror(err), pc(), 0);
      break;
    }
  }
  r.at = now();
  if (!fault_.empty()) {
    r.reason = Stop::Fault;
    r.message = fault_;
  }
  return r;
}

}  // namespace emu
