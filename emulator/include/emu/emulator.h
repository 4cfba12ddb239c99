// The emulated chip: a Cortex-M4 with FPU (Unicorn) running an image
// instruction by instruction, its memory map, the core's own peripherals
// (NVIC, SCB, SysTick) and exception model, virtual time from executed
// instructions, and the peripheral blocks and board sources it is given.
//
// Time: core cycles at the clock the image set up (hclk): each instruction
// costs what the Cortex-M4 timing table gives it, plus flash wait states
// (FLASH_ACR, with the ART cache and prefetch), APB access stalls and the
// exception entry and return costs. Events
// (peripheral callbacks, board sources) run between instruction blocks at
// their due time; Unicorn runs until the next one.
//
// Exceptions are ours (Unicorn has none): pending, enable and active state,
// priorities with the AIRCR grouping, pre-emption, nesting, tail-chaining,
// the basic and the extended (FP) frame, EXC_RETURN values. A branch to an
// EXC_RETURN value makes Unicorn raise its internal exception-exit trap,
// which ends emulation; the return is then done here.
//
// The core is the chip's: encodings outside ARMv7E-M and FPv4-SP-D16 that
// Unicorn would run (it accepts ARMv8-M) are undefined instructions, the
// FPU answers only when CPACR enables it, and faults set CFSR, HFSR and
// BFAR and go to UsageFault, BusFault or MemManage when SHCSR enables them,
// else to HardFault. A run stops at the first fault unless the image's own
// handlers are to take it (set_faults_to_image).
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "board/source.h"
#include "emu/elf_image.h"
#include "emu/machine.h"
#include "emu/peripheral.h"
#include "emu/poll_loop.h"

struct uc_struct;

namespace emu {

// Exception numbers of the core.
inline constexpr int kNmi = 2, kHardFault = 3, kSvc = 11, kPendSv = 14, kSysTick = 15, kFirstIrq = 16;
inline constexpr int kIrqLines = 82;
inline constexpr int kExceptions = kFirstIrq + kIrqLines;

// Fixed costs in core cycles (Cortex-M4: entry 12, return 10, tail-chain 6;
// the FP part of an extended frame adds one cycle per word).
inline constexpr std::uint64_t kEntryCycles = 12, kReturnCycles = 10, kTailChainCycles = 6, kFpFrameCycles = 18;
// Pipeline refill after a taken branch (the table's P, 1 to 3).
inline constexpr std::uint32_t kRefillCycles = 2;
inline constexpr int kMemManage = 4, kBusFault = 5, kUsageFault = 6;

struct RunStats {
  std::uint64_t cycles = 0;        // all core cycles, fast-forwarded ones included
  std::uint64_t instructions = 0;    // executed, the passes of skipped polling loops included
  std::uint64_t skipped_cycles = 0;  // in passes of polling loops skipped ahead
  std::uint64_t skipped_passes = 0;
  std::uint64_t round_trips = 0;     // times Unicorn was started
  std::uint64_t tail_chains = 0;
  std::uint64_t flash_wait_cycles = 0;  // instruction fetches waiting for flash
  std::uint64_t bus_wait_cycles = 0;    // accesses waiting for an APB bridge
  std::uint64_t divide_cycles = 0;      // SDIV/UDIV beyond their first two cycles
  std::uint64_t max_nesting = 0;
  std::array<std::uint64_t, kExceptions> entries{};        // per exception number
  std::array<std::uint64_t, kExceptions> handler_cycles{};  // while it was the running handler
};

class Emulator final : public Machine {
 public:
  // Maps the memory, loads the image and resets the core from its vector
  // table; throws ImageError when the image does not fit or has no table.
  explicit Emulator(const ElfImage& image);
  ~Emulator() override;
  Emulator(const Emulator&) = delete;
  Emulator& operator=(const Emulator&) = delete;

