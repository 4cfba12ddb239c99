#include "emu/elf_image.h"

#include <elf.h>

#include <cstring>
#include <fstream>
#include <iterator>

namespace emu {

namespace {

template <typename T>
T read_at(const std::vector<std::uint8_t>& file, std::uint64_t offset, const std::string& path) {
  if (offset + sizeof(T) > file.size()) throw ImageError(path + ": truncated ELF file");
  T v;
  std::memcpy(&v, file.data() + offset, sizeof(T));
  return v;
}

}  // namespace

std::optional<Symbol> ElfImage::symbol(const std::string& name) const {
  const auto it = symbols.find(name);
  if (it == symbols.end()) return std::nullopt;
  return it->second;
}

std::string ElfImage::function_at(std::uint32_t address) const {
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
    if (ph.p_type != PT_LOAD || ph.p_filesz == 0) continue;
    if (std::uint64_t{ph.p_offset} + ph.p_filesz > file.size()) throw ImageError(path + ": segment past the end of the file");
    image.segments.push_back({ph.p_paddr, std::vector<std::uint8_t>(file.begin() + ph.p_offset,
                                                                      file.begin() + ph.p_offset + ph.p_filesz)});
  }
  if (image.segments.empty()) throw ImageError(path + ": no loadable segment");

  for (unsigned i = 0; i < eh.e_shnum; ++i) {
    const auto sh = read_at<Elf32_Shdr>(file, eh.e_shoff + std::uint64_t{i} * eh.e_shentsize, path);
    if (sh.sh_type != SHT_SYMTAB) continue;
    const auto strtab = read_at<Elf32_Shdr>(file, eh.e_shoff + std::uint64_t{sh.sh_link} * eh.e_shentsize, path);
    for (std::uint32_t off = 0; off + sizeof(Elf32_Sym) <= sh.sh_size; off += sizeof(Elf32_Sym)) {
      const auto sym = read_at<Elf32_Sym>(file, sh.sh_offset + off, path);
      const unsigned type = ELF32_ST_TYPE(sym.st_info);
      if (sym.st_name == 0 || (type != STT_OBJECT && type != STT_FUNC && type != STT_NOTYPE)) continue;
      const std::uint64_t name_at = std::uint64_t{strtab.sh_offset} + sym.st_name;
      if (name_at >= file.size()) continue;
      const char* name = reinterpret_cast<const char*>(file.data() + name_at);
      const std::size_t len = strnlen(name, file.size() - name_at);
      if (len == 0 || len == file.size() - name_at) continue;
      const std::string n(name, len);
      if (type == STT_NOTYPE && image.symbols.count(n)) continue;
      image.symbols[n] = Symbol{sym.st_value, sym.st_size, type == STT_FUNC};
    }
  }
  return image;
}

}  // namespace emu
