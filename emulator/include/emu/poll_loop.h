// Whether a polling loop may be skipped ahead, and how far, from one pass
// of it: the blocks it ran, and how each core register moved over a pass
// (the loop's counters move by a fixed step, everything else stays).
//
// A pass repeats exactly when everything it reads is what the last pass
// read: registers that stay, memory it leaves as it found it, peripheral
// reads that hold until the next event (the caller checks those). The
// counters are followed through the code: they may only be copied, stepped
// by constants, compared and tested for zero, and each comparison must come
// out the same in every pass skipped. That bounds the skip by the pass at
// which a counter would end the loop.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace emu::loop {

struct Block {
  std::uint32_t address = 0, size = 0;
};

// A comparison involving a counter; its outcome must not change.
struct Check {
  enum class Test : std::uint8_t { Sub, SubReversed, Add, Nz, Zero };
  Test test = Test::Sub;
  int counter = 0;            // the counter register, as the pass starts
  std::uint32_t offset = 0;   // added to it
  int other_reg = -1;         // the other operand: that register as the pass starts (-1: none)
  std::uint32_t other = 0;    // plus this
};

// What a pass's code allows, worked out once per loop shape.
struct Plan {
  bool repeats = false;  // false: the loop cannot be skipped at all
  bool uses_fp = false;  // the pass runs FPU instructions
  std::vector<Check> checks;
};

// `path`: the blocks of a pass, in order, starting at the loop's head;
// `step`: how much each core register r0-r15 moves over a pass. `code`
// reads the image's code.
Plan analyse(std::span<const Block> path, const std::array<std::uint32_t, 16>& step,
             const std::function<bool(std::uint32_t, void*, std::size_t)>& code);

// How many passes from the one starting with registers `head` repeat the
// last one (UINT64_MAX: no counter bounds them).
std::uint64_t repeating_passes(const Plan& plan, const std::array<std::uint32_t, 16>& head,
                               const std::array<std::uint32_t, 16>& step);

}  // namespace emu::loop
