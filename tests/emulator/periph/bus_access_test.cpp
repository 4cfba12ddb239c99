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
