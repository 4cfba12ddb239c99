// Records every store into a stretch of the fake register memory, in order,
// with the value it left. The pages are made read-only; a store faults, the
// handler opens the pages and single-steps the store (x86 trap flag), then
// logs it, lets a stand-in react (a device watching a pin, say) and closes
// the pages again. Loads run at full speed.
#pragma once
#include <signal.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

class WriteRecorder {
 public:
  struct Write {
    std::uintptr_t offset;  // from the start of the recorded stretch
    std::uint32_t value;    // the 32-bit register after the store
  };
  using React = void (*)(const Write&);

  // `base` must be page aligned; `bytes` is rounded up to whole pages.
  WriteRecorder(void* base, std::size_t bytes, React react = nullptr) {
    self() = this;
    base_ = static_cast<std::uint8_t*>(base);
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    bytes_ = (bytes + page - 1) / page * page;
    react_ = react;
    struct sigaction sa{};
    sa.sa_sigaction = &on_fault;
    sa.sa_flags = SA_SIGINFO;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGSEGV, &sa, &old_segv_);
    sa.sa_sigaction = &on_step;
    sigaction(SIGTRAP, &sa, &old_trap_);
    close();
  }
  ~WriteRecorder() {
    open();
    sigaction(SIGSEGV, &old_segv_, nullptr);
    sigaction(SIGTRAP, &old_trap_, nullptr);
    self() = nullptr;
  }
  WriteRecorder(const WriteRecorder&) = delete;
  WriteRecorder& operator=(const WriteRecorder&) = delete;

  std::size_t size() const { return count_; }
  const Write& operator[](std::size_t i) const { return log_[i]; }
  bool overflowed() const { return overflowed_; }

  // Stand-ins that write the recorded memory themselves do it through this,
  // so their own stores are neither trapped nor logged.
  template <typename F>
  static void unrecorded(F f) {
    WriteRecorder* r = self();
    if (r) r->open();
    f();
    if (r) r->close();
  }

 private:
  static constexpr std::size_t kMaxWrites = 4096;

  static WriteRecorder*& self() {
    static WriteRecorder* current = nullptr;
    return current;
  }
  void open() { mprotect(base_, bytes_, PROT_READ | PROT_WRITE); }
  void close() { mprotect(base_, bytes_, PROT_READ); }

  static void on_fault(int sig, siginfo_t* info, void* context) {
    WriteRecorder* r = self();
    const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
    const auto begin = reinterpret_cast<std::uintptr_t>(r ? r->base_ : nullptr);
    if (r == nullptr || address < begin || address >= begin + r->bytes_) {
      // Not ours: the ordinary crash.
      signal(sig, SIG_DFL);
      return;
    }
    r->pending_ = address & ~std::uintptr_t{3};
    r->open();
    static_cast<ucontext_t*>(context)->uc_mcontext.gregs[REG_EFL] |= kTrapFlag;
  }

  static void on_step(int, siginfo_t*, void* context) {
    WriteRecorder* r = self();
    static_cast<ucontext_t*>(context)->uc_mcontext.gregs[REG_EFL] &= ~kTrapFlag;
    if (r == nullptr) return;
    std::uint32_t value;
    std::memcpy(&value, reinterpret_cast<const void*>(r->pending_), sizeof value);
    const Write w{r->pending_ - reinterpret_cast<std::uintptr_t>(r->base_), value};
    if (r->count_ < kMaxWrites) {
      r->log_[r->count_++] = w;
    } else {
      r->overflowed_ = true;
    }
    if (r->react_) r->react_(w);
    r->close();
  }

  static constexpr greg_t kTrapFlag = 0x100;

  std::uint8_t* base_ = nullptr;
  std::size_t bytes_ = 0;
  React react_ = nullptr;
  std::uintptr_t pending_ = 0;
  Write log_[kMaxWrites]{};
  std::size_t count_ = 0;
  bool overflowed_ = false;
  struct sigaction old_segv_{};
  struct sigaction old_trap_{};
};
