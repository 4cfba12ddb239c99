#include "emu/emulator.h"

#include <unicorn/unicorn.h>

#include "emu/poll_loop.h"
#include "thumb.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace emu {

namespace {

constexpr std::uint32_t kFlashBase = 0x08000000, kFlashSize = 1u << 20;
constexpr std::uint32_t kSramBase = 0x20000000, kSramSize = 128u << 10;  // 112 + 16 KiB, contiguous
constexpr std::uint32_t kSramBitBand = 0x22000000;
constexpr std::uint32_t kCcmBase = 0x10000000, kCcmSize = 64u << 10;
constexpr std::uint32_t kSystemBase = 0x1FFF0000, kSystemSize = 0x10000;  // boot loader, OTP, option bytes
constexpr std::uint32_t kPeriphBase = 0x40000000, kPeriphSize = 0x20000000;
constexpr std::uint32_t kPpbBase = 0xE0000000, kPpbSize = 0x00100000;
constexpr std::uint32_t kFlashAcr = 0x40023C00;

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
void watch_cb(uc_engine*, std::uint64_t address, std::uint32_t, void* user) { self(user)->hook_watch(address); }
void break_cb(uc_engine*, std::uint64_t, std::uint32_t, void* user) { self(user)->hook_debug(false); }
void step_cb(uc_engine*, std::uint64_t, std::uint32_t, void* user) { self(user)->hook_debug(true); }
bool write_prot_cb(uc_engine*, uc_mem_type type, std::uint64_t address, int size, std::int64_t value, void* user) {
  return self(user)->hook_store(static_cast<int>(type), address, size, value);
}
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

std::uint64_t sram_bitband_read_cb(uc_engine*, std::uint64_t offset, unsigned, void* user) {
  return self(user)->sram_bitband(offset, nullptr);
}
void sram_bitband_write_cb(uc_engine*, std::uint64_t offset, unsigned, std::uint64_t value, void* user) {
  const bool bit = value & 1;
  self(user)->sram_bitband(offset, &bit);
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
  icache_.fill(~0u);
  map_memory(image);

  uc_hook h;
  check(uc_hook_add(uc_, &h, UC_HOOK_BLOCK, reinterpret_cast<void*>(&block_cb), this, 1, 0), "block hook");
  check(uc_hook_add(uc_, &h, UC_HOOK_INTR, reinterpret_cast<void*>(&intr_cb), this, 1, 0), "trap hook");
  check(uc_hook_add(uc_, &h, UC_HOOK_MEM_UNMAPPED | UC_HOOK_MEM_READ_PROT | UC_HOOK_MEM_FETCH_PROT,
                    reinterpret_cast<void*>(&invalid_cb), this, 1, 0),
        "access hook");
  // Stores to RAM come here (see map_memory), and writes to flash.
  check(uc_hook_add(uc_, &h, UC_HOOK_MEM_WRITE_PROT, reinterpret_cast<void*>(&write_prot_cb), this, 1, 0),
        "store hook");
  flash_blocks_.assign(kFlashSize / 2, nullptr);
  reset_core();
}

Emulator::~Emulator() {
  if (uc_) uc_close(uc_);
}

// A word of the alias stands for one bit of SRAM: reads give it as 0 or 1,
// writes set or clear it alone. A loop that does either is not skipped.
std::uint32_t Emulator::sram_bitband(std::uint64_t offset, const bool* write) {
  loop_.spoiled = true;
  std::uint8_t& byte = sram_[static_cast<std::size_t>(offset / 32)];
  const unsigned bit = static_cast<unsigned>(offset / 4) % 8;
  if (write != nullptr) {
    byte = static_cast<std::uint8_t>(*write ? byte | (1u << bit) : byte & ~(1u << bit));
    code_written(kSramBase + static_cast<std::uint32_t>(offset / 32), 1);
    return 0;
  }
  return (byte >> bit) & 1u;
}

void Emulator::map_memory(const ElfImage& image) {
  // Flash, and its alias at 0 (boot from flash), share one buffer.
  check(uc_mem_map_ptr(uc_, kFlashBase, kFlashSize, UC_PROT_READ | UC_PROT_EXEC, flash_.data()), "flash");
  check(uc_mem_map_ptr(uc_, 0, kFlashSize, UC_PROT_READ | UC_PROT_EXEC, flash_.data()), "flash alias");
  // RAM is mapped read-only and every store is done by the store hook.
  // Unicorn 2.0.1 has no dirty-page tracking, so a store to writable RAM
  // always takes its slow path through the translated-code bookkeeping (an
  // allocation per store), and a UC_HOOK_MEM_WRITE hook would send every
  // load down the slow path too; a store to read-only RAM costs one call
  // of our hook and leaves loads on the fast path.
  check(uc_mem_map_ptr(uc_, kSramBase, kSramSize, UC_PROT_READ | UC_PROT_EXEC, sram_.data()), "SRAM");
  check(uc_mem_protect(uc_, kSramBase, kSramSize, UC_PROT_READ | UC_PROT_EXEC), "SRAM");
  check(uc_mem_map_ptr(uc_, kCcmBase, kCcmSize, UC_PROT_READ, ccm_.data()), "CCM");
  check(uc_mem_protect(uc_, kCcmBase, kCcmSize, UC_PROT_READ), "CCM");
  check(uc_mem_map_ptr(uc_, kSystemBase, kSystemSize, UC_PROT_READ | UC_PROT_EXEC, system_.data()), "system memory");
  check(uc_mmio_map(uc_, kPeriphBase, kPeriphSize, periph_read_cb, this, periph_write_cb, this), "peripherals");
  check(uc_mmio_map(uc_, kPpbBase, kPpbSize, ppb_read_cb, this, ppb_write_cb, this), "private peripheral bus");
  // SRAM's bit-band alias: a word per bit.
  check(uc_mmio_map(uc_, kSramBitBand, kSramSize * 32, sram_bitband_read_cb, this, sram_bitband_write_cb, this),
        "SRAM bit-band alias");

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

void Emulator::set_reg(int uc_reg, std::uint32_t value) {
  if (uc_reg == UC_ARM_REG_PRIMASK || uc_reg == UC_ARM_REG_BASEPRI || uc_reg == UC_ARM_REG_BASEPRI_MAX ||
      uc_reg == UC_ARM_REG_FAULTMASK) {
    masks_known_ = false;
  }
  uc_reg_write(uc_, uc_reg, &value);
}

std::uint32_t Emulator::pc() const { return reg(UC_ARM_REG_PC); }

bool Emulator::read_memory(std::uint32_t address, void* out, std::size_t size) const {
  // Flash (and its alias at 0), SRAM and CCM from our buffers: Unicorn's
  // read is slow.
  struct Region {
    std::uint32_t base, size;
    const std::vector<std::uint8_t>* bytes;
  };
  const Region regions[] = {{kFlashBase, kFlashSize, &flash_}, {0, kFlashSize, &flash_}, {kSramBase, kSramSize, &sram_},
                            {kCcmBase, kCcmSize, &ccm_}};
  for (const Region& r : regions) {
    if (address >= r.base && address - r.base < r.size && size <= r.base + r.size - address) {
      std::memcpy(out, r.bytes->data() + (address - r.base), size);
      return true;
    }
  }
  return uc_mem_read(uc_, address, out, size) == UC_ERR_OK;
}

bool Emulator::write_memory(std::uint32_t address, const void* data, std::size_t size) {
  if (std::uint8_t* at = ram_at(address, size)) {
    // Unicorn would make the read-only mapping writable and back for this.
    std::memcpy(at, data, size);
    code_written(address, size);
    return true;
  }
  return uc_mem_write(uc_, address, data, size) == UC_ERR_OK;
}

std::uint8_t* Emulator::ram_at(std::uint32_t address, std::size_t size) {
  if (address >= kSramBase && address - kSramBase < kSramSize && size <= kSramBase + kSramSize - address) {
    return sram_.data() + (address - kSramBase);
  }
  if (address >= kCcmBase && address - kCcmBase < kCcmSize && size <= kCcmBase + kCcmSize - address) {
    return ccm_.data() + (address - kCcmBase);
  }
  return nullptr;
}

// Code translated from SRAM that a write changes is translated again
// before the next block runs.
void Emulator::code_written(std::uint32_t address, std::size_t size) {
  if (!sram_code_any_ || address < kSramBase || address - kSramBase >= kSramSize) return;
  const std::uint32_t first = (address - kSramBase) / kCodePage;
  const std::uint32_t last = std::min<std::uint32_t>((address - kSramBase + static_cast<std::uint32_t>(size) - 1) / kCodePage,
                                                     kSramSize / kCodePage - 1);
  for (std::uint32_t p = first; p <= last; ++p) {
    if (!sram_code_[p]) continue;
    flush_later(address, address + static_cast<std::uint32_t>(size));
    request_stop();
    return;
  }
}

void Emulator::flush_later(std::uint32_t begin, std::uint32_t end) {
  if (flush_end_ == 0) {
    flush_begin_ = begin, flush_end_ = end;
  } else {
    flush_begin_ = std::min(flush_begin_, begin), flush_end_ = std::max(flush_end_, end);
  }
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
  if (a < 0x40020000u) {
    // Through the AHB-APB bridge: the access waits for the slower bus clock.
    const std::uint32_t pclk = a < 0x40010000u ? clocks_.pclk1 : clocks_.pclk2;
    const std::uint64_t wait = 2 * (clocks_.hclk / std::max<std::uint32_t>(pclk, 1)) - 1;
    stats_.bus_wait_cycles += wait;
    account(wait);
  }
  const std::uint32_t v = b->read(a - b->base(), size);
  if (loop_.head != 0) {
    if (!b->stable_read((a - b->base()) & ~3u) || loop_.now.reads.size() >= 16) {
      loop_.spoiled = true;
    } else {
      loop_.now.reads.push_back({a, size, v});
    }
  }
  return v;
}

void Emulator::mmio_write(std::uint64_t address, unsigned size, std::uint64_t value) {
  const auto a = static_cast<std::uint32_t>(address);
  Peripheral* b = block_at(a);
  if (!b) {
    stop("write to an address no model covers", a, static_cast<std::uint32_t>(value));
    return;
  }
  if (a < 0x40020000u) {
    const std::uint32_t pclk = a < 0x40010000u ? clocks_.pclk1 : clocks_.pclk2;
    const std::uint64_t wait = 2 * (clocks_.hclk / std::max<std::uint32_t>(pclk, 1)) - 1;
    stats_.bus_wait_cycles += wait;
    account(wait);
  }
  loop_.spoiled = true;
  b->write(a - b->base(), static_cast<std::uint32_t>(value), size);
  if (a == kFlashAcr) flash_acr_ = b->read(0, 4);  // wait states, ART cache and prefetch
}

// ---- Hooks -----------------------------------------------------------------

void Emulator::account(std::uint64_t n) {
  stats_.cycles += n;
  stats_.handler_cycles[static_cast<std::size_t>(active_.empty() ? 0 : active_.back())] += n;
}

Emulator::BlockInfo Emulator::decode_block(std::uint32_t a, std::uint32_t size) {
  BlockInfo b;
  b.size = size;
  std::vector<std::uint8_t> code(size + 2, 0);
  read_memory(a, code.data(), size);
  thumb::Kind previous = thumb::Kind::Plain;
  int previous_dest = -1;
  for (std::uint32_t i = 0; i < size;) {
    const std::uint32_t at = a + i;
    const auto hw1 = static_cast<std::uint16_t>(code[i] | (code[i + 1] << 8));
    const auto hw2 = static_cast<std::uint16_t>(i + 3 < code.size() ? code[i + 2] | (code[i + 3] << 8) : 0);
    const thumb::Insn in = thumb::decode(at, hw1, hw2);
    ++b.instructions;
    std::uint32_t c = in.cycles;
    // A load or store after a load overlaps its address phase with the
    // load's data phase, unless it needs the loaded register as address.
    const bool access = in.kind == thumb::Kind::Load || in.kind == thumb::Kind::Store;
    if (access && previous == thumb::Kind::Load && in.base != previous_dest && c > 1) --c;
    if (in.kind == thumb::Kind::Branch || in.writes_pc) c += kRefillCycles;
    b.cycles += c;
    if (in.undefined && !b.undefined_at) b.undefined_at = at, b.undefined_why = in.why;
    if (in.no_coprocessor && !b.no_coprocessor_at) b.no_coprocessor_at = at;
    if (in.fp && !b.fp_at) b.fp_at = at;
    if (in.kind == thumb::Kind::Divide) b.divides.push_back(at);
    if (hw1 == 0xF3EF && (hw2 & 0xF0FF) == 0x8014) b.control_reads.push_back(at);  // MRS Rd, CONTROL
    if (hw1 == 0xBF30 || (hw1 == 0xF3AF && hw2 == 0x8003)) b.sleeps.push_back(at);
    // CPS and MSR change the masks an interrupt is taken against.
    if ((hw1 & 0xFFE8) == 0xB660 || ((hw1 & 0xFFE0) == 0xF380 && (hw2 & 0xD000) == 0x8000)) b.masks = true;
    if (in.memory && in.base != 13 && !(in.length == 2 && in.base == 15)) {
      // Which accesses can be unaligned: the ones that must be aligned in
      // any case, and (for CCR.UNALIGN_TRP) every halfword or word access.
      const thumb::Access x = thumb::access_of(hw1, hw2, [](unsigned) { return 1u; });
      if (x.always_aligned) {
        b.aligned_accesses.push_back(at);
      } else if (x.size > 1) {
        b.unaligned_traps.push_back(at);
      }
    }
    if (i + in.length >= size) {
      const bool call = in.length == 4 && (hw2 & 0x4000);  // BL
      b.jump = in.kind == thumb::Kind::CondBranch || (in.kind == thumb::Kind::Branch && in.target != 0 && !call);
    }
    if (in.kind == thumb::Kind::CondBranch && i + in.length >= size) {
      b.cond_branch = true;
      b.taken_target = in.target;
      b.fallthrough = at + in.length;
    }
    previous = in.kind;
    previous_dest = in.dest;
    i += in.length;
  }
  return b;
}

Emulator::BlockInfo& Emulator::block_info(std::uint32_t a, std::uint32_t size) {
  // Code in flash does not change; elsewhere it may, so decode again.
  if (a >= kFlashBase && a < kFlashBase + kFlashSize) {
    BlockInfo*& slot = flash_blocks_[(a - kFlashBase) >> 1];
    if (slot == nullptr) {
      block_store_.push_back(decode_block(a, size));
      slot = &block_store_.back();
      return *slot;
    }
    if (slot->size == size) return *slot;
  }
  // A shorter block at a known address (a run up to an instruction), or
  // code outside flash.
  if (a >= kSramBase && a - kSramBase < kSramSize) {
    const std::uint32_t last = std::min(a - kSramBase + size - 1, kSramSize - 1);
    for (std::uint32_t p = (a - kSramBase) / kCodePage; p <= last / kCodePage; ++p) sram_code_[p] = true;
    sram_code_any_ = true;
  }
  scratch_block_ = decode_block(a, size);
  return scratch_block_;
}

const Emulator::BlockInfo* Emulator::cached_block(std::uint32_t a, std::uint32_t size) const {
  if (a < kFlashBase || a - kFlashBase >= kFlashSize) return nullptr;
  const BlockInfo* b = flash_blocks_[(a - kFlashBase) >> 1];
  return b != nullptr && b->size == size ? b : nullptr;
}

// Fetch waits: FLASH_ACR's LATENCY per 128-bit line read from flash, unless
// the ART instruction cache holds the line or the prefetch buffer read it
// ahead (the next line in sequence).
std::uint32_t Emulator::flash_wait(std::uint32_t a, std::uint32_t size) {
  return flash_wait(a, size, fetch_line_, icache_);
}

std::uint32_t Emulator::flash_wait(std::uint32_t a, std::uint32_t size, std::uint32_t& fetch_line_,
                                   std::array<std::uint32_t, 64>& icache_) const {
  const std::uint32_t latency = flash_acr_ & 0xF;
  if (latency == 0) return 0;
  const std::uint32_t off = a >= kFlashBase ? a - kFlashBase : a;
  if (off >= kFlashSize) return 0;
  const bool cache = flash_acr_ & (1u << 9), prefetch = flash_acr_ & (1u << 8);
  std::uint32_t wait = 0;
  for (std::uint32_t line = off >> 4; line <= (off + size - 1) >> 4; ++line) {
    if (line == fetch_line_) continue;
    const bool hit = cache && icache_[line & 63] == line;
    if (!hit && !(prefetch && line == fetch_line_ + 1)) wait += latency;
    fetch_line_ = line;
    if (cache) icache_[line & 63] = line;
  }
  return wait;
}

bool Emulator::fp_enabled() const {
  // CP10 full access, or privileged access while privileged.
  const std::uint32_t cp10 = (cpacr_ >> 20) & 3;
  if (cp10 == 3) return true;
  if (cp10 != 1) return false;
  return !active_.empty() || !(reg(UC_ARM_REG_CONTROL) & 1);
}

void Emulator::watch(std::uint32_t address) {
  if (watched_.count(address)) return;
  watched_[address] = true;
  uc_hook h;
  check(uc_hook_add(uc_, &h, UC_HOOK_CODE, reinterpret_cast<void*>(&watch_cb), this, address, address), "watch hook");
}

void Emulator::hook_block(std::uint64_t address, std::uint32_t size) {
  const auto a = static_cast<std::uint32_t>(address);
  if (masks_changing_) masks_known_ = masks_changing_ = false;
  BlockInfo& b = block_info(a, size);
  if (loop_.head != 0 || prev_jump_ || b.loop_head) track_loop(a, size, b.loop_head);
  if (stop_requested_ || stats_.cycles >= deadline_cycles_ || (check_irq_ && takeable())) {
    forget_loop();
    prev_jump_ = false;
    if (!service(a)) return;
  }
  block_at_ = a, block_size_ = size;
  prev_block_ = a, prev_jump_ = b.jump;
  if (b.masks) {
    // Looked at again before the next block, with the masks as this one
    // leaves them.
    check_irq_ = true;
    masks_known_ = false, masks_changing_ = true;
  }

  // Instructions the chip does not run: the block runs up to the first of
  // them, which then faults as the first instruction of its own block.
  std::uint32_t fault_at = 0;
  std::uint32_t fault_bit = 0;
  const char* fault_name = "";
  const char* fault_detail = "";
  auto first = [&](std::uint32_t at, std::uint32_t bit, const char* name, const char* detail) {
    if (at == 0 || (fault_at != 0 && at >= fault_at)) return;
    fault_at = at, fault_bit = bit, fault_name = name, fault_detail = detail;
  };
  first(b.undefined_at, 1u << 16, "UNDEFINSTR", b.undefined_why);
  first(b.no_coprocessor_at, 1u << 19, "NOCP", "coprocessor the chip does not have");
  if (b.fp_at && !fp_enabled()) first(b.fp_at, 1u << 19, "NOCP", "FPU instruction while CPACR leaves CP10/CP11 off");
  // (A run up to an instruction may find the block still translated in
  // full; it stops at the instruction all the same.)
  const bool running_up_to = until_ > a && until_ < a + size;
  if (fault_at != 0 && !running_up_to) {
    if (fault_at == a) {
      pending_fault_ = PendingFault{kUsageFault, fault_bit, fault_name, fault_detail, fault_at, false, 0};
    } else {
      // Translated again, so that the run stops before that instruction.
      next_until_ = fault_at;
      flush_later(a, a + size);
    }
    stop_at_block(a);
    return;
  }
  // Divides cost by their operands, and may trap on zero; reads of CONTROL
  // must not see bit 3: each is watched.
  const bool trap = ccr_ & 0x8;  // CCR.UNALIGN_TRP
  if (!b.watches_set[trap]) {
    bool fresh = false;
    for (const std::uint32_t d : b.divides) {
      if (!watched_.count(d)) watch(d), fresh = true;
    }
    for (const std::uint32_t r : b.control_reads) {
      if (!watched_.count(r)) watch(r), watch(r + 4), fresh = true;
    }
    for (const std::uint32_t w : b.sleeps) {
      if (!watched_.count(w)) watch(w), fresh = true;
    }
    for (const std::uint32_t x : b.aligned_accesses) {
      if (!watched_.count(x)) watch(x), fresh = true;
    }
    if (trap) {
      for (const std::uint32_t x : b.unaligned_traps) {
        if (!watched_.count(x)) watch(x), fresh = true;
      }
    }
    if (fresh) {
      flush_later(a, a + size);
      stop_at_block(a);
      return;
    }
    b.watches_set[trap] = true;
  }

  std::uint64_t cycles = b.cycles;
  if (cond_target_ != 0 && a == cond_target_ && a != cond_fallthrough_) cycles += kRefillCycles;
  cond_target_ = b.cond_branch ? b.taken_target : 0;
  cond_fallthrough_ = b.fallthrough;
  lazy_save_at_ = 0;
  if ((fpccr_ & 1) && b.fp_at) {
    // The lazy FP save an entry left (FPCCR.LSPACT), done by this block's
    // first FPU instruction.
    fpccr_ &= ~1u;
    cycles += kFpFrameCycles;
    lazy_save_at_ = b.fp_at;
  }
  const std::uint32_t wait = flash_wait(a, size);
  block_base_cycles_ = stats_.cycles;
  block_charge_ = 0, access_cursor_ = a;
  if (paid_from_ != 0 && a == paid_from_ && a + size <= paid_end_) {
    // The rest of a block a debugger stopped in: paid for when it began.
    paid_from_ = 0;
    return;
  }
  paid_from_ = 0;
  stats_.flash_wait_cycles += wait;
  stats_.instructions += b.instructions;
  charged_block_ = a;
  block_charge_ = cycles + wait;
  account(cycles + wait);
}

// The block is charged at its start; an access to the cycle counter from
// inside it sees the instructions before it (the first instruction after
// the last such access whose address is `address`, from the registers as
// they are now) and what was counted since the start (divides, bus waits).
std::uint64_t Emulator::access_cycles(std::uint32_t address) {
  if (!running_) return stats_.cycles;
  const std::uint64_t since = stats_.cycles - block_base_cycles_ - block_charge_;
  const std::uint32_t end = block_at_ + block_size_;
  std::uint8_t code[4] = {};
  for (std::uint32_t at = access_cursor_; at >= block_at_ && at < end;) {
    read_memory(at, code, 4);
    const auto hw1 = static_cast<std::uint16_t>(code[0] | (code[1] << 8));
    const auto hw2 = static_cast<std::uint16_t>(code[2] | (code[3] << 8));
    const thumb::Insn in = thumb::decode(at, hw1, hw2);
    if (in.memory) {
      const thumb::Access x = thumb::access_of(hw1, hw2, [&](unsigned r) {
        return r == 15 ? at + 4 : reg(r == 13 ? UC_ARM_REG_SP : UC_ARM_REG_R0 + static_cast<int>(r));
      });
      if (address - x.address < std::max(x.size, 1u)) {
        access_cursor_ = at + in.length;
        const std::uint64_t before = decode_block(block_at_, at - block_at_).cycles;
        const bool saved = lazy_save_at_ != 0 && lazy_save_at_ < at;
        return block_base_cycles_ + before + (saved ? kFpFrameCycles : 0) + since;
      }
    }
    at += in.length;
  }
  return block_base_cycles_ + since;
}

void Emulator::hook_watch(std::uint64_t address) {
  const auto a = static_cast<std::uint32_t>(address);
  if (sfpa_hidden_at_ != 0) {
    // After an MRS of CONTROL: bit 3 back with FPCA.
    sfpa_hidden_at_ = 0;
    const std::uint32_t control = reg(UC_ARM_REG_CONTROL);
    if (control & 4) set_reg(UC_ARM_REG_CONTROL, control | 8u);
  }
  std::uint8_t code[4] = {};
  read_memory(a, code, 4);
  const auto hw1 = static_cast<std::uint16_t>(code[0] | (code[1] << 8));
  const auto hw2 = static_cast<std::uint16_t>(code[2] | (code[3] << 8));
  if (hw1 == 0xF3EF && (hw2 & 0xF0FF) == 0x8014) {
    const std::uint32_t control = reg(UC_ARM_REG_CONTROL);
    if (control & 8) {
      set_reg(UC_ARM_REG_CONTROL, control & ~8u);
      sfpa_hidden_at_ = a;
    }
    return;
  }
  if (hw1 == 0xBF30 || (hw1 == 0xF3AF && hw2 == 0x8003)) {
    sleep_until_interrupt(a, a + (hw1 == 0xBF30 ? 2u : 4u));
    return;
  }
  const thumb::Insn in = thumb::decode(a, hw1, hw2);
  if (in.memory) {
    const thumb::Access x = thumb::access_of(hw1, hw2, [&](unsigned r) {
      return r == 15 ? a + 4 : reg(r == 13 ? UC_ARM_REG_SP : UC_ARM_REG_R0 + static_cast<int>(r));
    });
    const unsigned need = x.always_aligned ? 4 : x.size;
    if (x.size > 1 && (x.address & (need - 1)) && (x.always_aligned || (ccr_ & 0x8))) {
      pending_fault_ = PendingFault{kUsageFault, 1u << 24, "UNALIGNED",
                                    x.always_aligned ? "unaligned access the architecture requires aligned"
                                                     : "unaligned access with CCR.UNALIGN_TRP set",
                                    a, true, x.address};
      uc_emu_stop(uc_);
    }
    return;
  }
  if (in.kind != thumb::Kind::Divide) return;
  std::uint32_t n = reg(UC_ARM_REG_R0 + in.dividend), m = reg(UC_ARM_REG_R0 + in.divisor);
  if (m == 0 && (ccr_ & 0x10)) {  // CCR.DIV_0_TRP
    pending_fault_ = PendingFault{kUsageFault, 1u << 25, "DIVBYZERO", "divide by zero with CCR.DIV_0_TRP set", a, false, 0};
    uc_emu_stop(uc_);
    return;
  }
  if (in.signed_divide) {
    n = static_cast<std::int32_t>(n) < 0 ? 0u - n : n;
    m = static_cast<std::int32_t>(m) < 0 ? 0u - m : m;
  }
  const std::uint32_t extra = thumb::divide_cycles(n, m) - 2;
  stats_.divide_cycles += extra;
  account(extra);
}

// WFI: the core sleeps, its cycles passing, until an exception is pending
// that would pre-empt were PRIMASK clear (PRIMASK only keeps it from being
// taken); then the run stops and carries on after the WFI, where the
// exception is taken. A run that ends first carries on at the WFI, asleep.
// The rest of the block was paid for already.
void Emulator::sleep_until_interrupt(std::uint32_t at, std::uint32_t next) {
  forget_loop();
  prev_jump_ = false;
  auto wakes = [&] {
    const int e = best_pending();
    if (e == 0) return false;
    execution_priority();  // the masks known
    const std::uint32_t primask = primask_;
    primask_ = 0;
    const bool yes = group(priority(e)) < execution_priority();
    primask_ = primask;
    return yes;
  };
  bool woken = false;
  while (fault_.empty() && !(woken = wakes())) {
    const Time due = std::min(next_due(), run_until_);
    const std::uint64_t c = cycles_at(due);
    if (c > stats_.cycles) account(c - stats_.cycles);
    if (due >= run_until_) break;
    fire_due();
  }
  const std::uint32_t resume = woken ? next : at;
  if (charged_block_ == block_at_ && resume > block_at_ && resume < block_at_ + block_size_) {
    paid_from_ = resume, paid_end_ = block_at_ + block_size_;
  }
  resume_at_ = resume | 1u;
  uc_emu_stop(uc_);
}

// Stopping from the block hook ends emulation before the block runs. The
// PC Unicorn 2.0.1 reports afterwards can be stale (the start of an earlier
// block of the chain when that one touched the peripheral space), so the
// run resumes from the block's address, which is known here.
void Emulator::stop_at_block(std::uint32_t address) {
  resume_at_ = address | 1u;
  charged_block_ = 0;  // not counted yet
  forget_loop();
  prev_jump_ = false;
  uc_emu_stop(uc_);
}

bool Emulator::can_service() const {
  return until_ == 0 && !debug_stop_ && fault_.empty() && flush_end_ == 0 && pending_fault_.exception == 0 &&
         !svc_pending_ && !exc_return_;
}

// What run_until does between two starts of Unicorn, done without leaving
// it: entering a handler writes the PC, which Unicorn follows at once.
bool Emulator::service(std::uint32_t a) {
  if (!can_service()) {
    stop_at_block(a);
    return false;
  }
  stop_requested_ = false;
  fire_due();
  if (!fault_.empty()) {
    stop_at_block(a);
    return false;
  }
  stop_requested_ = false;
  const std::size_t depth = active_.size();
  // The PC a block hook reads need not be the block's own (after a BL it
  // can be the return address): the frame takes the block's.
  if (takeable()) set_reg(UC_ARM_REG_PC, a | 1u);
  take_pending();
  const bool entered = active_.size() > depth;
  if (!fault_.empty() || now() >= run_until_) {
    stop_at_block(entered ? pc() & ~1u : a);
    return false;
  }
  deadline_cycles_ = std::max(cycles_at(std::min(next_due(), run_until_)), stats_.cycles + 1);
  check_irq_ = true;
  return !entered;
}

void Emulator::hook_interrupt(std::uint32_t number) {
  // Unicorn's trap numbers for the M profile.
  constexpr std::uint32_t kSwi = 2, kPrefetchAbort = 3, kDataAbort = 4, kBkpt = 7, kNocp = 17, kInvState = 18,
                          kUnaligned = 22, kDivByZero = 23;
  const std::uint32_t at = pc();
  forget_loop();
  prev_jump_ = false;
  if ((number == kExceptionExitTrap || number == kSwi) && can_service()) {
    // Done here; the PC written is where Unicorn carries on.
    if (number == kExceptionExitTrap) {
      exception_return(at | 1u);
    } else {
      take_svc();
    }
    if (!fault_.empty()) {
      resume_at_ = pc() | 1u;
      uc_emu_stop(uc_);
    }
    return;
  }
  switch (number) {
    case kExceptionExitTrap: exc_return_ = true; break;
    case kSwi: svc_pending_ = true; break;
    case kNocp: pending_fault_ = {kUsageFault, 1u << 19, "NOCP", "coprocessor access", at, false, 0}; break;
    case kInvState: pending_fault_ = {kUsageFault, 1u << 17, "INVSTATE", "execution outside Thumb state", at, false, 0}; break;
    case kUnaligned: pending_fault_ = {kUsageFault, 1u << 24, "UNALIGNED", "unaligned access", at, false, 0}; break;
    case kDivByZero: pending_fault_ = {kUsageFault, 1u << 25, "DIVBYZERO", "divide by zero", at, false, 0}; break;
    case kPrefetchAbort: pending_fault_ = fetch_fault(at, "instruction fetch"); break;
    case kDataAbort: pending_fault_ = {kBusFault, (1u << 9) | (1u << 15), "PRECISERR", "data access", at, true, last_invalid_}; break;
    case kBkpt: pending_fault_ = {kHardFault, 1u << 31, "DEBUGEVT", "BKPT with no debugger attached", at, false, 0}; break;
    default: stop("CPU exception: trap " + std::to_string(number), at, number); break;
  }
  uc_emu_stop(uc_);
}

// Unicorn reports a bad data access with the PC of its block's start (the
// earlier instructions of the block have run). The instruction is the first
// memory access of the block whose base register, as it is now, lies within
// an offset's reach of the address.
std::uint32_t Emulator::access_pc(std::uint32_t address) const {
  std::vector<std::uint8_t> code(block_size_ + 2, 0);
  if (!read_memory(block_at_, code.data(), block_size_)) return block_at_;
  for (std::uint32_t i = 0; i < block_size_;) {
    const auto hw1 = static_cast<std::uint16_t>(code[i] | (code[i + 1] << 8));
    const auto hw2 = static_cast<std::uint16_t>(i + 3 < code.size() ? code[i + 2] | (code[i + 3] << 8) : 0);
    const thumb::Insn in = thumb::decode(block_at_ + i, hw1, hw2);
    if (in.base >= 0 && in.base != 15) {
      const std::uint32_t base = reg(in.base == 13 ? UC_ARM_REG_SP : UC_ARM_REG_R0 + in.base);
      if (address - base < 4096 || base - address <= 256) return block_at_ + i;
    }
    i += in.length;
  }
  return block_at_;
}

// The peripheral, device and system regions are execute-never in the
// default memory map: a fetch there is MemManage IACCVIOL (MMFAR not
// valid), elsewhere a bus error.
Emulator::PendingFault Emulator::fetch_fault(std::uint32_t address, const char* what) {
  const bool never = (address >= 0x40000000u && address < 0x60000000u) || address >= 0xA0000000u;
  if (never) return {kMemManage, 1u, "IACCVIOL", "instruction fetch from an execute-never region", address, false, 0};
  return {kBusFault, 1u << 8, "IBUSERR", what, address, false, 0};
}

void Emulator::hook_invalid(int type, std::uint64_t address, int size, std::int64_t value) {
  (void)size, (void)value;
  last_invalid_ = static_cast<std::uint32_t>(address);
  const bool fetch = type == UC_MEM_FETCH_UNMAPPED || type == UC_MEM_FETCH_PROT;
  if (fetch) {
    pending_fault_ = fetch_fault(static_cast<std::uint32_t>(address), "instruction fetch from memory the chip does not have");
  } else {
    const char* what = type == UC_MEM_WRITE_PROT ? "write to read-only memory"
                       : (type == UC_MEM_WRITE_UNMAPPED ? "write to unmapped memory" : "read of unmapped memory");
    if (type == UC_MEM_WRITE_UNMAPPED && !(actlr_ & 2)) {
      // The write buffer takes the store and the core goes on; the error
      // comes back later, without an address (ACTLR.DISDEFWBUF clear).
      pending_fault_ = {kBusFault, 1u << 10, "IMPRECISERR", "buffered write to unmapped memory", 0, false, last_invalid_};
    } else {
      pending_fault_ = {kBusFault, (1u << 9) | (1u << 15), "PRECISERR", what, 0, true, last_invalid_};
    }
  }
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

// ---- Polling loops ---------------------------------------------------------

// A loop is watched from the target of a backward jump (not a call or a
// return): its head. Each visit of the head ends a pass; when the last two
// passes did the same (the same blocks, reads, writes and costs, the
// registers moved by the same steps), the passes ahead repeat the last one
// too, as long as the loop's counters compare the same and no event is due.
void Emulator::track_loop(std::uint32_t a, std::uint32_t size, bool known_head) {
  if (!skip_loops_ || !active_.empty() || until_ != 0 || step_hook_ != 0 || !breakpoints_.empty()) {
    loop_.head = 0;
    return;
  }
  if (loop_.head == 0) {
    // A head seen before is watched from the loop's first pass.
    if (!(known_head || (prev_jump_ && a <= prev_block_)) || a == loop_.rejected) return;
    loop_.head = a;
    loop_.visits = loop_.misses = 0;
    loop_.fp = false;
    loop_.have_previous = false;
    loop_visit(a, size);
    return;
  }
  if (a == loop_.head) {
    loop_visit(a, size);
    return;
  }
  loop_.now.path.emplace_back(a, size);
  if (loop_.now.path.size() > 64) {
    loop_.rejected = loop_.head;
    loop_.head = 0;
  }
}

bool Emulator::hooks_in(std::uint32_t begin, std::uint32_t end) const {
  const auto it = address_hooks_.lower_bound(begin);
  return it != address_hooks_.end() && it->first < end;
}

// A store to read-only memory: RAM's are done here (Unicorn drops them),
// flash's are faults. An unaligned store comes again byte by byte, which
// writes the same bytes again.
bool Emulator::hook_store(int type, std::uint64_t address, int size, std::int64_t value) {
  const auto a = static_cast<std::uint32_t>(address);
  const auto n = static_cast<std::size_t>(size);
  std::uint8_t* at = ram_at(a, n);
  if (at == nullptr) {
    if ((a >= kSramBase && a - kSramBase < kSramSize) || (a >= kCcmBase && a - kCcmBase < kCcmSize)) {
      return true;  // runs past the end: its bytes come one by one
    }
    hook_invalid(type, address, size, value);
    return false;
  }
  if (loop_.head != 0) {
    // What a polling loop writes to RAM is part of what must repeat.
    if (!loop_.now.changes_memory && std::memcmp(at, &value, n) != 0) loop_.now.changes_memory = true;
    if (loop_.now.writes.size() >= 32) {
      loop_.spoiled = true;
    } else {
      loop_.now.writes.push_back({a, static_cast<std::uint32_t>(size), static_cast<std::uint64_t>(value)});
    }
  }
  std::memcpy(at, &value, n);
  code_written(a, n);
  return true;
}

void Emulator::loop_visit(std::uint32_t a, std::uint32_t size) {
  static int kRegs[16] = {UC_ARM_REG_R0, UC_ARM_REG_R1, UC_ARM_REG_R2,  UC_ARM_REG_R3,  UC_ARM_REG_R4, UC_ARM_REG_R5,
                          UC_ARM_REG_R6, UC_ARM_REG_R7, UC_ARM_REG_R8,  UC_ARM_REG_R9,  UC_ARM_REG_R10, UC_ARM_REG_R11,
                          UC_ARM_REG_R12, UC_ARM_REG_SP, UC_ARM_REG_LR, UC_ARM_REG_XPSR};
  static int kFpRegs[33];
  if (kFpRegs[0] == 0) {
    for (int i = 0; i < 32; ++i) kFpRegs[i] = UC_ARM_REG_S0 + i;
    kFpRegs[32] = UC_ARM_REG_FPSCR;
  }
  Visit v;
  void* out[33];
  for (std::size_t i = 0; i < 16; ++i) out[i] = &v.regs[i];
  uc_reg_read_batch(uc_, kRegs, out, 16);
  if (loop_.fp) {
    for (std::size_t i = 0; i < 33; ++i) out[i] = &v.fp[i];
    uc_reg_read_batch(uc_, kFpRegs, out, 33);
  }
  v.cycles = stats_.cycles, v.instructions = stats_.instructions, v.flash_wait = stats_.flash_wait_cycles;
  v.bus_wait = stats_.bus_wait_cycles, v.divide = stats_.divide_cycles;

  if (loop_.visits > 0 && !loop_.spoiled) {
    Pass& p = loop_.now;
    for (std::size_t i = 0; i < 16; ++i) p.step[i] = v.regs[i] - loop_.last.regs[i];
    p.cycles = v.cycles - loop_.last.cycles, p.instructions = v.instructions - loop_.last.instructions;
    p.flash_wait = v.flash_wait - loop_.last.flash_wait, p.bus_wait = v.bus_wait - loop_.last.bus_wait;
    p.divide = v.divide - loop_.last.divide;
    // Two passes alike: the next ones are like them. One pass that left
    // memory as it found it: the next ones are like it, their cost worked
    // out from the blocks (the first pass may have come in another way).
    const bool still = p.step[13] == 0 && p.step[14] == 0 && p.step[15] == 0 && p.cycles > 0 && v.fp == loop_.last.fp;
    const bool same = still && loop_.have_previous && p == loop_.previous;
    bool unchanged = still && !p.changes_memory;
    for (const Access& r : p.reads) {
      // The registers must now hold what the pass read: its reads may have
      // been the first ones, which can still change something.
      Peripheral* b = unchanged && r.size == 4 ? block_at(r.address) : nullptr;
      if (b == nullptr || b->peek(r.address - b->base()) != r.value) unchanged = false;
    }
    if (same || unchanged) {
      std::array<std::uint32_t, 16> head{}, step{};
      for (std::size_t i = 0; i < 15; ++i) head[i] = v.regs[i];
      for (std::size_t i = 0; i < 13; ++i) step[i] = p.step[i];
      head[15] = a;
      std::vector<LoopPlan>& plans = loop_plans_[a];
      auto found = std::find_if(plans.begin(), plans.end(),
                                [&](const LoopPlan& l) { return l.path == p.path && l.step == step; });
      if (found == plans.end()) {
        // A loop shape not seen before at this head (a few are kept: the
        // polling pass and the ways out of it).
        if (plans.size() >= 4) plans.erase(plans.begin());
        plans.emplace_back();
        found = plans.end() - 1;
        LoopPlan& plan = *found;
        plan.path = p.path;
        plan.step = step;
        std::vector<loop::Block> path;
        bool hooked = false;
        for (const auto& [at, n] : p.path) {
          path.push_back({at, n});
          hooked = hooked || hooks_in(at, at + n);
        }
        plan.plan = hooked ? loop::Plan{}
                           : loop::analyse(path, step, [this](std::uint32_t at, void* buf, std::size_t n) {
                               return read_memory(at, buf, n);
                             });
      }
      const loop::Plan& verdict = found->plan;
      if (!verdict.repeats) {
        // Not a polling loop in this shape (a first pass that came in
        // another way, a drawing loop): watched on for a few passes.
        if (++loop_.misses > 8) {
          loop_.head = 0;
          return;
        }
      } else {
        block_info(a, size).loop_head = true;
        if (verdict.uses_fp && !loop_.fp) {
          // Start again with the FPU registers in the state compared.
          loop_.fp = true;
          loop_.visits = 0;
          loop_.have_previous = false;
          loop_visit(a, size);
          return;
        }
        std::uint64_t pass_cycles = p.cycles;
        bool decoded = true;
        for (const auto& [at, n] : p.path) decoded = decoded && cached_block(at, n) != nullptr;
        if (!same && !decoded) {
          loop_.head = 0;
          return;
        }
        if (!same) {
          std::uint32_t target = cond_target_, fallthrough = cond_fallthrough_, fetch_line = fetch_line_;
          std::array<std::uint32_t, 64> icache = icache_;
          std::uint64_t c = p.bus_wait + p.divide, waits = 0;
          for (const auto& [at, n] : p.path) {
            const BlockInfo& bi = *cached_block(at, n);
            c += bi.cycles;
            if (target != 0 && at == target && at != fallthrough) c += kRefillCycles;
            target = bi.cond_branch ? bi.taken_target : 0;
            fallthrough = bi.fallthrough;
            waits += flash_wait(at, n, fetch_line, icache);
          }
          pass_cycles = c + waits;
          p.flash_wait = waits;
          p.cycles = pass_cycles;
        }
        const std::uint64_t room = deadline_cycles_ > v.cycles ? (deadline_cycles_ - v.cycles) / pass_cycles : 0;
        const std::uint64_t k = room == 0 ? 0 : std::min(loop::repeating_passes(verdict, head, step), room);
        if (k > 0) {
          account(k * p.cycles);
          stats_.skipped_cycles += k * p.cycles;
          stats_.skipped_passes += k;
          stats_.instructions += k * p.instructions;
          stats_.flash_wait_cycles += k * p.flash_wait;
          stats_.bus_wait_cycles += k * p.bus_wait;
          stats_.divide_cycles += k * p.divide;
          for (std::size_t i = 0; i < 13; ++i) {
            if (p.step[i] == 0) continue;
            v.regs[i] += static_cast<std::uint32_t>(k) * p.step[i];
            set_reg(kRegs[i], v.regs[i]);
          }
          v.cycles = stats_.cycles, v.instructions = stats_.instructions, v.flash_wait = stats_.flash_wait_cycles;
          v.bus_wait = stats_.bus_wait_cycles, v.divide = stats_.divide_cycles;
        }
      }
    } else if (loop_.have_previous && ++loop_.misses > 8) {
      loop_.rejected = loop_.head;
      loop_.head = 0;
      return;
    }
    std::swap(loop_.previous, loop_.now);
    loop_.have_previous = true;
  } else {
    loop_.have_previous = false;
  }
  loop_.last = v;
  loop_.now.path.clear();
  loop_.now.path.emplace_back(a, size);
  loop_.now.reads.clear();
  loop_.now.writes.clear();
  loop_.now.changes_memory = false;
  loop_.spoiled = false;
  ++loop_.visits;
}

// ---- Debugger --------------------------------------------------------------

void Emulator::add_breakpoint(std::uint32_t address) {
  const std::uint32_t a = address & ~1u;
  if (breakpoints_.count(a)) return;
  uc_hook h;
  check(uc_hook_add(uc_, &h, UC_HOOK_CODE, reinterpret_cast<void*>(&break_cb), this, a, a), "breakpoint");
  breakpoints_[a] = h;
  // A block translated before would run past the new hook.
  uc_ctl_remove_cache(uc_, a, a + 4);
}

void Emulator::remove_breakpoint(std::uint32_t address) {
  const auto it = breakpoints_.find(address & ~1u);
  if (it == breakpoints_.end()) return;
  uc_hook_del(uc_, it->second);
  breakpoints_.erase(it);
}

void Emulator::set_stepping(bool on) {
  stepped_ = debug_stop_ = false;
  if (on == (step_hook_ != 0)) return;
  if (on) {
    uc_hook h;
    check(uc_hook_add(uc_, &h, UC_HOOK_CODE, reinterpret_cast<void*>(&step_cb), this, 1, 0), "step hook");
    step_hook_ = h;
    // Blocks translated without the hook would run past it.
    uc_ctl_flush_tlb(uc_);
  } else {
    uc_hook_del(uc_, step_hook_);
    step_hook_ = 0;
  }
}

// Called before an instruction runs. A step lets its first instruction run,
// even from a breakpoint's address.
void Emulator::hook_debug(bool step) {
  if (step_hook_ != 0 && !stepped_) {
    if (step) stepped_ = true;
    return;
  }
  // Unicorn may not stop inside an IT block; the block hook then stops at
  // the next block.
  debug_stop_ = true;
  request_stop();
  uc_emu_stop(uc_);
}

bool Emulator::debug_read(std::uint32_t address, void* out, std::size_t size) {
  auto* bytes = static_cast<std::uint8_t*>(out);
  for (std::size_t i = 0; i < size;) {
    const std::uint32_t a = address + static_cast<std::uint32_t>(i);
    const bool periph = a >= kPeriphBase && a - kPeriphBase < kPeriphSize;
    const bool ppb = a >= kPpbBase && a - kPpbBase < kPpbSize;
    if (!periph && !ppb) {
      // Plain memory up to the next register space.
      std::size_t n = size - i;
      if (a < kPeriphBase) n = std::min<std::size_t>(n, kPeriphBase - a);
      else if (a < kPpbBase) n = std::min<std::size_t>(n, kPpbBase - a);
      if (!read_memory(a, bytes + i, n)) return false;
      i += n;
      continue;
    }
    // Register by register, one word at a time.
    const std::uint32_t word = a & ~3u;
    std::uint32_t v = 0;
    if (periph) {
      Peripheral* b = block_at(word);
      if (!b) return false;
      v = b->peek(word - b->base());
    } else if (word == 0xE000E010u) {
      v = systick_ctrl_;  // a CPU read would clear COUNTFLAG
    } else {
      // A register the core does not model reads 0 here instead of ending
      // the run.
      const std::string fault = fault_;
      const bool requested = stop_requested_;
      v = static_cast<std::uint32_t>(ppb_read(word - kPpbBase, 4));
      if (fault_ != fault) fault_ = fault, stop_requested_ = requested, v = 0;
    }
    for (std::uint32_t k = a & 3u; k < 4 && i < size; ++k, ++i) bytes[i] = static_cast<std::uint8_t>(v >> (8 * k));
  }
  return true;
}

bool Emulator::debug_write(std::uint32_t address, const void* data, std::size_t size) {
  const auto in = [&](std::uint32_t base, std::uint32_t length) {
    return address >= base && std::uint64_t{address} + size <= std::uint64_t{base} + length;
  };
  if (!in(kSramBase, kSramSize) && !in(kCcmBase, kCcmSize)) return false;
  return write_memory(address, data, size);
}

std::uint64_t Emulator::reg64(int uc_reg) const {
  std::uint64_t v = 0;
  uc_reg_read(uc_, uc_reg, &v);
  return v;
}

void Emulator::set_reg64(int uc_reg, std::uint64_t value) { uc_reg_write(uc_, uc_reg, &value); }

// ---- Run -------------------------------------------------------------------

Emulator::Result Emulator::run_until(Time until) {
  Result r;
  while (fault_.empty()) {
    if (debug_stop_) {
      // Asked for while an exception return or a fault was under way: the
      // stop comes after it.
      debug_stop_ = false;
      r.reason = Stop::Break;
      break;
    }
    fire_due();
    if (!fault_.empty()) break;
    take_pending();
    if (!fault_.empty()) break;
    const Time t = now();
    if (t >= until) break;
    const Time next = std::min(next_due(), until);
    deadline_cycles_ = std::max(cycles_at(next), stats_.cycles + 1);
    if (flush_end_ != 0) {
      uc_ctl_remove_cache(uc_, flush_begin_, flush_end_);
      flush_begin_ = flush_end_ = 0;
    }
    forget_loop();
    prev_jump_ = false;
    masks_known_ = false;  // a debugger may have written them
    stop_requested_ = false;
    check_irq_ = true;
    const std::uint32_t start = pc() | 1u;
    resume_at_ = 0;
    until_ = next_until_;
    next_until_ = 0;
    running_ = true;
    run_until_ = until;
    ++stats_.round_trips;
    const uc_err err = uc_emu_start(uc_, start, until_, 0, 0);
    running_ = false;
    until_ = 0;
    if (resume_at_ != 0) set_reg(UC_ARM_REG_PC, resume_at_);
    if (!fault_.empty()) break;
    if (debug_stop_ && !exc_return_ && !svc_pending_ && pending_fault_.exception == 0) {
      debug_stop_ = false;
      {
        // The block was charged in full when it began; its rest runs
        // from here when the debugger lets it go on.
        const std::uint32_t at = pc() & ~1u;
        if (charged_block_ == block_at_ && at >= block_at_ && at < block_at_ + block_size_) {
          paid_from_ = at, paid_end_ = block_at_ + block_size_;
        }
        r.reason = Stop::Break;
        break;
      }
    }
    if (exc_return_) {
      exc_return_ = false;
      exception_return(pc() | 1u);
      continue;
    }
    if (svc_pending_) {
      svc_pending_ = false;
      take_svc();
      continue;
    }
    if (err == UC_ERR_INSN_INVALID && pending_fault_.exception == 0) {
      // Unicorn refuses it, or a branch left Thumb state (an even target).
      const bool thumb = reg(UC_ARM_REG_XPSR) & (1u << 24);
      pending_fault_ = thumb ? PendingFault{kUsageFault, 1u << 16, "UNDEFINSTR", "undefined instruction", pc(), false, 0}
                             : PendingFault{kUsageFault, 1u << 17, "INVSTATE", "branch to an address without the Thumb bit",
                                            pc(), false, 0};
    }
    if (pending_fault_.exception != 0) {
      PendingFault f = pending_fault_;
      pending_fault_ = {};
      if (f.bit == 1u << 8 || (f.exception == kMemManage && f.bit == 1u)) {
        set_reg(UC_ARM_REG_PC, f.pc | 1u);  // the fetch address is the return address
      } else if (f.exception == kBusFault && f.address_valid && (pc() & ~1u) == block_at_) {
        f.pc = access_pc(f.address);
        set_reg(UC_ARM_REG_PC, f.pc | 1u);
      } else if (f.bit == 1u << 10) {
        // Taken after the buffered store: the frame returns past it.
        const std::uint32_t at = (pc() & ~1u) == block_at_ ? access_pc(f.address) : pc() & ~1u;
        std::uint8_t code[4] = {};
        read_memory(at, code, 4);
        f.pc = at + thumb::decode(at, static_cast<std::uint16_t>(code[0] | (code[1] << 8)),
                                  static_cast<std::uint16_t>(code[2] | (code[3] << 8))).length;
        set_reg(UC_ARM_REG_PC, f.pc | 1u);
      } else {
        f.pc = pc() & ~1u;
      }
      raise(f);
      continue;
    }
    if (err != UC_ERR_OK) {
      stop(std::string("CPU stopped: ") + uc_strerror(err), pc(), 0);
      break;
    }
  }
  r.at = now();
  if (r.reason == Stop::Break) return r;
  if (!fault_.empty()) {
    r.reason = Stop::Fault;
    r.message = fault_;
  }
  return r;
}

}  // namespace emu
