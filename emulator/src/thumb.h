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
  const char* why = "";          // what makes an undefined encoding undefined
};

// Decodes the instruction at `address` whose first halfwords are hw1, hw2.
Insn decode(std::uint32_t address, std::uint16_t hw1, std::uint16_t hw2);

// Cycles of an unsigned divide of these magnitudes: 2, plus one per
// further four quotient bits that early termination cannot skip, up to 12.
unsigned divide_cycles(std::uint32_t dividend, std::uint32_t divisor);

}  // namespace emu::thumb
