// An ARM ELF executable as the emulator loads it: the bytes of each loaded
// segment at its load address, the entry, and the symbol table.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace emu {

// Why a file cannot be run; the command line turns it into exit status 2.
class ImageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Symbol {
  std::uint32_t address = 0;
  std::uint32_t size = 0;
  bool function = false;
};

struct ElfImage {
  struct Segment {
    std::uint32_t address;  // load (physical) address
    std::vector<std::uint8_t> bytes;
  };
  std::vector<Segment> segments;
  std::uint32_t entry = 0;
  std::map<std::string, Symbol> symbols;

  std::optional<Symbol> symbol(const std::string& name) const;
  // The function that holds an address, if any ("" otherwise).
  std::string function_at(std::uint32_t address) const;
};

// Reads a 32-bit little-endian ARM executable; throws ImageError.
ElfImage load_elf(const std::string& path);

}  // namespace emu
