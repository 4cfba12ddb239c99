#include "emu/periph/block.h"

#include "emu/periph/rcc.h"

namespace emu::periph {

bool Block::clocked(std::uint32_t offset, std::uint32_t value, bool write) {
  if (rcc_ == nullptr || gate_.offset == 0 || rcc_->enabled(gate_)) return true;
  refuse(std::string(write ? "write" : "read") + " while the block's clock is off in RCC", offset, value);
  return false;
}

std::uint32_t Block::read(std::uint32_t offset, unsigned width) {
  if (!clocked(offset, 0, false)) return 0;
  return RegisterBlock::read(offset, width);
}

void Block::write(std::uint32_t offset, std::uint32_t value, unsigned width) {
  if (!clocked(offset, value, true)) return;
  if (width < 4 && base() < kAhb1Base) {
    // The AHB/APB bridge ignores the access size: a byte or half-word write
    // reaches an APB register as a word with the data copied to every lane.
    const std::uint32_t word = width == 1 ? (value & 0xFFu) * 0x01010101u : (value & 0xFFFFu) * 0x00010001u;
    RegisterBlock::write(offset & ~3u, word, 4);
    return;
  }
  RegisterBlock::write(offset, value, width);
}

void Block::refuse(const std::string& what, std::uint32_t offset, std::uint32_t value) {
  const Register* r = find(offset & ~3u);
  std::string where = name();
  if (r != nullptr) where += std::string("_") + r->name;
  machine().stop(where + ": " + what, base() + offset, value);
}

}  // namespace emu::periph
