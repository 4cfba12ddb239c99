/*
 * Keeps one stored word for each entry of a constant register map, which gives its offset, reset
 * value and writable, w1c and w0c bits. Accesses through read and write find the word, handle the
 * byte lanes of narrow widths and pass through on_read and on_write; an offset the map lacks stops
 * the machine. value and set reach the same words without hooks or masks, and quietly give 0 or do
 * nothing for such an offset.
 */
#include <cstdio>

#include "emu/machine.h"
#include "emu/peripheral.h"

namespace emu {

RegisterBlock::RegisterBlock(Machine& machine, std::string name, std::uint32_t base, std::uint32_t size,
                             std::span<const Register> map)
    : Peripheral(machine, std::move(name), base, size), map_(map), values_(map.size()) {
  for (std::size_t i = 0; i < map_.size(); ++i) values_[i] = map_[i].reset;
  // Registers are looked up on every access: by word, not by search.
  by_word_.assign(size <= 0x10000 ? size / 4 : 0, -1);
  // Filled from the last entry down, so that of two entries with the same offset the first wins,
  // as in the search in find.
  for (std::size_t i = map_.size(); i-- > 0;) {
    const std::uint32_t w = map_[i].offset / 4;
    if (map_[i].offset % 4 == 0 && w < by_word_.size()) by_word_[w] = static_cast<std::int16_t>(i);
  }
}

const Register* RegisterBlock::find(std::uint32_t offset) const {
  if (offset % 4 == 0 && offset / 4 < by_word_.size()) {
    const int i = by_word_[offset / 4];
    return i < 0 ? nullptr : &map_[static_cast<std::size_t>(i)];
  }
  for (const Register& r : map_) {
    if (r.offset == offset) return &r;
  }
  return nullptr;
}

std::uint32_t RegisterBlock::value(std::uint32_t offset) const {
  const Register* r = find(offset & ~3u);
  return r ? values_[static_cast<std::size_t>(r - map_.data())] : 0;
}

void RegisterBlock::set(std::uint32_t offset, std::uint32_t v) {
  const Register* r = find(offset & ~3u);
  if (r) values_[static_cast<std::size_t>(r - map_.data())] = v;
}

namespace {
std::uint32_t lanes_of(std::uint32_t offset, unsigned width) {
  if (width >= 4) return 0xFFFFFFFFu;
  const std::uint32_t m = width == 2 ? 0xFFFFu : 0xFFu;
  return m << (8 * (offset & 3));
}
}  // namespace

std::uint32_t RegisterBlock::read(std::uint32_t offset, unsigned width) {
  const Register* r = find(offset & ~3u);
  if (!r) {
    machine().stop(name() + ": read of a register not modelled", base() + offset, 0);
    return 0;
  }
  const std::uint32_t v = on_read(*r, values_[static_cast<std::size_t>(r - map_.data())]);
  return width >= 4 ? v : (v & lanes_of(offset, width)) >> (8 * (offset & 3));
}

void RegisterBlock::write(std::uint32_t offset, std::uint32_t value, unsigned width) {
  const Register* r = find(offset & ~3u);
  if (!r) {
    machine().stop(name() + ": write to a register not modelled", base() + offset, value);
    return;
  }
  const std::uint32_t lanes = lanes_of(offset, width);
  const std::uint32_t written = width >= 4 ? value : (value << (8 * (offset & 3))) & lanes;
  std::uint32_t& stored = values_[static_cast<std::size_t>(r - map_.data())];
  const std::uint32_t before = stored;
  // A byte write of 0x80 at offset 1 has lanes 0xFF00 and written 0x8000: only bits 8 to 15 can
  // change.
  std::uint32_t after = (before & ~(r->writable & lanes)) | (written & r->writable & lanes);
  after &= ~(written & r->w1c & lanes);
  // ~written has ones outside the lanes, so without the lanes mask a narrow write would clear w0c
  // bits in bytes it does not carry.
  after &= ~(~written & r->w0c & lanes);
  // Stored before the hook, so value() called from on_write sees the new word.
  stored = after;
  on_write(*r, before, after, written, lanes);
}

void RegisterBlock::reset() {
  for (std::size_t i = 0; i < map_.size(); ++i) values_[i] = map_[i].reset;
  on_reset();
}

}  // namespace emu
