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

namespace emu::loop {

struct Block {
  std::uint32_t address = 0, size = 0;
};

struct Verdict {
  bool repeats = false;        // false: the loop cannot be skipped at all
  bool uses_fp = false;        // the pass runs FPU instructions
  std::uint64_t passes = 0;    // how many more passes repeat the last one (UINT64_MAX: no counter bounds it)
};

// `path`: the blocks of the last pass, in order, starting at the loop's
// head. `head`: the registers r0-r15 as the next pass starts; `step`: how
// much each moved over the last pass. `code` reads the image's code.
Verdict analyse(std::span<const Block> path, const std::array<std::uint32_t, 16>& head,
                const std::array<std::uint32_t, 16>& step,
                const std::function<bool(std::uint32_t, void*, std::size_t)>& code);

}  // namespace emu::loop