  // A block answers base..base+size-1 of the peripheral space.
  void add_peripheral(std::unique_ptr<Peripheral> block);
  std::vector<std::unique_ptr<Peripheral>>& peripherals() { return blocks_; }
  // Board models stepped in virtual time alongside the events.
  void add_source(board::Source* source);
  // Faults go to the image's handlers instead of ending the run.
  void set_faults_to_image(bool on) { faults_to_image_ = on; }
  // Fault status registers as the image reads them.
  std::uint32_t cfsr() const { return cfsr_; }
  std::uint32_t hfsr() const { return hfsr_; }
  std::uint32_t bfar() const { return bfar_; }
  // The board side of the pins and the I2C buses.
  void drive_pin(Pin pin, PinInput input);
  void attach_i2c(int bus, std::uint8_t address7, board::I2cDevice* device);
  void detach_i2c(int bus, std::uint8_t address7);
  std::uint64_t pin_output_revision() const { return output_revision_; }

  // Polling loops in thread mode are skipped ahead, pass by whole pass, as
  // long as each pass would repeat the last (on by default). Off, every
  // pass runs; the image computes the same either way.
  void set_loop_skipping(bool on) { skip_loops_ = on; }
  // Called when execution reaches an address (before the instruction runs).
  void on_address(std::uint32_t address, std::function<void()> hook);
  // Called on entry to a function and again when it returns to its caller.
  void on_call(std::uint32_t function, std::function<void()> entry, std::function<void()> returned);

  // Debugger: a run stops (Stop::Break) before the instruction at a
  // breakpoint runs, and, while stepping, before the second instruction.
  // The hooks exist only while they are wanted, so a run without them pays
  // nothing.
  void add_breakpoint(std::uint32_t address);
  void remove_breakpoint(std::uint32_t address);
  void set_stepping(bool on);
  // Memory as a debugger reads it: peripheral and core registers without
  // the side effects of a CPU read (the stored value where the model works
  // one out at the read); false when the range is not mapped.
  bool debug_read(std::uint32_t address, void* out, std::size_t size);
  // Writes RAM (SRAM, CCM) only; false elsewhere.
  bool debug_write(std::uint32_t address, const void* data, std::size_t size);
  // Registers wider than a word (the FPU's D registers).
  std::uint64_t reg64(int uc_reg) const;
  void set_reg64(int uc_reg, std::uint64_t value);

  enum class Stop { TimeUp, Fault, Break };
  struct Result {
    Stop reason = Stop::TimeUp;
    Time at = 0;
    std::string message;
  };
  // Runs until virtual time `until` or a stop.
  Result run_until(Time until);

  // Memory as the image sees it; false when the range is not mapped.
  bool read_memory(std::uint32_t address, void* out, std::size_t size) const;
  bool write_memory(std::uint32_t address, const void* data, std::size_t size);
  std::uint32_t reg(int uc_reg) const;
  void set_reg(int uc_reg, std::uint32_t value);
  bool in_handler() const { return !active_.empty(); }
  int running_exception() const { return active_.empty() ? 0 : active_.back(); }
  const RunStats& stats() const { return stats_; }

  // Exception state, for tests and the profile.
  bool pending(int exception) const { return pending_[static_cast<std::size_t>(exception)]; }
  bool enabled(int exception) const;
  int priority(int exception) const;

  // Machine
  Time now() const override;
  std::uint64_t cycles() const override { return stats_.cycles; }
  EventId schedule(Time at, std::function<void()> callback) override;
  void cancel(EventId id) override;
  void set_irq(int line, bool asserted) override;
  const Clocks& clocks() const override { return clocks_; }
  void set_clocks(const Clocks& clocks) override;
  void on_clocks_changed(std::function<void()> observer) override;
  void set_pin_output(Pin pin, const PinOutput& output) override;
  PinOutput pin_output(Pin pin) const override;
  PinInput pin_input(Pin pin) const override;
  void on_pin_input(std::function<void(Pin, PinInput)> observer) override;
  board::I2cDevice* i2c_device(int bus, std::uint8_t address7) override;
  Peripheral* peripheral(std::string_view name) override;
  void stop(const std::string& what, std::uint32_t address, std::uint32_t value) override;
  std::uint32_t pc() const override;

