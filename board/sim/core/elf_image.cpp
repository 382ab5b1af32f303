/*
 * Turns the bytes of a 32-bit ARM ELF file into segments to program and symbols that can be looked
 * up by name or by address. Reading goes through parse, which checks the header, then walks the
 * program headers for segments and the section headers for symbols. Every number it takes from the
 * file passes a bounds check first, and any failure throws, so no caller receives a half-built
 * image. The name index is filled last because it holds positions in the finished symbol list;
 * lookup by name halves that index, while lookup by address scans the list in file order.
 */
#include "board/sim/core/elf_image.h"

#include <cxxabi.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace board::sim::cpu {

namespace {

// ELF32 field offsets (System V ABI, ELF header and program/section headers).
constexpr std::uint16_t kMachineArm = 40;
constexpr std::uint32_t kLoadSegment = 1;  // PT_LOAD
constexpr std::uint32_t kSymbolTable = 2;  // SHT_SYMTAB
constexpr unsigned kFunctionType = 2;      // STT_FUNC

// Holds a view of the name and a reference to the bytes, so both must outlive it. The numbers are
// copied as they lie, which gives the right value on a little-endian host.
class Reader {
 public:
  Reader(std::string_view name, const std::vector<std::uint8_t>& file) : name_(name), file_(file) {}
  std::uint32_t u32(std::size_t at) const {
    need(at, 4);
    std::uint32_t v;
    std::memcpy(&v, file_.data() + at, 4);
    return v;
  }
  std::uint16_t u16(std::size_t at) const {
    need(at, 2);
    std::uint16_t v;
    std::memcpy(&v, file_.data() + at, 2);
    return v;
  }
  std::uint8_t u8(std::size_t at) const {
    need(at, 1);
    return file_[at];
  }
  void need(std::size_t at, std::size_t bytes) const {
    // Subtracting instead of adding keeps a huge offset or length from wrapping round: in a
    // 100-byte file, 4 bytes at 98 fail because only 2 remain.
    if (at > file_.size() || bytes > file_.size() - at) fail("truncated");
  }
  [[noreturn]] void fail(const std::string& what) const {
    throw std::runtime_error(std::string(name_) + ": not a usable Cortex-M image: " + what);
  }
  // Makes no check of its own, so the range must have passed need() first.
  const std::uint8_t* at(std::size_t offset) const { return file_.data() + offset; }

 private:
  std::string_view name_;
  const std::vector<std::uint8_t>& file_;
};

}  // namespace

ElfImage ElfImage::read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error(path + ": cannot open the image");
  const std::vector<std::uint8_t> file{std::istreambuf_iterator<char>(in), {}};
  return parse(path, file);
}

ElfImage ElfImage::parse(std::string_view name, const std::vector<std::uint8_t>& file) {
  const Reader r(name, file);
  r.need(0, 52);
  if (std::memcmp(r.at(0), "\x7f" "ELF", 4) != 0) r.fail("no ELF header");
  if (r.u8(4) != 1 || r.u8(5) != 1) r.fail("not a 32-bit little-endian ELF file");
  if (r.u16(18) != kMachineArm) r.fail("not an ARM image");

  ElfImage image;
  const std::uint32_t phoff = r.u32(28);
  const std::uint16_t phentsize = r.u16(42);
  const std::uint16_t phnum = r.u16(44);
  for (unsigned i = 0; i < phnum; ++i) {
    const std::size_t p = phoff + std::size_t{i} * phentsize;
    if (r.u32(p) != kLoadSegment) continue;
    const std::uint32_t offset = r.u32(p + 4);
    const std::uint32_t vaddr = r.u32(p + 8);
    const std::uint32_t paddr = r.u32(p + 12);
    const std::uint32_t filesz = r.u32(p + 16);
    if (filesz == 0) continue;  // bss: nothing to program
    r.need(offset, filesz);
    image.segments_.push_back({paddr, std::vector<std::uint8_t>(r.at(offset), r.at(offset) + filesz), vaddr});
  }
  if (image.segments_.empty()) r.fail("no loadable segment");

  const std::uint32_t shoff = r.u32(32);
  const std::uint16_t shentsize = r.u16(46);
  const std::uint16_t shnum = r.u16(48);
  for (unsigned i = 0; i < shnum; ++i) {
    const std::size_t s = shoff + std::size_t{i} * shentsize;
    if (r.u32(s + 4) != kSymbolTable) continue;
    const std::uint32_t symoff = r.u32(s + 16);
    const std::uint32_t symsize = r.u32(s + 20);
    // The symbol table's header gives its string table as a section index, turned here into that
    // header's file offset: index 5 with 40-byte headers lies 200 bytes past shoff.
    const std::uint32_t strtab = shoff + r.u32(s + 24) * std::uint32_t{shentsize};
    const std::uint32_t stroff = r.u32(strtab + 16);
    const std::uint32_t strsize = r.u32(strtab + 20);
    r.need(stroff, strsize);
    // Each symbol takes 16 bytes and a partial one at the end is ignored: a size of 40 yields two.
    for (std::uint32_t e = 0; e + 16 <= symsize; e += 16) {
      const std::uint32_t name_at = r.u32(symoff + e);
      const std::uint16_t section = r.u16(symoff + e + 14);
      if (name_at == 0 || name_at >= strsize || section == 0) continue;  // unnamed or undefined
      const char* n = reinterpret_cast<const char*>(r.at(stroff + name_at));
      // The length stops at the end of the string table, so a last name without a terminator
      // cannot run past it.
      const std::size_t len = strnlen(n, strsize - name_at);
      // The low four bits of this byte are the type and the high four the binding: 0x12 is a
      // global function.
      const bool function = (r.u8(symoff + e + 12) & 0xF) == kFunctionType;
      image.symbols_.push_back({std::string(n, len), r.u32(symoff + e + 4), r.u32(symoff + e + 8), function});
    }
  }
  image.by_name_.resize(image.symbols_.size());
  for (std::uint32_t i = 0; i < image.by_name_.size(); ++i) image.by_name_[i] = i;
  // Stability keeps symbols of the same name in file order, so the lower bound in symbol() lands
  // on the first of them.
  std::stable_sort(image.by_name_.begin(), image.by_name_.end(),
                   [&image](std::uint32_t a, std::uint32_t b) { return image.symbols_[a].name < image.symbols_[b].name; });
  return image;
}

std::optional<ImageSymbol> ElfImage::symbol(std::string_view name) const {
  const auto at = std::lower_bound(by_name_.begin(), by_name_.end(), name,
                                   [this](std::uint32_t i, std::string_view n) { return symbols_[i].name < n; });
  if (at == by_name_.end() || symbols_[*at].name != name) return std::nullopt;
  return symbols_[*at];
}

std::string ElfImage::function_at(std::uint32_t address) const {
  for (const auto& s : symbols_) {
    const std::uint32_t start = s.address & ~1u;  // Thumb functions have bit 0 set
    // A symbol at 0x101 of size 8 covers 0x100 to 0x107. One of size 0 covers nothing, so it never
    // names an address.
    if (!s.function || address < start || address - start >= s.size) continue;
    // C++ names as the source writes them.
    int status = 0;
    // A plain C name does not demangle and is returned as it stands. The buffer comes from malloc,
    // hence the free, which accepts null.
    char* plain = abi::__cxa_demangle(s.name.c_str(), nullptr, nullptr, &status);
    std::string name = status == 0 && plain != nullptr ? plain : s.name;
    std::free(plain);
    return name;
  }
  return "";
}

}  // namespace board::sim::cpu
