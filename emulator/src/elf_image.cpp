/*
 * Turns a 32-bit little-endian ARM ELF executable into an ElfImage: entry point, loadable segments
 * and named symbols. load_elf reads the whole file into memory, checks its header, copies the
 * segments, then walks the section headers for build attributes and symbols. check_attributes
 * refuses code built for a core or FPU the chip lacks. What makes the image unusable is thrown as
 * ImageError with the path in front, while an unusable symbol is just skipped. The ElfImage
 * lookups work on the symbol map filled here.
 */
#include "emu/elf_image.h"

#include <elf.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <map>

namespace emu {

namespace {

// Copies the bytes out because an offset from the file need not be aligned for T. They are taken
// as they lie, so the host must be little-endian like the file.
template <typename T>
T read_at(const std::vector<std::uint8_t>& file, std::uint64_t offset, const std::string& path) {
  if (offset + sizeof(T) > file.size()) throw ImageError(path + ": truncated ELF file");
  T v;
  std::memcpy(&v, file.data() + offset, sizeof(T));
  return v;
}

// Decodes a ULEB128 number, seven bits per byte with the lowest first, and moves p past it: 0x81
// 0x01 gives 1 + (1 << 7) = 129. At the end of the data it gives 0 and p stays.
std::uint32_t uleb(const std::uint8_t*& p, const std::uint8_t* end) {
  std::uint32_t v = 0;
  for (int shift = 0; p < end && shift < 35; shift += 7) {
    const std::uint8_t b = *p++;
    v |= static_cast<std::uint32_t>(b & 0x7F) << shift;
    if (!(b & 0x80)) break;
  }
  return v;
}

// The build attributes the chip's core must satisfy: Tag_CPU_arch v7E-M
// (13) or an M-profile architecture it contains (v7 with
// Tag_CPU_arch_profile 'M', v6-M, v6S-M: a Cortex-M3 or M0 build runs as
// it is), and Tag_FP_arch none (0) or VFPv4-D16 (6) used for single
// precision only (Tag_ABI_HardFP_use 1): the Cortex-M4's FPv4-SP-D16.
void check_attributes(const std::vector<std::uint8_t>& section, const std::string& path) {
  const std::uint8_t* p = section.data();
  const std::uint8_t* const end = p + section.size();
  if (p == end || *p++ != 'A') throw ImageError(path + ": unreadable build attributes (.ARM.attributes)");
  std::map<std::uint32_t, std::uint32_t> tags;
  while (end - p >= 4) {
    std::uint32_t length;
    std::memcpy(&length, p, 4);
    // The length counts its own four bytes; a smaller one would make length - 4 wrap below. Tags
    // gathered so far are still judged.
    if (length < 4 || length > static_cast<std::size_t>(end - p)) break;
    const std::uint8_t* const vendor_end = p + length;
    const std::uint8_t* q = p + 4;
    const std::string vendor(reinterpret_cast<const char*>(q), strnlen(reinterpret_cast<const char*>(q), length - 4));
    q += vendor.size() + 1;
    while (vendor == "aeabi" && vendor_end - q >= 5) {
      const std::uint8_t kind = *q;
      std::uint32_t size;
      std::memcpy(&size, q + 1, 4);
      // The size covers the kind byte and itself, five bytes in all; a size of 0 would keep q in
      // place forever.
      if (size < 5 || size > static_cast<std::size_t>(vendor_end - q)) break;
      const std::uint8_t* const sub_end = q + size;
      const std::uint8_t* r = q + 5;
      while (kind == 1 && r < sub_end) {  // attributes of the whole file
        const std::uint32_t tag = uleb(r, sub_end);
        // Values carry no type of their own, so the tag number tells text from number; a wrong
        // choice would misread the tags that follow.
        const bool text = tag == 4 || tag == 5 || tag == 67 || (tag > 32 && (tag & 1));
        if (tag == 32) uleb(r, sub_end);
        if (text || tag == 32) {
          while (r < sub_end && *r) ++r;
          ++r;
        } else {
          tags[tag] = uleb(r, sub_end);
        }
      }
      q = sub_end;
    }
    p = vendor_end;
  }
  constexpr std::uint32_t kCpuArch = 6, kProfile = 7, kFpArch = 10, kHardFpUse = 27, kVfpv4D16 = 6;
  constexpr std::uint32_t kV7 = 10, kV6M = 11, kV6SM = 12, kV7EM = 13;
  const std::uint32_t arch = tags.count(kCpuArch) ? tags[kCpuArch] : 0;
  // A v7 build without a profile tag reads as 0 here and is refused.
  const bool m_profile = arch == kV7EM || arch == kV6M || arch == kV6SM || (arch == kV7 && tags[kProfile] == 'M');
  if (!tags.count(kCpuArch) || !m_profile) {
    throw ImageError(path + ": built for another core (Tag_CPU_arch " +
                     (tags.count(kCpuArch) ? std::to_string(tags[kCpuArch]) : std::string("missing")) +
                     "), the chip is a Cortex-M4 (ARMv7E-M; ARMv7-M and ARMv6-M builds run too)");
  }
  const std::uint32_t fp = tags.count(kFpArch) ? tags[kFpArch] : 0;
  // A missing FP tag counts as no FPU. Tag_FP_arch 6 passes with HardFP_use 1, but not with 0 or
  // no such tag.
  if (fp != 0 && !(fp == kVfpv4D16 && tags[kHardFpUse] == 1)) {
    throw ImageError(path + ": built for another FPU (Tag_FP_arch " + std::to_string(fp) + ", Tag_ABI_HardFP_use " +
                     std::to_string(tags[kHardFpUse]) + "), the chip has FPv4-SP-D16 (single precision only)");
  }
}

}  // namespace

std::optional<Symbol> ElfImage::symbol(const std::string& name) const {
  const auto it = symbols.find(name);
  if (it == symbols.end()) return std::nullopt;
  return it->second;
}

std::string ElfImage::function_at(std::uint32_t address) const {
  // Bit 0 marks Thumb code in function symbols, so it is dropped on both sides: a symbol at
  // 0x08000101 of size 8 covers 0x08000100 to 0x08000107. Symbols of size 0 never match.
  const std::uint32_t a = address & ~1u;
  for (const auto& [name, s] : symbols) {
    const std::uint32_t start = s.address & ~1u;
    if (s.function && a >= start && a < start + s.size) return name;
  }
  return {};
}

ElfImage load_elf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw ImageError(path + ": cannot open the file");
  const std::vector<std::uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (file.size() < EI_NIDENT || std::memcmp(file.data(), ELFMAG, SELFMAG) != 0) {
    throw ImageError(path + ": not an ELF file");
  }
  if (file[EI_CLASS] != ELFCLASS32 || file[EI_DATA] != ELFDATA2LSB) {
    throw ImageError(path + ": not a 32-bit little-endian ELF file");
  }
  const auto eh = read_at<Elf32_Ehdr>(file, 0, path);
  if (eh.e_machine != EM_ARM) throw ImageError(path + ": not an ARM executable");
  if (eh.e_type != ET_EXEC) throw ImageError(path + ": not an executable (ELF type " + std::to_string(eh.e_type) + ")");

