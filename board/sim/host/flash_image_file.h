// A file that keeps the flash's data area between runs of the virtual
// device: the area's bytes as they lie in flash, nothing else (2560 bytes
// for this firmware: the copy, then the primary, as they lie in the RWWEE
// section). A missing file is created as a new chip has the area, erased.
// A shorter file of whole rows is the top of the area, as an older firmware
// kept it (1280 bytes: the primary alone); the rows below read erased, and
// the file is rewritten whole as it is loaded.
//
// The file the path names is written in place: a symbolic link is followed,
// the file keeps its inode, its mode and its other names. A read-only image
// is refused before the run, never overwritten.
#pragma once

#include <filesystem>

#include "board/sim/peripherals/flash_memory.h"

namespace board::sim {

class FlashImageFile {
 public:
  // Loads the file into the flash, or creates it. Throws std::runtime_error
  // with a message for the user if it cannot be read, cannot be written or
  // has the wrong size.
  FlashImageFile(std::filesystem::path path, FlashMemory& flash);
  ~FlashImageFile();
  FlashImageFile(const FlashImageFile&) = delete;
  FlashImageFile& operator=(const FlashImageFile&) = delete;

  // Writes the flash's content over the file's in one write: a program
  // killed during it leaves the old image or the new, never a mix. Throws
  // std::runtime_error on failure.
  void save() const;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  FlashMemory& flash_;
  int fd_ = -1;  // open for the whole run, so that the check at the start holds
};

}  // namespace board::sim
