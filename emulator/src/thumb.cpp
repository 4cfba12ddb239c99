/*
 * Sorts a Thumb instruction by its bit patterns into a kind, a length and a base cycle count, and
 * marks the encodings the core does not have. decode picks the 16-bit or 32-bit decoder from the
 * first halfword; the 32-bit one passes coprocessor space on to a decoder of its own. Each starts
 * from a default Insn, a plain one-cycle instruction, and changes only what the pattern calls for,
 * so the order of the tests matters. Divides get their real cost later from divide_cycles, once
 * the operands are known.
 */
#include "thumb.h"

#include <bit>

namespace emu::thumb {

namespace {

// Flips the sign bit, then subtracts it: with 9 bits, 0x1FC becomes 0xFC, and less 0x100 that is
// -4.
std::int32_t sign_extend(std::uint32_t v, int bits) {
  const std::uint32_t m = 1u << (bits - 1);
  return static_cast<std::int32_t>((v ^ m) - m);
}

Insn undefined(Insn i, const char* why) {
  i.undefined = true;
  i.why = why;
  return i;
}

Insn multiple(Insn i, unsigned n) {
  i.kind = Kind::Multiple;
  i.memory = true;
  i.cycles = static_cast<std::uint8_t>(1 + n);
  return i;
}

Insn load(Insn i, unsigned base, unsigned dest) {
  i.kind = Kind::Load;
  i.memory = true;
  i.cycles = 2;
  i.base = static_cast<std::int8_t>(base);
  i.dest = static_cast<std::int8_t>(dest);
  return i;
}

Insn store(Insn i, unsigned base, bool immediate) {
  i.kind = immediate ? Kind::StoreImm : Kind::Store;
  i.memory = true;
  i.cycles = immediate ? 1 : 2;
  i.base = static_cast<std::int8_t>(base);
  return i;
}

Insn decode16(std::uint32_t a, std::uint16_t h) {
  Insn i;
  i.length = 2;
  if ((h & 0xFF00) == 0x4700) {  // BX, BLX (register)
    i.kind = Kind::Branch;
    return i;
  }
  // The mask skips bit 9, so ADD (0x44xx) and MOV (0x46xx) match but CMP (0x45xx) does not. The
  // destination's top bit sits apart, in bit 7.
  if ((h & 0xFD00) == 0x4400 && ((h & 7) | ((h >> 4) & 8)) == 15) {  // ADD/MOV into PC
    i.kind = Kind::Branch;
    return i;
  }
  if ((h & 0xF800) == 0x4800) return load(i, 15, (h >> 8) & 7);
  if ((h & 0xF000) == 0x5000) {
    // Operations 0 to 2 are STR, STRH and STRB; from 3 (LDRSB) on they are loads.
    const unsigned op = (h >> 9) & 7;
    return op <= 2 ? store(i, (h >> 3) & 7, false) : load(i, (h >> 3) & 7, h & 7);
  }
  if ((h & 0xE000) == 0x6000 || (h & 0xF000) == 0x8000) {
    return (h & 0x0800) ? load(i, (h >> 3) & 7, h & 7) : store(i, (h >> 3) & 7, true);
  }
  if ((h & 0xF000) == 0x9000) return (h & 0x0800) ? load(i, 13, (h >> 8) & 7) : store(i, 13, true);
  // Nine bits are counted, as bit 8 stands for LR: PUSH {r4, lr} is 0xB510, two registers, so
  // three cycles.
  if ((h & 0xFE00) == 0xB400) return multiple(i, static_cast<unsigned>(std::popcount(h & 0x1FFu)));
  if ((h & 0xFE00) == 0xBC00) {
    i = multiple(i, static_cast<unsigned>(std::popcount(h & 0x1FFu)));
    i.writes_pc = h & 0x100;
    return i;
  }
  if ((h & 0xF000) == 0xC000) {
    i = multiple(i, static_cast<unsigned>(std::popcount(h & 0xFFu)));
    i.base = static_cast<std::int8_t>((h >> 8) & 7);
    return i;
  }
  if ((h & 0xF500) == 0xB100) {  // CBZ, CBNZ
    i.kind = Kind::CondBranch;
    // The offset has no sign: these branches only go forward, by 0 to 126 bytes from a + 4.
    i.target = a + 4 + ((((h >> 9) & 1) << 6) | (((h >> 3) & 0x1F) << 1));
    return i;
  }
  if ((h & 0xF000) == 0xD000) {
    const unsigned cond = (h >> 8) & 0xF;
    if (cond == 0xE) return undefined(i, "permanently undefined (UDF)");
    if (cond == 0xF) return i;  // SVC
    i.kind = Kind::CondBranch;
    // 0xD0FE gives an offset of -4, so the target is a itself.
    i.target = a + 4 + static_cast<std::uint32_t>(sign_extend((h & 0xFFu) << 1, 9));
    return i;
  }
  if ((h & 0xF800) == 0xE000) {
    i.kind = Kind::Branch;
    i.target = a + 4 + static_cast<std::uint32_t>(sign_extend((h & 0x7FFu) << 1, 12));
    return i;
  }
  return i;
}

// Coprocessor space (111x 11xx): the FPU is coprocessors 10 and 11.
Insn decode_coprocessor(Insn i, std::uint16_t h1, std::uint16_t h2) {
  const unsigned cp = (h2 >> 8) & 0xF;
  i.fp = true;
  // Tested before the coprocessor number, so these come out as undefined and not as
  // no_coprocessor, whatever h2 holds.
  if ((h1 & 0xEF00) == 0xEF00) return undefined(i, "Advanced SIMD instruction");
  if (cp != 10 && cp != 11) {
    i.no_coprocessor = true;
    return i;
  }
  if (h1 & 0x1000) return undefined(i, "FPv5 floating-point instruction (VSEL, VMAXNM, VRINT, VCVTA...)");
  const bool dp = cp == 11;
  if ((h1 & 0xFF00) == 0xEE00) {
    if (h2 & 0x10) return i;  // VMOV to or from a core register, VMRS, VMSR
    // Bit 6 of h1 is left out of opc1: it is the top bit of the destination register number.
    const unsigned opc1 = ((h1 >> 4) & 3) | ((h1 >> 5) & 4);
    const unsigned opc2 = h1 & 0xF, opc3 = (h2 >> 6) & 3;
    if (opc1 == 7 && (opc3 & 1)) {
      if (opc2 == 6 || (opc2 == 7 && opc3 == 1)) return undefined(i, "FPv5 floating-point instruction (VRINT)");
      // VCVT from single to double carries coprocessor 10, so the dp test below would let it
      // through.
      if (opc2 == 7) return undefined(i, "double-precision conversion on a single-precision FPU");
      if (opc2 == 9) return undefined(i, "FPv5 floating-point instruction");
    }
    if (dp) return undefined(i, "double-precision operation on a single-precision FPU");
    switch (opc1) {
      case 0: case 1: case 5: case 6: i.cycles = 3; break;   // multiply-accumulate, fused or not
      case 4: i.cycles = 14; break;                           // VDIV
      case 7: i.cycles = (opc2 == 1 && opc3 == 3) ? 14 : 1; break;  // VSQRT
      default: i.cycles = 1; break;
    }
    return i;
  }
  if ((h1 & 0xFFE0) == 0xEC40) {  // VMOV between two core registers and two S or one D
    i.cycles = 2;
    return i;
  }
  const bool p = h1 & 0x100, u = h1 & 0x80, w = h1 & 0x20;
  if (p && !w) {  // VLDR, VSTR: a double-precision register moves two words
    i.cycles = dp ? 3 : 2;
    i.memory = true;
    i.base = static_cast<std::int8_t>(h1 & 0xF);
    return i;
  }
  // No write-back form that both decrements and adds, nor one without an
  // offset: ARMv8-M puts VLSTM/VLLDM there.
  if (p == u) return undefined(i, "coprocessor instruction the FPU does not have");
  i = multiple(i, h2 & 0xFFu);  // VLDM, VSTM, VPUSH, VPOP: imm8 counts words
  return i;
}

Insn decode32(std::uint32_t a, std::uint16_t h1, std::uint16_t h2) {
  Insn i;
  i.length = 4;
  if ((h1 & 0xEC00) == 0xEC00) return decode_coprocessor(i, h1, h2);
  if ((h1 & 0xFE00) == 0xE800) {
    const unsigned rn = h1 & 0xF;
    if (!(h1 & 0x40)) {  // LDM, STM
      const unsigned op = (h1 >> 7) & 3;
      if (op == 0 || op == 3) return undefined(i, "SRS/RFE (not in ARMv7-M)");
      i = multiple(i, static_cast<unsigned>(std::popcount(h2 & 0xDFFFu)));
      i.base = static_cast<std::int8_t>(rn);
      i.writes_pc = (h1 & 0x10) && (h2 & 0x8000);
      return i;
    }
    const bool p = h1 & 0x100, u = h1 & 0x80, w = h1 & 0x20, l = h1 & 0x10;
    if (p || w) {  // LDRD, STRD
      i = multiple(i, 2);
      i.base = static_cast<std::int8_t>(rn);
      return i;
    }
    // With P and W both clear, this space holds the exclusives and the table branches: U clear
    // means the word exclusives, otherwise op3 tells them apart.
    if (!u) return l ? load(i, rn, h2 >> 12) : store(i, rn, false);  // LDREX, STREX
    const unsigned op3 = (h2 >> 4) & 0xF;
    if (op3 & 8) return undefined(i, "ARMv8-M load-acquire/store-release (LDA, STL, LDAEX...)");
    if (l && op3 <= 1) {  // TBB, TBH: 2 + P
      i.kind = Kind::Branch;
      i.cycles = 2;
      return i;
    }
    if (op3 == 4 || op3 == 5) return l ? load(i, rn, h2 >> 12) : store(i, rn, false);
    return undefined(i, "exclusive access the core does not have (LDREXD, STREXD)");
  }
  if ((h1 & 0xFE00) == 0xEA00) return i;  // data processing, shifted register
  if ((h1 & 0xF800) == 0xF000 && (h2 & 0x8000)) {
    const std::uint32_t s = (h1 >> 10) & 1, j1 = (h2 >> 13) & 1, j2 = (h2 >> 11) & 1;
    if ((h2 & 0x5000) == 0x4000) return undefined(i, "BLX to ARM state");
    if (h2 & 0x1000) {  // B.W, BL
      // The J bits are stored as the inverse of an exclusive or with the sign: with s = 0 and j1 =
      // j2 = 1, i1 and i2 are 0 and the offset is short.
      const std::uint32_t i1 = !(j1 ^ s), i2 = !(j2 ^ s);
      const std::uint32_t imm = (s << 24) | (i1 << 23) | (i2 << 22) | ((h1 & 0x3FFu) << 12) | ((h2 & 0x7FFu) << 1);
      i.kind = Kind::Branch;
      i.target = a + 4 + static_cast<std::uint32_t>(sign_extend(imm, 25));
      return i;
    }
    // Condition values 14 and 15 are no conditions here but mark the system instructions below. In
    // a real B<c>.W the J bits are used as they are, with j2 above j1.
    if ((h1 & 0x0380) != 0x0380) {  // B<c>.W
      const std::uint32_t imm = (s << 20) | (j2 << 19) | (j1 << 18) | ((h1 & 0x3Fu) << 12) | ((h2 & 0x7FFu) << 1);
      i.kind = Kind::CondBranch;
      i.target = a + 4 + static_cast<std::uint32_t>(sign_extend(imm, 21));
      return i;
    }
    if ((h1 & 0xFFF0) == 0xF7F0 && (h2 & 0xF000) == 0xA000) return undefined(i, "permanently undefined (UDF.W)");
    if ((h1 & 0xFFF0) == 0xF3B0) {
      const unsigned op = (h2 >> 4) & 0xF;
      if (op == 6) {  // ISB refills the pipeline
        i.kind = Kind::Branch;
        return i;
      }
      if (op != 2 && op != 4 && op != 5) return undefined(i, "barrier the core does not have");
    }
    return i;  // MSR, MRS, hints, DSB, DMB, CLREX
  }
  if ((h1 & 0xFE00) == 0xF800) {  // load/store single
    const unsigned rn = h1 & 0xF, rt = h2 >> 12, size = (h1 >> 5) & 3;
    if (size == 3) return undefined(i, "load/store encoding the core does not have");
    if (!(h1 & 0x10)) {
      if (rn == 15 || (h1 & 0x100)) return undefined(i, "store encoding the core does not have");
      // Bit 7 of h1 selects the 12-bit offset and bit 11 of h2 the 8-bit one; with neither set the
      // offset is a register.
      const bool immediate = (h1 & 0x80) || (h2 & 0x800);
      return store(i, rn, immediate);
    }
    // With PC as destination, byte and halfword forms are preload hints that stay plain; only the
    // word form loads PC and branches.
    if (rt == 15) {
      if (size != 2) return i;  // PLD, PLI
      i = load(i, rn, rt);
      i.writes_pc = true;
      return i;
    }
    return load(i, rn, rt);
  }
  if ((h1 & 0xFF80) == 0xFB00) {  // multiply, multiply-accumulate
    const unsigned op1 = (h1 >> 4) & 7, op2 = (h2 >> 4) & 3;
    // An accumulator field of 15 marks MUL, which keeps its one cycle. MLS has no such form, so it
    // is tested by op2 alone.
    if (op1 == 0 && (op2 == 1 || (h2 >> 12) != 15)) i.cycles = 2;  // MLA, MLS
    return i;
  }
  if ((h1 & 0xFF80) == 0xFB80) {  // long multiply, divide
    const unsigned op1 = (h1 >> 4) & 7;
    if (op1 == 1 || op1 == 3) {
      i.kind = Kind::Divide;
      // The least a divide takes. The register numbers and signed_divide let the caller work out
      // the magnitudes for divide_cycles.
      i.cycles = 2;
      i.dividend = static_cast<std::int8_t>(h1 & 0xF);
      i.divisor = static_cast<std::int8_t>(h2 & 0xF);
      i.signed_divide = op1 == 1;
    }
    return i;
  }
  return i;  // data processing (immediate, register), DSP
}

}  // namespace

Insn decode(std::uint32_t address, std::uint16_t hw1, std::uint16_t hw2) {
  // Top five bits 0x1D, 0x1E and 0x1F start a 32-bit instruction; 0x1C is the 16-bit B.
  const unsigned top = hw1 >> 11;
  return top >= 0x1D ? decode32(address, hw1, hw2) : decode16(address, hw1);
}

unsigned divide_cycles(std::uint32_t dividend, std::uint32_t divisor) {
  if (divisor == 0 || dividend < divisor) return 2;
  // 1000 / 10: the leading zeros are 22 and 28, so 7 quotient bits and 2 + 9 / 3 = 5 cycles. The
  // early return keeps this at 1 or more; 32 bits would give 13, hence the cap.
  const int quotient_bits = std::countl_zero(divisor) - std::countl_zero(dividend) + 1;
  const unsigned c = 2 + static_cast<unsigned>(quotient_bits + 2) / 3;
  return c > 12 ? 12 : c;
}

}  // namespace emu::thumb
