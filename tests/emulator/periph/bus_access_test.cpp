// Byte and half-word writes: the AHB/APB bridge hands an APB block a word
// with the data copied to every byte lane; AHB blocks see the lanes written.
#include "chip_fixture.h"

namespace emu::test {
namespace {

TEST(BusAccess, NarrowWritesReachApbBlocksOnEveryLane) {
  struct Case {
    const char* name;
    std::uint32_t enable, enable_bit;
    std::uint32_t address;  // of the write
    std::uint32_t value;
    unsigned width;
    std::uint32_t reg, mask;  // what to read back, and which bits
    std::uint32_t expect;
  };
  const Case cases[] = {
      // rc_w0 flags in the low byte, written through the second lane.
      {"byte 0 to TIM10 SR clears the update flag", APB2ENR, 17, TIM10 + 0x11, 0x00, 1, TIM10 + 0x10, 0x1, 0},
      {"half-word into the upper half of TIM2 ARR", APB1ENR, 0, TIM2 + 0x2E, 0x1234, 2, TIM2 + 0x2C, ~0u,
       0x12341234},
      {"byte to USART2 BRR", APB1ENR, 17, USART2 + 0x08, 0x6D, 1, USART2 + 0x08, ~0u, 0x6D6D},
      {"AHB: byte to GPIOA ODR keeps to its lane", AHB1ENR, 0, GPIOA + 0x15, 0xFF, 1, GPIOA + 0x14, ~0u, 0xFF00},
  };
  for (const Case& c : cases) {
    Chip chip;
    chip.set(c.enable, 1u << c.enable_bit);
    chip.set(APB2ENR, 1u << 17);
    chip.wr(TIM10 + 0x14, 1);  // UG: the update flag is set
    ASSERT_EQ(chip.rd(TIM10 + 0x10) & 1u, 1u);
    chip.wr(c.address, c.value, c.width);
    EXPECT_EQ(chip.rd(c.reg) & c.mask, c.expect) << c.name;
    EXPECT_FALSE(chip.stopped()) << c.name << ": " << chip.last_stop();
  }
}

}  // namespace
}  // namespace emu::test

namespace emu::test {
namespace {

constexpr std::uint32_t Alias(std::uint32_t address, unsigned bit) {
  return 0x42000000 + (address - 0x40000000) * 32 + bit * 4;
}

// The peripheral bit-band alias: one word per bit, a write changes that bit
// alone (read, modify, write of the word that holds it).
TEST(BusAccess, BitBandAliasReadsAndWritesOneBit) {
  struct Case {
    const char* name;
    std::uint32_t reg;     // the register, preset to `before`
    std::uint32_t before;
    std::uint32_t byte;    // address of the byte holding the bit
    unsigned bit;
    std::uint32_t value;   // written to the alias
    std::uint32_t after;
  };
  const Case cases[] = {
      {"set a bit of byte 0", GPIOA + 0x14, 0x0001, GPIOA + 0x14, 5, 1, 0x0021},
      {"clear a bit of byte 0", GPIOA + 0x14, 0x00FF, GPIOA + 0x14, 5, 0, 0x00DF},
      {"a bit of the third byte", TIM2 + 0x2C, 0x00000000, TIM2 + 0x2E, 3, 1, 0x00080000},
      {"only bit 0 of the value counts", GPIOA + 0x14, 0x0080, GPIOA + 0x14, 7, 0xFE, 0x0000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Chip chip;
    chip.set(AHB1ENR, 1);
    chip.set(APB1ENR, 1);
    chip.wr(c.reg, c.before);
    chip.wr(Alias(c.byte, c.bit), c.value);
    EXPECT_EQ(chip.rd(c.reg), c.after);
    EXPECT_EQ(chip.rd(Alias(c.byte, c.bit)), ((c.after >> (8 * (c.byte - c.reg) + c.bit)) & 1u));
    EXPECT_FALSE(chip.stopped()) << chip.last_stop();
  }
}

TEST(BusAccess, BitBandAliasKeepsTheRulesOfTheRegionBehind) {
  // A clock enable set through the alias opens the block.
  Chip chip;
  chip.wr(Alias(AHB1ENR, 0), 1);
  EXPECT_EQ(chip.rd(AHB1ENR) & 1u, 1u);
  chip.wr(Alias(GPIOA + 0x14, 2), 1);
  EXPECT_FALSE(chip.stopped()) << chip.last_stop();
  // A block whose clock is off, and an address no model covers, end the run
  // as a direct access does.
  Chip off;
  off.rd(Alias(GPIOB + 0x14, 0));
  EXPECT_TRUE(off.stopped());
  Chip nothing;
  nothing.wr(Alias(0x40003000, 0), 1);
  EXPECT_NE(nothing.last_stop().find("no model covers"), std::string::npos) << nothing.last_stop();
}

}  // namespace
}  // namespace emu::test
