#include "emu/poll_loop.h"

#include <algorithm>
#include <vector>

#include "thumb.h"

namespace emu::loop {

namespace {

// What is known of a register at a point of the pass.
struct Value {
  bool counter = false;  // counter register `src` at the pass's start, plus `offset`
  int src = -1;
  std::uint32_t offset = 0;
  bool known = false;  // register `base` at the pass's start (-1: none) plus `value`, in every pass
  int base = -1;
  std::uint32_t value = 0;
};

using Test = Check::Test;

// The flags (or the zero test) the comparison gives for counter value x.
std::uint32_t outcome(Test t, std::uint32_t x, std::uint32_t y) {
  auto nzcv = [](std::uint32_t r, bool c, std::uint32_t v) {
    return ((r >> 31) << 3) | (std::uint32_t{r == 0} << 2) | (std::uint32_t{c} << 1) | (v >> 31);
  };
  switch (t) {
    case Test::Sub: return nzcv(x - y, x >= y, (x ^ y) & (x ^ (x - y)));
    case Test::SubReversed: return nzcv(y - x, y >= x, (y ^ x) & (y ^ (y - x)));
    case Test::Add: return nzcv(x + y, x + y < x, ~(x ^ y) & (x ^ (x + y)));
    case Test::Nz: return nzcv(x, false, 0) & 0xC;
    case Test::Zero: return x == 0;
  }
  return 0;
}

// The first pass (0 = the next) in which the comparison comes out other
// than in the last one. Counters move by one: the outcome changes only
// next to the values where the difference or the counter crosses zero or
// the sign boundary, so those are the passes to look at.
std::uint64_t first_change(const Check& c, std::uint32_t start, std::uint32_t step, std::uint32_t y) {
  const std::uint32_t x0 = start + c.offset;
  const std::uint32_t reference = outcome(c.test, x0 - step, y);
  const std::uint32_t targets[] = {y, 0u - y, y + 0x80000000u, 0x80000000u - y, 0, 0x80000000u};
  std::uint64_t first = UINT64_MAX;
  auto look = [&](std::uint32_t j) {
    if (j < first && outcome(c.test, x0 + j * step, y) != reference) first = j;
  };
  look(0);
  for (const std::uint32_t t : targets) {
    const std::uint32_t j = (t - x0) * step;  // step is 1 or -1: its own inverse
    look(j - 1), look(j), look(j + 1);
  }
  return first;
}

}  // namespace

Plan analyse(std::span<const Block> path, const std::array<std::uint32_t, 16>& step,
             const std::function<bool(std::uint32_t, void*, std::size_t)>& code) {
  Plan verdict;
  std::array<Value, 16> regs;
  for (int r = 0; r < 16; ++r) {
    Value& v = regs[static_cast<std::size_t>(r)];
    if (step[static_cast<std::size_t>(r)] != 0) {
      const std::uint32_t s = step[static_cast<std::size_t>(r)];
      if (r >= 13 || (s != 1 && s != 0xFFFFFFFFu)) return verdict;
      v.counter = true, v.src = r;
    } else if (r != 15) {
      v.known = true, v.base = r;
    }
  }
  std::vector<Check>& checks = verdict.checks;
  unsigned it_left = 0;
  std::vector<std::uint8_t> bytes;
  for (const Block& b : path) {
    bytes.assign(b.size + 2, 0);
    if (!code(b.address, bytes.data(), b.size)) return verdict;
    for (std::uint32_t i = 0; i < b.size;) {
      const auto hw1 = static_cast<std::uint16_t>(bytes[i] | (bytes[i + 1] << 8));
      const auto hw2 = static_cast<std::uint16_t>(i + 3 < bytes.size() ? bytes[i + 2] | (bytes[i + 3] << 8) : 0);
      i += (hw1 >> 11) >= 0x1D ? 4 : 2;
      const thumb::Uses u = thumb::uses(hw1, hw2);
      if (!u.known) return verdict;
      verdict.uses_fp = verdict.uses_fp || u.fp;
      const bool in_it = it_left > 0;
      if (in_it) --it_left;
      bool reads_counter = false;
      for (int r = 0; r < 16; ++r) {
        if (((u.reads >> r) & 1) && regs[static_cast<std::size_t>(r)].counter) reads_counter = true;
      }
      auto at = [&](int r) -> Value& { return regs[static_cast<std::size_t>(r)]; };
      if (reads_counter) {
        if (in_it) return verdict;
        using F = thumb::Uses::Form;
        switch (u.form) {
          case F::AddImm: {
            const Value x = at(u.rn);
            if (u.sets_flags) checks.push_back({u.subtract ? Test::Sub : Test::Add, x.src, x.offset, -1, u.imm});
            Value& d = at(u.rd);
            d = x;
            d.offset = u.subtract ? x.offset - u.imm : x.offset + u.imm;
            break;
          }
          case F::Move: {
            const Value x = at(u.rm);
            if (u.sets_flags) checks.push_back({Test::Nz, x.src, x.offset, -1, 0});
            at(u.rd) = x;
            break;
          }
          case F::CompareImm: {
            const Value x = at(u.rn);
            checks.push_back({u.subtract ? Test::Sub : Test::Add, x.src, x.offset, -1, u.imm});
            break;
          }
          case F::CompareReg: {
            const Value n = at(u.rn), m = at(u.rm);
            if (n.counter && !m.counter && m.known) {
              checks.push_back({Test::Sub, n.src, n.offset, m.base, m.value});
            } else if (m.counter && !n.counter && n.known) {
              checks.push_back({Test::SubReversed, m.src, m.offset, n.base, n.value});
            } else {
              return verdict;
            }
            break;
          }
          case F::ZeroBranch: {
            const Value x = at(u.rn);
            checks.push_back({Test::Zero, x.src, x.offset, -1, 0});
            break;
          }
          default: return verdict;
        }
      } else {
        for (int r = 0; r < 16; ++r) {
          if (!((u.writes >> r) & 1)) continue;
          Value& d = at(r);
          if (in_it) {
            d.known = false;  // counters stay counters: the write may not happen
            continue;
          }
          Value next;
          using F = thumb::Uses::Form;
          if (u.form == F::MoveImm && r == u.rd) {
            next.known = true, next.value = u.imm;
          } else if (u.form == F::AddImm && r == u.rd && at(u.rn).known) {
            next = at(u.rn);
            next.value = u.subtract ? next.value - u.imm : next.value + u.imm;
          } else if (u.form == F::Move && r == u.rd && at(u.rm).known) {
            next = at(u.rm);
          }
          d = next;
        }
      }
      if (u.it_length) it_left = u.it_length;
    }
  }
  // Each counter must come round as itself, moved by its step; nothing else
  // may end up depending on one.
  for (int r = 0; r < 15; ++r) {
    const Value& v = regs[static_cast<std::size_t>(r)];
    const std::uint32_t s = step[static_cast<std::size_t>(r)];
    if (s != 0 ? !(v.counter && v.src == r && v.offset == s) : v.counter) return verdict;
  }
  verdict.repeats = true;
  return verdict;
}

std::uint64_t repeating_passes(const Plan& plan, const std::array<std::uint32_t, 16>& head,
                               const std::array<std::uint32_t, 16>& step) {
  std::uint64_t passes = UINT64_MAX;
  for (const Check& c : plan.checks) {
    const auto r = static_cast<std::size_t>(c.counter);
    const std::uint32_t other = c.other + (c.other_reg >= 0 ? head[static_cast<std::size_t>(c.other_reg)] : 0u);
    passes = std::min(passes, first_change(c, head[r], step[r], other));
  }
  return passes;
}

}  // namespace emu::loop
