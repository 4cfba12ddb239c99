// A peripheral of the emulated chip: a block of registers at a base
// address in the peripheral space, read and written by the CPU.
//
// Most blocks are plain register files with a few side effects; they derive
// from RegisterBlock, declare their register map as a table and override
// the two hooks. Blocks that do not fit derive from Peripheral directly.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace emu {

class Machine;

class Peripheral {
 public:
  // size in bytes; the machine dispatches base .. base+size-1 to the block.
  Peripheral(Machine& machine, std::string name, std::uint32_t base, std::uint32_t size)
      : machine_(machine), name_(std::move(name)), base_(base), size_(size) {}
  virtual ~Peripheral() = default;
  Peripheral(const Peripheral&) = delete;
  Peripheral& operator=(const Peripheral&) = delete;

  const std::string& name() const { return name_; }
  std::uint32_t base() const { return base_; }
  std::uint32_t size() const { return size_; }

  // offset from the base; width in bytes: 1, 2 or 4, offset aligned to it.
  // An access the block cannot honour calls machine().stop(...) and returns
  // (a read returns 0; the run ends after the instruction).
  virtual std::uint32_t read(std::uint32_t offset, unsigned width) = 0;
  virtual void write(std::uint32_t offset, std::uint32_t value, unsigned width) = 0;
  // Back to the state after a chip reset.
  virtual void reset() = 0;
  // The word at an aligned offset as a debugger sees it: no side effects,
  // no stop for an offset the block does not model (reads 0).
  virtual std::uint32_t peek(std::uint32_t offset) const {
    (void)offset;
    return 0;
  }
  // Whether repeated reads of a register return the same value, and change
  // nothing after the first, until the next scheduled event or CPU write:
  // a loop that only polls it may skip ahead towards that event.
  virtual bool stable_read(std::uint32_t offset) const {
    (void)offset;
    return false;
  }

 protected:
  Machine& machine() const { return machine_; }

 private:
  Machine& machine_;
  std::string name_;
  std::uint32_t base_;
  std::uint32_t size_;
};

// One 32-bit register of a block. Bits in none of the masks are read-only
// (the hardware sets them through RegisterBlock::set()).
struct Register {
  std::uint32_t offset;
  const char* name;
  std::uint32_t reset = 0;
  std::uint32_t writable = 0;  // bits a write stores
  std::uint32_t w1c = 0;       // rc_w1: a written 1 clears the bit, 0 leaves it
  std::uint32_t w0c = 0;       // rc_w0: a written 0 clears the bit, 1 leaves it
};

// A block whose registers are a table. A read or write of an offset not in
// the table stops the run. Sub-word accesses read the word and shift; a
// sub-word write touches only the bytes written (masks apply per bit).
class RegisterBlock : public Peripheral {
 public:
  RegisterBlock(Machine& machine, std::string name, std::uint32_t base, std::uint32_t size,
                std::span<const Register> map);

  std::uint32_t read(std::uint32_t offset, unsigned width) override;
  void write(std::uint32_t offset, std::uint32_t value, unsigned width) override;
  // Puts every register to its reset value, then calls on_reset().
  void reset() override;
  std::uint32_t peek(std::uint32_t offset) const override {
    const Register* r = find(offset & ~3u);
    return r ? on_peek(*r, value(offset)) : 0;
  }

  // The stored value, and the hardware's side (ignores the masks).
  std::uint32_t value(std::uint32_t offset) const;
  void set(std::uint32_t offset, std::uint32_t value);
  void set_bits(std::uint32_t offset, std::uint32_t bits) { set(offset, value(offset) | bits); }
  void clear_bits(std::uint32_t offset, std::uint32_t bits) { set(offset, value(offset) & ~bits); }

 protected:
  // After a CPU write was applied: `before` and `after` the stored value,
  // `written` what the CPU wrote, `lanes` the bits the access covered.
  virtual void on_write(const Register& reg, std::uint32_t before, std::uint32_t after, std::uint32_t written,
                        std::uint32_t lanes) {
    (void)reg, (void)before, (void)after, (void)written, (void)lanes;
  }
  // Before a CPU read returns: may change what the read sees (a counter
  // worked out from the time) and the state (read-to-clear sequences).
  virtual std::uint32_t on_read(const Register& reg, std::uint32_t stored) {
    (void)reg;
    return stored;
  }
  virtual void on_reset() {}
  // What a debugger's read of a register shows: the stored value unless a
  // block can work out what the CPU would read without changing anything.
  virtual std::uint32_t on_peek(const Register& reg, std::uint32_t stored) const {
    (void)reg;
    return stored;
  }

  // The table entry at an offset, or nullptr.
  const Register* find(std::uint32_t offset) const;

 private:
  std::span<const Register> map_;
  std::vector<std::uint32_t> values_;  // same order as map_
  std::vector<std::int16_t> by_word_;  // map_ index per word offset (-1: none)
};

}  // namespace emu
