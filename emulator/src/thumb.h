// What the core needs to know of one Thumb instruction before it runs:
// its length, whether a Cortex-M4 (ARMv7E-M, FPv4-SP-D16) has it at all,
// whether it uses the FPU, whether it divides, and its cost in cycles from
// the Cortex-M4 timing table (zero wait states; branches without the
// pipeline refill, which the caller adds when the branch is taken).
#pragma once
#include <cstdint>

namespace emu::thumb {

enum class Kind : std::uint8_t {
  Plain,
  Load,         // single load: pipelines with a following load or store
  Store,        // single store, register offset
  StoreImm,     // single store, immediate offset: always one cycle
  Multiple,     // LDM/STM/PUSH/POP, LDRD/STRD, VLDM/VSTM: 1 + N
  Branch,       // unconditional: 1 + P
  CondBranch,   // conditional (B<c>, CBZ, CBNZ): 1, + P when taken
  Divide,       // SDIV/UDIV: 2..12 by the operands
};

struct Insn {
  std::uint8_t length = 2;       // bytes
  Kind kind = Kind::Plain;
  std::uint8_t cycles = 1;       // without P and without early termination
  bool undefined = false;        // not an ARMv7E-M/FPv4-SP encoding
  bool fp = false;               // coprocessor 10/11: needs CPACR
  bool no_coprocessor = false;   // a coprocessor the chip does not have: always NOCP
  bool signed_divide = false;
  bool writes_pc = false;        // a load or data-processing op into PC: + P
  std::int8_t base = -1;         // address register of a load/store
  std::int8_t dest = -1;         // destination of a load (pipelining)
  std::int8_t divisor = -1;      // Rm of a divide
  std::int8_t dividend = -1;     // Rn of a divide
  std::uint32_t target = 0;      // branch target (absolute), for branches with one
  bool memory = false;           // a load or store (see access_of)
  const char* why = "";          // what makes an undefined encoding undefined
};

// Decodes the instruction at `address` whose first halfwords are hw1, hw2.
Insn decode(std::uint32_t address, std::uint16_t hw1, std::uint16_t hw2);

// The memory access of a load or store, from the registers before it runs:
// its address, its size, and whether the architecture requires word
// alignment whatever CCR.UNALIGN_TRP says (LDM/STM, LDRD/STRD, LDREX/STREX,
// FP loads and stores; for a halfword exclusive, see there). `reg` gives the value of a core register (15: the PC as an
// operand, the instruction's address + 4). No access: size 0.
struct Access {
  std::uint32_t address = 0;
  unsigned size = 0;
  bool always_aligned = false;
};
template <typename Reg>
Access access_of(std::uint16_t hw1, std::uint16_t hw2, Reg reg);

// Cycles of an unsigned divide of these magnitudes: 2, plus one per
// three quotient bits or part of three that early termination cannot
// skip, up to 12.
unsigned divide_cycles(std::uint32_t dividend, std::uint32_t divisor);

template <typename Reg>
Access access_of(std::uint16_t h1, std::uint16_t h2, Reg reg) {
  auto word = [](std::uint32_t a, unsigned size, bool always) { return Access{a, size, always}; };
  if ((h1 >> 11) < 0x1D) {  // 16-bit
    const std::uint32_t rn = reg((h1 >> 3) & 7);
    if ((h1 & 0xF000) == 0x5000) {
      static constexpr unsigned sizes[] = {4, 2, 1, 1, 4, 2, 1, 2};
      return word(rn + reg((h1 >> 6) & 7), sizes[(h1 >> 9) & 7], false);
    }
    const std::uint32_t imm5 = (h1 >> 6) & 0x1F;
    if ((h1 & 0xF000) == 0x6000) return word(rn + imm5 * 4, 4, false);
    if ((h1 & 0xF000) == 0x8000) return word(rn + imm5 * 2, 2, false);
    if ((h1 & 0xF000) == 0xC000) return word(reg((h1 >> 8) & 7), 4, true);  // LDM, STM
    return {};
  }
  const std::uint32_t rn_index = h1 & 0xF;
  const std::uint32_t rn = rn_index == 15 ? (reg(15) & ~3u) : reg(rn_index);
  if ((h1 & 0xFE00) == 0xE800) {
    if (!(h1 & 0x40)) return (h1 >> 7) & 1 || (h1 >> 8) & 1 ? word(rn, 4, true) : Access{};  // LDM, STM
    const bool p = h1 & 0x100, u = h1 & 0x80, w = h1 & 0x20;
    if (p || w) {  // LDRD, STRD
      const std::uint32_t off = (h2 & 0xFFu) * 4;
      return word(p ? (u ? rn + off : rn - off) : rn, 4, true);
    }
    if (!u) return word(rn + (h2 & 0xFFu) * 4, 4, true);  // LDREX, STREX
    // LDREXH and STREXH need halfword alignment only, which the word check
    // `always_aligned` asks for would overdo (a halfword at an address 2 mod
    // 4 is fine): flagged as such only when the address is odd, which fails
    // both checks. Byte exclusives cannot be unaligned.
    const unsigned op3 = (h2 >> 4) & 0xF;
    if (op3 == 4) return word(rn, 1, false);
    if (op3 == 5) return word(rn, 2, (rn & 1) != 0);
    return {};
  }
  if ((h1 & 0xFE00) == 0xF800) {
    const unsigned size = 1u << ((h1 >> 5) & 3);
    if (size > 4) return {};
    if (rn_index == 15) {
      const std::uint32_t off = h2 & 0xFFFu;
      return word((h1 & 0x80) ? rn + off : rn - off, size, false);
    }
    if (h1 & 0x80) return word(rn + (h2 & 0xFFFu), size, false);
    if (h2 & 0x800) {
      const bool p = h2 & 0x400, u = h2 & 0x200;
      const std::uint32_t off = h2 & 0xFFu;
      return word(p ? (u ? rn + off : rn - off) : rn, size, false);
    }
    return word(rn + (reg(h2 & 0xF) << ((h2 >> 4) & 3)), size, false);
  }
  if ((h1 & 0xFE00) == 0xEC00 || (h1 & 0xFE00) == 0xED00) {  // VLDR/VSTR, VLDM/VSTM
    const unsigned cp = (h2 >> 8) & 0xF;
    if (cp != 10 && cp != 11) return {};
    const bool p = h1 & 0x100, u = h1 & 0x80, w = h1 & 0x20;
    if ((h1 & 0xFFE0) == 0xEC40) return {};  // VMOV with core registers
    const std::uint32_t off = (h2 & 0xFFu) * 4;
    if (p && !w) return word(u ? rn + off : rn - off, 4, true);
    if (!p && !u && !w) return {};
    return word(p ? rn - off : rn, 4, true);
  }
  return {};
}

}  // namespace emu::thumb
