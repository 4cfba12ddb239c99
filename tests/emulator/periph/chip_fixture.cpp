/*
 * Gives tests register access to the chip's blocks by bus address. rd and wr find the block
 * covering the address and pass it the offset; with no such block the test fails, a read yields 0
 * and a write is dropped. board_clocks builds on them, advancing the fake machine's time until
 * each ready flag shows.
 */
#include "chip_fixture.h"

namespace emu::test {

namespace {
Peripheral* block_at(std::vector<std::unique_ptr<Peripheral>>& blocks, std::uint32_t address) {
  for (auto& b : blocks) {
    if (address >= b->base() && address - b->base() < b->size()) return b.get();
  }
  return nullptr;
}
}  // namespace

std::uint32_t Chip::rd(std::uint32_t address, unsigned width) {
  Peripheral* b = block_at(blocks, address);
  if (b == nullptr) ADD_FAILURE() << "no block at " << std::hex << address;
  return b ? b->read(address - b->base(), width) : 0;
}

void Chip::wr(std::uint32_t address, std::uint32_t value, unsigned width) {
  Peripheral* b = block_at(blocks, address);
  if (b == nullptr) ADD_FAILURE() << "no block at " << std::hex << address;
  if (b) b->write(address - b->base(), value, width);
}

void Chip::put(std::uint32_t address, unsigned pos, unsigned width, std::uint32_t v) {
  // Shifting a 32-bit value by 32 is undefined, so a full-width field starts from 0, and 0 - 1
  // wraps to all ones. Width 3 at pos 10 gives 0x1C00.
  const std::uint32_t mask = ((width >= 32 ? 0u : 1u << width) - 1u) << pos;
  wr(address, (rd(address) & ~mask) | ((v << pos) & mask));
}

void Chip::board_clocks() {
  set(APB1ENR, 1u << 28);                        // PWR clock
  set(PWR + 0x00, 1u << 14);                     // scale 1
  set(RCC + 0x00, 1u << 16);                     // HSEON
  ASSERT_TRUE(m.advance_until([&] { return rd(RCC) & (1u << 17); }, 100 * kMs, 10 * kUs));
  wr(RCC + 0x04, 0x07402A04);                    // HSE, M 4, N 168, P 2, Q 7
  set(RCC + 0x00, 1u << 24);                     // PLLON
  ASSERT_TRUE(m.advance_until([&] { return rd(RCC) & (1u << 25); }, 2 * kMs, 1 * kUs));
  // The five wait states must be in place before the switch, as 168 MHz with fewer stops the run.
  put(FLASH, 0, 3, 5);
  set(RCC + 0x08, (7u << 10) | (7u << 13));      // APB dividers at their maximum first
  put(RCC + 0x08, 0, 2, 2);                      // SW = PLL
  ASSERT_TRUE(m.advance_until([&] { return ((rd(RCC + 0x08) >> 2) & 3) == 2; }, 1 * kMs, 10));
  put(RCC + 0x08, 10, 3, 5);                     // APB1 /4
  put(RCC + 0x08, 13, 3, 4);                     // APB2 /2
}

}  // namespace emu::test
