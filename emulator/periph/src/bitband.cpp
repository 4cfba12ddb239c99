/*
 * Turns an access to one alias word into a 32-bit access to the block owning that bit. bit_at()
 * does the lookup for read(), write() and peek(); with no owning block, the first two stop the run
 * and peek() gives 0.
 */
#include "emu/periph/bitband.h"

#include "emu/machine.h"

namespace emu::periph {

BitBand::BitBand(Machine& machine, std::vector<Peripheral*> targets)
    : Peripheral(machine, "bit-band alias", kBitBandAlias, 0x02000000), targets_(std::move(targets)) {}

BitBand::Bit BitBand::bit_at(std::uint32_t offset) const {
  Bit b;
  // Alias offset 0x80028 is byte 0x4001 of the region, bit 2: word 0x4000, shift 8 + 2 = 10.
  b.address = kBitBandRegion + (offset >> 5);
  const std::uint32_t word = b.address & ~3u;
  b.shift = 8 * (b.address & 3u) + ((offset >> 2) & 7u);
  for (Peripheral* p : targets_) {
    if (word >= p->base() && word - p->base() < p->size()) {
      b.block = p;
      b.word = word - p->base();
    }
  }
  return b;
}

std::uint32_t BitBand::read(std::uint32_t offset, unsigned) {
  const Bit b = bit_at(offset);
  if (!b.block) {
    machine().stop("bit-band read of an address no model covers", b.address, 0);
    return 0;
  }
  return (b.block->read(b.word, 4) >> b.shift) & 1u;
}

void BitBand::write(std::uint32_t offset, std::uint32_t value, unsigned) {
  const Bit b = bit_at(offset);
  if (!b.block) {
    machine().stop("bit-band write to an address no model covers", b.address, value & 1u);
    return;
  }
  // Read, change, write back: the block sees a full-word write, its other 31 bits as just read.
  const std::uint32_t word = b.block->read(b.word, 4);
  const std::uint32_t bit = 1u << b.shift;
  b.block->write(b.word, (value & 1u) ? word | bit : word & ~bit, 4);
}

std::uint32_t BitBand::peek(std::uint32_t offset) const {
  const Bit b = bit_at(offset);
  return b.block ? (b.block->peek(b.word) >> b.shift) & 1u : 0;
}

}  // namespace emu::periph
