#include "board/sim/host/flash_image_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace board::sim {

namespace {

[[noreturn]] void fail(const std::string& what) { throw std::runtime_error(what); }

std::string reason() { return std::strerror(errno); }

}  // namespace

FlashImageFile::FlashImageFile(std::filesystem::path path, FlashMemory& flash)
    : path_(std::move(path)), flash_(flash) {
  const std::string name = path_.string();
  struct stat st{};
  if (::stat(name.c_str(), &st) != 0) {
    if (errno != ENOENT) fail("cannot read the flash image " + name + ": " + reason());
    // A new image, through a dangling link too: open() creates the target
    // (O_EXCL would refuse the link).
    fd_ = ::open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd_ < 0) fail("cannot create the flash image " + name + ": " + reason());
    try {
      save();
    } catch (...) {
      ::close(fd_);
      throw;
    }
    return;
  }
  if (!S_ISREG(st.st_mode)) fail("flash image " + name + " is not a regular file");
  // Checked on the mode bits as well as by open(): a privileged user may
  // open a read-only file for writing, yet its owner meant it to stay.
  if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
    fail("flash image " + name + " is read-only; make it writable (chmod u+w) or name another file");
  fd_ = ::open(name.c_str(), O_RDWR | O_CLOEXEC);
  if (fd_ < 0) fail("cannot open the flash image " + name + " for writing: " + reason());

  std::vector<std::uint8_t> bytes(flash_.size() + 1);  // one more: a longer file shows
  const ssize_t n = ::pread(fd_, bytes.data(), bytes.size(), 0);
  if (n < 0) {
    const std::string why = reason();
    ::close(fd_);
    fail("cannot read the flash image " + name + ": " + why);
  }
  const auto size = static_cast<std::size_t>(st.st_size);
  if (!flash_.fits(size)) {
    ::close(fd_);
    fail("flash image " + name + " holds " + std::to_string(size) + " bytes; the data area has " +
         std::to_string(flash_.size()) + " (or fewer whole rows of 256 bytes, taken as its top)");
  }
  bytes.resize(static_cast<std::size_t>(n));
  flash_.load(bytes);
  // A file of an older, smaller area takes the whole area's size at once.
  if (bytes.size() != flash_.size()) save();
}

FlashImageFile::~FlashImageFile() {
  if (fd_ >= 0) ::close(fd_);
}

void FlashImageFile::save() const {
  // One pwrite of the whole area at offset 0. The area (2560 bytes) lies in
  // one page of the host's page cache, and the kernel copies a page whole
  // before it acts on a fatal signal, so a kill cannot tear the image. The
  // file is never truncated (it only grows, from an older area's size), so
  // it always holds a whole area.
  const auto content = flash_.content();
  ssize_t n;
  do {
    n = ::pwrite(fd_, content.data(), content.size(), 0);
  } while (n < 0 && errno == EINTR);
  if (n != static_cast<ssize_t>(content.size()))
    fail("cannot write the flash image " + path_.string() + ": " + (n < 0 ? reason() : "short write"));
}

}  // namespace board::sim
