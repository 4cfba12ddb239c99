// The whole chip on a fake machine, addressed as the program sees it.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "emu/periph/install.h"
#include "fake_machine.h"

namespace emu::test {

// Bus addresses used by the tests.
inline constexpr std::uint32_t RCC = 0x40023800, FLASH = 0x40023C00, PWR = 0x40007000, GPIOA = 0x40020000,
                               GPIOB = 0x40020400, SYSCFG = 0x40013800, EXTI = 0x40013C00, TIM2 = 0x40000000,
                               TIM3 = 0x40000400, TIM10 = 0x40014400, I2C1 = 0x40005400, I2C2 = 0x40005800,
                               USART2 = 0x40004400, SDIO = 0x40012C00, OTG_FS = 0x50000000, DMA2 = 0x40026400,
                               DAC = 0x40007400, ADC1 = 0x40012000;
inline constexpr std::uint32_t AHB1ENR = RCC + 0x30, AHB2ENR = RCC + 0x34, APB1ENR = RCC + 0x40,
                               APB2ENR = RCC + 0x44;

struct Chip {
  explicit Chip(periph::Options options = {}) { chip = periph::install(m, blocks, options); }

  std::uint32_t rd(std::uint32_t address, unsigned width = 4);
  void wr(std::uint32_t address, std::uint32_t value, unsigned width = 4);
  void set(std::uint32_t address, std::uint32_t bits) { wr(address, rd(address) | bits); }
  void clear(std::uint32_t address, std::uint32_t bits) { wr(address, rd(address) & ~bits); }
  // Sets a field the way the set-up code does: read, modify, write.
  void put(std::uint32_t address, unsigned pos, unsigned width, std::uint32_t v);
  // The clock tree of the board: 8 MHz crystal, PLL to 168 MHz, APB1 /4,
  // APB2 /2, five wait states; returns once the switch is done.
  void board_clocks();
  bool stopped() const { return !m.stops.empty(); }
  std::string last_stop() const { return m.stops.empty() ? std::string() : m.stops.back().what; }

  FakeMachine m;
  std::vector<std::unique_ptr<Peripheral>> blocks;
  periph::Chip chip;
};

class ChipTest : public ::testing::Test, public Chip {
 protected:
  explicit ChipTest(periph::Options options = {}) : Chip(options) {}
};

}  // namespace emu::test