  ElfImage image;
  image.entry = eh.e_entry;
  for (unsigned i = 0; i < eh.e_phnum; ++i) {
    const auto ph = read_at<Elf32_Phdr>(file, eh.e_phoff + std::uint64_t{i} * eh.e_phentsize, path);
    // Only bytes present in the file are kept; a zero-filled tail (p_memsz beyond p_filesz) is not
    // recorded.
    if (ph.p_type != PT_LOAD || ph.p_filesz == 0) continue;
    if (std::uint64_t{ph.p_offset} + ph.p_filesz > file.size()) throw ImageError(path + ": segment past the end of the file");
    // The physical address is where the bytes are loaded, which for initialised data can be flash
    // although it runs from RAM.
    image.segments.push_back({ph.p_paddr, std::vector<std::uint8_t>(file.begin() + ph.p_offset,
                                                                      file.begin() + ph.p_offset + ph.p_filesz)});
  }
  if (image.segments.empty()) throw ImageError(path + ": no loadable segment");

  bool attributes = false;
  for (unsigned i = 0; i < eh.e_shnum; ++i) {
    const auto sh = read_at<Elf32_Shdr>(file, eh.e_shoff + std::uint64_t{i} * eh.e_shentsize, path);
    if (sh.sh_type == SHT_ARM_ATTRIBUTES) {
      if (std::uint64_t{sh.sh_offset} + sh.sh_size > file.size()) throw ImageError(path + ": truncated ELF file");
      check_attributes(std::vector<std::uint8_t>(file.begin() + sh.sh_offset, file.begin() + sh.sh_offset + sh.sh_size),
                       path);
      attributes = true;
    }
    if (sh.sh_type != SHT_SYMTAB) continue;
    // A symbol table's sh_link is the section index of its string table.
    const auto strtab = read_at<Elf32_Shdr>(file, eh.e_shoff + std::uint64_t{sh.sh_link} * eh.e_shentsize, path);
    for (std::uint32_t off = 0; off + sizeof(Elf32_Sym) <= sh.sh_size; off += sizeof(Elf32_Sym)) {
      const auto sym = read_at<Elf32_Sym>(file, sh.sh_offset + off, path);
      const unsigned type = ELF32_ST_TYPE(sym.st_info);
      if (sym.st_name == 0 || (type != STT_OBJECT && type != STT_FUNC && type != STT_NOTYPE)) continue;
      const std::uint64_t name_at = std::uint64_t{strtab.sh_offset} + sym.st_name;
      if (name_at >= file.size()) continue;
      const char* name = reinterpret_cast<const char*>(file.data() + name_at);
      const std::size_t len = strnlen(name, file.size() - name_at);
      // A length reaching the end of the file means the name has no terminator.
      if (len == 0 || len == file.size() - name_at) continue;
      const std::string n(name, len);
      // An untyped symbol never replaces an entry of the same name, whereas a function or object
      // does, so the last typed one stands.
      if (type == STT_NOTYPE && image.symbols.count(n)) continue;
      image.symbols[n] = Symbol{sym.st_value, sym.st_size, type == STT_FUNC};
    }
  }
  if (!attributes) throw ImageError(path + ": no build attributes (.ARM.attributes) to tell the core it was built for");
  return image;
}

}  // namespace emu
