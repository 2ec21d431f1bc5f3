// Reads just enough of an ELF image to refuse foreign files early and to learn
// its soname. Every offset comes from the file, so each one is checked against
// the image size before it is used, without overflow.

#include "platform/desktop/code_loader_elf.hpp"

#include <elf.h>
#include <link.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "platform/code_loader.hpp"

namespace zarnovel::platform::elf {
namespace {

#if defined(__x86_64__)
constexpr int kMachine = EM_X86_64;
#elif defined(__aarch64__)
constexpr int kMachine = EM_AARCH64;
#elif defined(__i386__)
constexpr int kMachine = EM_386;
#elif defined(__arm__)
constexpr int kMachine = EM_ARM;
#elif defined(__riscv)
constexpr int kMachine = EM_RISCV;
#else
constexpr int kMachine = -1;  // unknown here: leave the check to the dynamic linker
#endif

#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr unsigned char kData = ELFDATA2LSB;
#else
constexpr unsigned char kData = ELFDATA2MSB;
#endif

constexpr unsigned char kClass = sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32;

// Ends every refusal in this file with a CodeLoadError, which LoadMetadata() turns into BadImage
// and LoadModule() lets through to its caller.
[[noreturn]] void Bad(const std::string& why) {
  throw CodeLoadError("not a loadable module: " + why);
}

// Compares by subtraction because offset + size could wrap around for values near the 64-bit
// limit. The first test keeps the subtraction from going below zero: in 100 bytes, offset 90
// leaves 10, so size 20 is refused.
bool Fits(std::string_view bytes, std::uint64_t offset, std::uint64_t size) {
  return offset <= bytes.size() && size <= bytes.size() - offset;
}

// Copies the value out instead of casting the pointer, since neither the image nor an offset in it
// need be aligned for T.
template <class T>
T At(std::string_view bytes, std::uint64_t offset) {
  if (!Fits(bytes, offset, sizeof(T))) Bad("truncated");
  T value;
  std::memcpy(&value, bytes.data() + offset, sizeof(T));
  return value;
}

}  // namespace

ImageInfo Inspect(std::string_view bytes) {
  if (bytes.size() < EI_NIDENT || std::memcmp(bytes.data(), ELFMAG, SELFMAG) != 0)
    Bad("no ELF header");
  if (static_cast<unsigned char>(bytes[EI_CLASS]) != kClass) Bad("wrong ELF class");
  if (static_cast<unsigned char>(bytes[EI_DATA]) != kData) Bad("wrong byte order");
  const auto header = At<ElfW(Ehdr)>(bytes, 0);
  if (header.e_type != ET_DYN) Bad("not a shared object");
  if (kMachine >= 0 && header.e_machine != kMachine) Bad("built for another machine");
  // The loops below step through the table by sizeof(ElfW(Phdr)), so any other entry size would
  // make them read the wrong fields.
  if (header.e_phentsize != sizeof(ElfW(Phdr))) Bad("unexpected program header size");
  const std::uint64_t tableSize = std::uint64_t{header.e_phnum} * sizeof(ElfW(Phdr));
  if (!Fits(bytes, header.e_phoff, tableSize)) Bad("program headers outside the file");

  std::optional<ElfW(Phdr)> dynamic;
  // Turns an address in the loaded image into a file offset. With p_vaddr 0x2000, p_offset 0x1000
  // and p_filesz 0x500, address 0x2100 becomes 0x1100. It tests p_filesz, not p_memsz, because the
  // zero-filled rest of a segment has no bytes in the file.
  auto toOffset = [&](std::uint64_t address) -> std::optional<std::uint64_t> {
    for (unsigned i = 0; i < header.e_phnum; ++i) {
      const auto ph = At<ElfW(Phdr)>(bytes, header.e_phoff + i * sizeof(ElfW(Phdr)));
      if (ph.p_type == PT_LOAD && address >= ph.p_vaddr && address - ph.p_vaddr < ph.p_filesz)
        return address - ph.p_vaddr + ph.p_offset;
    }
    return std::nullopt;
  };
  for (unsigned i = 0; i < header.e_phnum; ++i) {
    const auto ph = At<ElfW(Phdr)>(bytes, header.e_phoff + i * sizeof(ElfW(Phdr)));
    if (ph.p_type == PT_DYNAMIC) dynamic = ph;
  }
  if (!dynamic) Bad("no dynamic section");
  if (!Fits(bytes, dynamic->p_offset, dynamic->p_filesz)) Bad("dynamic section outside the file");

  std::optional<std::uint64_t> strtab;
  std::uint64_t strsz = 0;
  std::optional<std::uint64_t> soname;
  // Entries may come in any order, so the values are collected first and resolved after the loop.
  // An incomplete entry at the end is not read.
  for (std::uint64_t at = 0; at + sizeof(ElfW(Dyn)) <= dynamic->p_filesz; at += sizeof(ElfW(Dyn))) {
    const auto d = At<ElfW(Dyn)>(bytes, dynamic->p_offset + at);
    if (d.d_tag == DT_NULL) break;
    if (d.d_tag == DT_STRTAB) strtab = d.d_un.d_ptr;
    if (d.d_tag == DT_STRSZ) strsz = d.d_un.d_val;
    if (d.d_tag == DT_SONAME) soname = d.d_un.d_val;
  }

  ImageInfo info;
  // A soname is optional; without one the image is still accepted.
  if (!soname) return info;
  if (!strtab) Bad("soname without a string table");
  const auto tableAt = toOffset(*strtab);
  // DT_STRTAB holds an address and needs toOffset(), while DT_SONAME is already an offset into
  // that table. Without a DT_STRSZ entry strsz stays 0, and every soname offset is then refused.
  if (!tableAt || !Fits(bytes, *tableAt, strsz) || *soname >= strsz)
    Bad("string table outside the file");
  const std::string_view table = bytes.substr(*tableAt, strsz);
  // The search stays within the table, so a name whose terminator lies beyond it is refused.
  const auto end = table.find('\0', *soname);
  if (end == std::string_view::npos) Bad("unterminated soname");
  info.soname = std::string(table.substr(*soname, end - *soname));
  return info;
}

}  // namespace zarnovel::platform::elf
