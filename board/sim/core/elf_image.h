// A linked Cortex-M image as the chip's programmer sees it: the bytes of
// every loadable segment at its load address (flash), and the symbols, so
// that a fault can name the function it stopped in and the runner can find
// the firmware's entry points.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace board::sim::cpu {

struct ImageSegment {
  std::uint32_t address;  // load address (where the programmer writes it)
  std::vector<std::uint8_t> bytes;
  // Where it runs: the load address but for initialised data, which the
  // start-up copies from flash to SRAM.
  std::uint32_t run_address = 0;
};

struct ImageSymbol {
  std::string name;
  std::uint32_t address;
  std::uint32_t size;
  bool function;
};

class ElfImage {
 public:
  // Reads a 32-bit little-endian ARM ELF file; throws std::runtime_error
  // naming the file and what is wrong with it.
  static ElfImage read(const std::string& path);
  // The same from bytes in memory; `name` stands for the file in errors.
  static ElfImage parse(std::string_view name, const std::vector<std::uint8_t>& file);

  const std::vector<ImageSegment>& segments() const { return segments_; }
  std::optional<ImageSymbol> symbol(std::string_view name) const;
  const std::vector<ImageSymbol>& symbols() const { return symbols_; }
  // The function whose code holds `address`, or "" if none does.
  std::string function_at(std::uint32_t address) const;

 private:
  std::vector<ImageSegment> segments_;
  std::vector<ImageSymbol> symbols_;
  // Positions in symbols_ by name, a name's first symbol first: a runner
  // looks the firmware's variables up by name many times a virtual second.
  std::vector<std::uint32_t> by_name_;
};

}  // namespace board::sim::cpu