  // Called by the Unicorn hooks.
  void hook_block(std::uint64_t address, std::uint32_t size);
  void hook_interrupt(std::uint32_t number);
  void hook_invalid(int type, std::uint64_t address, int size, std::int64_t value);
  void hook_code(std::uint64_t address);
  void hook_watch(std::uint64_t address);
  void hook_debug(bool step);
  bool hook_store(int type, std::uint64_t address, int size, std::int64_t value);
  void sleep_until_interrupt(std::uint32_t at, std::uint32_t next);
  Peripheral* block_at(std::uint32_t address);
  std::uint64_t mmio_read(std::uint64_t address, unsigned size);
  void mmio_write(std::uint64_t address, unsigned size, std::uint64_t value);
  std::uint64_t ppb_read(std::uint64_t offset, unsigned size);
  void ppb_write(std::uint64_t offset, unsigned size, std::uint64_t value);
  // The SRAM bit-band alias at `offset`: reads the bit, or writes *write.
  std::uint32_t sram_bitband(std::uint64_t offset, const bool* write);

 private:
  struct Frame;
  // What the block hook needs of a translated block, decoded once.
  struct BlockInfo {
    std::uint32_t size = 0, instructions = 0, cycles = 0;
    std::uint32_t undefined_at = 0;  // first encoding the chip lacks (0: none)
    const char* undefined_why = "";
    std::uint32_t no_coprocessor_at = 0;
    std::uint32_t fp_at = 0;  // first FPU instruction
    std::vector<std::uint32_t> divides;
    std::vector<std::uint32_t> control_reads;
    std::vector<std::uint32_t> sleeps;  // WFI
    std::vector<std::uint32_t> aligned_accesses;  // LDM/STM, LDRD/STRD, exclusives, FP
    std::vector<std::uint32_t> unaligned_traps;   // other halfword and word accesses
    bool cond_branch = false;  // ends in a conditional branch
    bool jump = false;         // ends in a branch that is not a call or return
    bool masks = false;        // has a CPS or MSR
    bool loop_head = false;    // the head of a polling loop whose passes repeated
    std::uint32_t taken_target = 0, fallthrough = 0;
    bool watches_set[2] = {false, false};  // its watch hooks are in place (without, with UNALIGN_TRP)
  };
  struct PendingFault {
    int exception = 0;  // 0: none; 4, 5 or 6
    std::uint32_t bit = 0;
    std::string name, detail;
    std::uint32_t pc = 0;
    bool address_valid = false;
    std::uint32_t address = 0;
  };
  BlockInfo decode_block(std::uint32_t address, std::uint32_t size);
  BlockInfo& block_info(std::uint32_t address, std::uint32_t size);
  const BlockInfo* cached_block(std::uint32_t address, std::uint32_t size) const;  // flash only, no decoding
  std::uint32_t flash_wait(std::uint32_t address, std::uint32_t size);
  std::uint32_t flash_wait(std::uint32_t address, std::uint32_t size, std::uint32_t& fetch_line,
                           std::array<std::uint32_t, 64>& icache) const;
  void watch(std::uint32_t address);
  void raise(const PendingFault& f);
  PendingFault fetch_fault(std::uint32_t address, const char* what);
  void take_svc();
  bool fp_enabled() const;
  // forced: an escalation (HFSR.FORCED); thumb: EPSR.T as the frame holds it.
  void take_fault_now(int exception, bool forced = true, bool thumb = true);
  void jump_to_vector(int exception);
  // DWT_CYCCNT at core cycle `now`.
  std::uint32_t cyccnt(std::uint64_t now) const;
  // The cycle at which the running block's access to `address` happens.
  std::uint64_t access_cycles(std::uint32_t address);
  std::uint32_t access_pc(std::uint32_t address) const;
  void map_memory(const ElfImage& image);
  // SRAM or CCM bytes for address..address+size-1 (nullptr: not all in one).
  std::uint8_t* ram_at(std::uint32_t address, std::size_t size);
  void code_written(std::uint32_t address, std::size_t size);
  void flush_later(std::uint32_t begin, std::uint32_t end);
  void reset_core();
  std::uint64_t cycles_at(Time t) const;
  Time time_of_cycle(std::uint64_t c) const;
  Time next_due() const;
  void fire_due();
  void request_stop();
  void stop_at_block(std::uint32_t address);
  // Exceptions.
  void set_pending(int exception);
  int group(int priority) const;
  int execution_priority(bool include_running = true) const;
  int best_pending() const;  // 0: none
  bool takeable();
  void take_pending();
  void enter(int exception, bool thumb = true);
  void exception_return(std::uint32_t exc_return);
  // Registers to and from consecutive little-endian words, in one call to
  // Unicorn (frames; the mask registers are not among them).
  void read_regs(const int* regs, std::uint8_t* words, int n) const;
  void write_regs(const int* regs, const std::uint8_t* words, int n);
  void invalid_return(std::uint32_t exc_return);
  void account(std::uint64_t cycles);
  // Between blocks, from the block hook: events due, exceptions to take, the
  // next deadline. false: the block at `address` does not run now (a stop,
  // or a handler entered instead).
  bool service(std::uint32_t address);
  bool can_service() const;
  // Polling loops.
  void track_loop(std::uint32_t address, std::uint32_t size, bool known_head);
  void loop_visit(std::uint32_t address, std::uint32_t size);
  void forget_loop() { loop_.head = 0; }
  bool hooks_in(std::uint32_t begin, std::uint32_t end) const;

