// A file that keeps the flash's data area between runs of the virtual
// device: the area's bytes as they lie in flash, nothing else (1280 bytes
// for this firmware). A missing file is created as a freshly programmed
// device has it, all zero.
#pragma once

#include <filesystem>

#include "board/sim/flash_memory.h"

namespace board::sim {

class FlashImageFile {
 public:
  // Loads the file into the flash, or creates it. Throws std::runtime_error
  // with a message for the user if it cannot be read or has the wrong size.
  FlashImageFile(std::filesystem::path path, FlashMemory& flash);

  // Writes the flash's content; a partly written file never replaces the
  // last good one. Throws std::runtime_error on failure.
  void save() const;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  FlashMemory& flash_;
};

}  // namespace board::sim
