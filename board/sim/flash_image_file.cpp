/*
 * Mirrors the flash's data area in a file: construction loads the file into the flash, or writes
 * the flash out if there is none, and save() writes it back later. The flash is held by reference
 * and must outlive this object.
 */
#include "board/sim/flash_image_file.h"

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace board::sim {

FlashImageFile::FlashImageFile(std::filesystem::path path, FlashMemory& flash)
    : path_(std::move(path)), flash_(flash) {
  std::error_code ec;
  if (!std::filesystem::exists(path_, ec)) {
    save();
    return;
  }
  std::ifstream in(path_, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read the flash image " + path_.string());
  const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Checked before load(), so a file of the wrong size throws without reaching the flash.
  if (!flash_.fits(bytes.size()))
    throw std::runtime_error("flash image " + path_.string() + " holds " + std::to_string(bytes.size()) +
                             " bytes; the data area has " + std::to_string(flash_.size()) +
                             " (or fewer whole rows of 256 bytes, taken as its top)");
  flash_.load(bytes);
  // A file of an older, smaller area takes the whole area's size at once.
  if (bytes.size() != flash_.size()) save();
}

void FlashImageFile::save() const {
  // The temporary lies beside the target, so the rename stays in one directory: area.bin is first
  // written as area.bin.tmp.
  std::filesystem::path temporary = path_;
  temporary += ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    const auto content = flash_.content();
    out.write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
    // Closing flushes the buffer, so the check below also catches a late write error, which the
    // destructor would hide.
    out.close();
    if (!out) throw std::runtime_error("cannot write the flash image " + temporary.string());
  }
  std::error_code ec;
  std::filesystem::rename(temporary, path_, ec);
  if (ec) throw std::runtime_error("cannot write the flash image " + path_.string() + ": " + ec.message());
}

}  // namespace board::sim