  // SysTick.
  void systick_restart(std::uint32_t value);
  void systick_schedule();
  std::uint32_t systick_value() const;
  std::uint32_t systick_divider() const { return (systick_ctrl_ & 4) ? 1 : 8; }

  uc_struct* uc_ = nullptr;
  std::vector<std::uint8_t> flash_, sram_, ccm_, system_;
  std::vector<std::unique_ptr<Peripheral>> blocks_;
  Peripheral* last_block_ = nullptr;
  std::vector<board::Source*> sources_;

  // Time: cycles since reset (stats_.cycles) and the anchor of the clock now.
  RunStats stats_;
  Clocks clocks_;
  std::uint64_t anchor_cycles_ = 0;
  Time anchor_time_ = 0;
  std::uint64_t deadline_cycles_ = 0;
  std::vector<std::function<void()>> clock_observers_;

  struct Event {
    std::function<void()> callback;
  };
  std::map<std::pair<Time, EventId>, std::function<void()>> events_;
  std::map<EventId, Time> event_times_;
  EventId next_event_id_ = 1;

  // Pins and buses.
  std::array<std::array<PinOutput, 16>, 5> pin_out_{};
  std::array<std::array<PinInput, 16>, 5> pin_in_{};
  std::uint64_t output_revision_ = 0;
  std::vector<std::function<void(Pin, PinInput)>> pin_observers_;
  std::map<std::pair<int, std::uint8_t>, board::I2cDevice*> i2c_;

  // Exceptions and the core peripherals.
  std::array<bool, (kExceptions + 7) / 8 * 8> pending_{};  // padded to whole words for best_pending
  std::array<bool, kExceptions> active_flag_{};
  std::array<bool, kIrqLines> enabled_irq_{};
  std::array<bool, kIrqLines> line_level_{};
  std::array<std::uint8_t, kIrqLines> ipr_{};
  std::array<std::uint8_t, 12> shpr_{};  // exceptions 4..15
  std::vector<int> active_;              // nesting order, innermost last
  std::uint32_t actlr_ = 0;
  std::uint32_t vtor_ = 0, aircr_prigroup_ = 0, scr_ = 0, ccr_ = 0x200, cpacr_ = 0, shcsr_ = 0;
  std::uint32_t fpccr_ = 0xC0000000u, fpcar_ = 0, fpdscr_ = 0;
  bool check_irq_ = false;
  // PRIMASK, BASEPRI and FAULTMASK as last read from Unicorn.
  mutable bool masks_known_ = false;
  bool masks_changing_ = false;  // the block running has an MSR or CPS
  mutable std::uint32_t basepri_ = 0, primask_ = 0, faultmask_ = 0;
  std::uint32_t systick_ctrl_ = 0, systick_load_ = 0;
  std::uint64_t systick_start_ = 0;  // cycle at which the counter held systick_val0_
  std::uint32_t systick_val0_ = 0;
  EventId systick_event_ = 0;

