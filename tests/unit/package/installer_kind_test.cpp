// The installer-kind marker lives in a 16-byte section of its own in the linked program.
#include "package/installer_kind.hpp"

#include <elf.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace launcher::package {
namespace {

// Size of the named section in this program's own ELF file.
std::optional<std::uint64_t> own_section_size(const std::string& name) {
  // Reads the whole running executable through the procfs link, so the sections checked are those
  // of the test binary as it was linked.
  std::ifstream in("/proc/self/exe", std::ios::binary);
  const std::vector<char> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // An input shorter than an ELF header gives nullopt, and so does an empty read when the file
  // cannot be opened, so the header cast below never reads past the buffer.
  if (file.size() < sizeof(Elf64_Ehdr)) return std::nullopt;
  const auto* header = reinterpret_cast<const Elf64_Ehdr*>(file.data());
  // Checks, in order, the magic bytes, the 64-bit class, a section header entry size equal to
  // Elf64_Shdr, a section header table that ends inside the file, and a name-table index inside
  // that table; any failure gives nullopt.
  if (std::string_view(reinterpret_cast<const char*>(header->e_ident), 4) != ELFMAG ||
      header->e_ident[EI_CLASS] != ELFCLASS64 || header->e_shentsize != sizeof(Elf64_Shdr) ||
      header->e_shoff + std::uint64_t{header->e_shnum} * sizeof(Elf64_Shdr) > file.size() ||
      header->e_shstrndx >= header->e_shnum) {
    return std::nullopt;
  }
  const auto* sections = reinterpret_cast<const Elf64_Shdr*>(file.data() + header->e_shoff);
  // Section names are offsets into the section that e_shstrndx points to, so that section's file
  // offset is the base of every name.
  const Elf64_Shdr& names = sections[header->e_shstrndx];
  for (unsigned i = 0; i < header->e_shnum; ++i) {
    // A name offset that lands at or past the end of the file is skipped, so the comparison below
    // starts inside the buffer.
    if (names.sh_offset + sections[i].sh_name >= file.size()) continue;
    // Compares the NUL-terminated name stored in the file with the wanted name; the first match
    // returns that section's size.
    if (name == file.data() + names.sh_offset + sections[i].sh_name) return sections[i].sh_size;
  }
  return std::nullopt;
}

TEST(InstallerKind, MarkerSectionHoldsPointerAndLength) {
  const auto size = own_section_size(".launcher_installer");
  ASSERT_TRUE(size.has_value()) << "no .launcher_installer section";
  // 16 bytes is 8 for a pointer plus 8 for a length on the 64-bit target that the header check
  // requires.
  EXPECT_EQ(*size, 16u);
}

TEST(InstallerKind, MarkerNamesAnNsisPackage) {
  // Checks both the raw marker and the package kind derived from it, so a change to either one
  // must keep the two in step.
  EXPECT_EQ(installer_kind_marker(), "NSS");
  EXPECT_EQ(installer_kind(), "nsis");
}

}  // namespace
}  // namespace launcher::package
