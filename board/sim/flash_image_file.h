// A file that keeps the flash's data area between runs of the virtual
// device: the area's bytes as they lie in flash, nothing else (2560 bytes
// for this firmware: the copy, then the primary up to the end of flash). A
// missing file is created as a new chip has the area, erased. A shorter
// file of whole rows is the top of the area, as an older firmware kept it
// (1280 bytes: the primary alone); the rows below read erased, and the file
// is rewritten whole as it is loaded.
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