  // The polling loop being watched: its head block, the state at the last
  // visits of the head, and what the pass under way and the last one did.
  struct Access {
    std::uint32_t address = 0, size = 0;
    std::uint64_t value = 0;
    bool operator==(const Access&) const = default;
  };
  struct Visit {
    std::array<std::uint32_t, 16> regs{};  // r0-r12, SP, LR, xPSR
    std::array<std::uint32_t, 33> fp{};    // s0-s31, FPSCR (when watched)
    std::uint64_t cycles = 0, instructions = 0, flash_wait = 0, bus_wait = 0, divide = 0;
  };
  struct Pass {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> path;
    std::vector<Access> reads, writes;
    std::array<std::uint32_t, 16> step{};
    std::uint64_t cycles = 0, instructions = 0, flash_wait = 0, bus_wait = 0, divide = 0;
    bool changes_memory = false;
    bool operator==(const Pass&) const = default;
  };
  struct LoopWatch {
    std::uint32_t head = 0;  // 0: none
    std::uint32_t rejected = 0;
    int visits = 0, misses = 0;
    bool spoiled = false;  // the pass under way saw something that may not repeat
    bool fp = false;       // the FPU registers are part of the state
    Visit last;
    Pass now, previous;
    bool have_previous = false;
  };
  // What a loop's code allows, by head, for the path and steps it was
  // worked out for.
  struct LoopPlan {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> path;
    std::array<std::uint32_t, 16> step{};
    loop::Plan plan;
  };
  std::unordered_map<std::uint32_t, std::vector<LoopPlan>> loop_plans_;
  bool skip_loops_ = true;
  LoopWatch loop_;
  std::uint32_t prev_block_ = 0;
  bool prev_jump_ = false;
  Time run_until_ = 0;
  std::multimap<std::uint32_t, std::function<void()>> address_hooks_;
  std::vector<std::uintptr_t> hook_handles_;

  // Faults, traps and the cycle model.
  bool faults_to_image_ = false;
  PendingFault pending_fault_;
  bool svc_pending_ = false;
  std::uint32_t until_ = 0;  // this run goes only up to this instruction (0: no limit)
  std::uint32_t next_until_ = 0;
  std::uint32_t flush_begin_ = 0, flush_end_ = 0;  // code to translate again
  // SRAM pages code was translated from.
  static constexpr std::uint32_t kCodePage = 1024;
  std::array<bool, (128u << 10) / kCodePage> sram_code_{};
  bool sram_code_any_ = false;
  std::uint32_t last_invalid_ = 0;                 // address of the last invalid access
  std::uint32_t cfsr_ = 0, hfsr_ = 0, bfar_ = 0, mmfar_ = 0;
  // Decoded flash blocks by start address (one slot per halfword).
  std::vector<BlockInfo*> flash_blocks_;
  std::deque<BlockInfo> block_store_;  // stays put as it grows
  BlockInfo scratch_block_;
  std::unordered_map<std::uint32_t, bool> watched_;
  std::uint32_t demcr_ = 0, dwt_ctrl_ = 0, cyccnt_value_ = 0;
  std::uint64_t cyccnt_anchor_ = 0;  // cycle at which the counter held cyccnt_value_
  std::uint64_t block_base_cycles_ = 0;
  std::uint64_t block_charge_ = 0;   // what the running block was charged at its start
  std::uint32_t lazy_save_at_ = 0;   // its instruction that paid a lazy FP save (0: none)
  std::uint32_t access_cursor_ = 0;  // where its next core-register access is looked for
  bool running_ = false;
  std::uint32_t sfpa_hidden_at_ = 0;
  std::uint32_t block_at_ = 0, block_size_ = 0;  // the block running
  std::uint32_t flash_acr_ = 0;
  std::uint32_t fetch_line_ = ~0u;
  std::array<std::uint32_t, 64> icache_{};
  std::uint32_t cond_target_ = 0, cond_fallthrough_ = 0;

  // Debugger.
  std::map<std::uint32_t, std::uintptr_t> breakpoints_;
  std::uintptr_t step_hook_ = 0;
  bool stepped_ = false, debug_stop_ = false;
  std::uint32_t charged_block_ = 0;              // the last block whose cycles were counted
  std::uint32_t paid_from_ = 0, paid_end_ = 0;  // a stopped block's rest, already counted

  bool stop_requested_ = false;
  std::uint32_t resume_at_ = 0;
  bool exc_return_ = false;
  std::string fault_;
};

}  // namespace emu
