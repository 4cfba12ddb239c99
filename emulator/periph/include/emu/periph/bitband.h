// The peripheral bit-band alias, 0x42000000-0x43FFFFFF: word n of it is bit
// n % 8 of byte 0x40000000 + n / 8. A read gives that bit; a write of bit 0
// sets or clears it by reading the word that holds it and writing it back,
// as the bus matrix does (its read has a CPU read's side effects there too).
#pragma once
#include <vector>

#include "emu/peripheral.h"

namespace emu::periph {

inline constexpr std::uint32_t kBitBandAlias = 0x42000000, kBitBandRegion = 0x40000000;

class BitBand final : public Peripheral {
 public:
  // The blocks of the bit-band region, looked up by address.
  BitBand(Machine& machine, std::vector<Peripheral*> targets);

  std::uint32_t read(std::uint32_t offset, unsigned width) override;
  void write(std::uint32_t offset, std::uint32_t value, unsigned width) override;
  void reset() override {}
  std::uint32_t peek(std::uint32_t offset) const override;

 private:
  struct Bit {
    Peripheral* block = nullptr;
    std::uint32_t word = 0;  // offset in the block
    unsigned shift = 0;      // of the bit in that word
    std::uint32_t address = 0;
  };
  Bit bit_at(std::uint32_t offset) const;

  std::vector<Peripheral*> targets_;
};

}  // namespace emu::periph
