#include "tools/sim/serial_endpoint.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace korvalt::sim {

namespace {

class StdioEndpoint final : public SerialEndpoint {
 public:
  void write(const std::vector<std::uint8_t>& bytes) override {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::write(STDOUT_FILENO, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;  // the reader went away: nothing more to deliver
      done += static_cast<std::size_t>(n);
    }
    counts_.to_client += done;
    counts_.dropped += bytes.size() - done;
  }
  bool input_ended() const override { return !open_; }
  void wait_until(std::chrono::steady_clock::time_point due) override {
    if (open_) {
      wait_for_input(STDIN_FILENO, due);
    } else {
      std::this_thread::sleep_until(due);
    }
  }
  std::vector<std::uint8_t> read_available() override {
    std::vector<std::uint8_t> out;
    while (open_) {
      pollfd p{STDIN_FILENO, POLLIN, 0};
      if (::poll(&p, 1, 0) <= 0 || (p.revents & (POLLIN | POLLHUP)) == 0) break;
      std::uint8_t buf[512];
      const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        open_ = false;  // end of input: the PC side stays silent from now on
        break;
      }
      out.insert(out.end(), buf, buf + n);
    }
    counts_.from_client += out.size();
    return out;
  }

 private:
  bool open_ = true;
};

// Points `link` at `target`. A link left by an earlier run is replaced (a
// run that was killed cannot remove its own); any other file is kept and
// refused, since it may be the user's. The new link is made beside the old
// one and renamed over it, so a client never finds the path missing.
void make_link(const std::string& link, const std::string& target) {
  struct stat st{};
  if (::lstat(link.c_str(), &st) == 0 && !S_ISLNK(st.st_mode))
    throw std::runtime_error("--pty-link " + link + ": the path exists and is not a link; name another or remove it");
  const std::string fresh = link + ".new";
  ::unlink(fresh.c_str());
  if (::symlink(target.c_str(), fresh.c_str()) != 0 || ::rename(fresh.c_str(), link.c_str()) != 0) {
    const std::string why = std::strerror(errno);
    ::unlink(fresh.c_str());
    throw std::runtime_error("--pty-link " + link + ": cannot make the link (" + why + ")");
  }
}

}  // namespace

void wait_for_input(int fd, std::chrono::steady_clock::time_point due) {
  const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(due - std::chrono::steady_clock::now());
  if (left.count() > 0) {
    pollfd p{fd, POLLIN, 0};
    const timespec timeout{static_cast<time_t>(left.count() / 1'000'000'000), static_cast<long>(left.count() % 1'000'000'000)};
    const int n = ::ppoll(&p, 1, &timeout, nullptr);
    if (n > 0 && (p.revents & POLLIN) != 0 && (p.revents & POLLHUP) == 0) return;
  }
  std::this_thread::sleep_until(due);
}

std::unique_ptr<SerialEndpoint> open_stdio_endpoint() { return std::make_unique<StdioEndpoint>(); }

PtyEndpoint::PtyEndpoint(std::string link) {
  master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0)
    throw std::runtime_error(std::string("cannot open a pseudo-terminal: ") + std::strerror(errno));
  const char* name = ::ptsname(master_);
  if (name == nullptr) throw std::runtime_error("cannot name the pseudo-terminal");
  path_ = name;
  // Raw bytes both ways: no echo, no line editing, no CR/LF translation.
  termios t{};
  if (::tcgetattr(master_, &t) == 0) {
    ::cfmakeraw(&t);
    ::cfsetispeed(&t, B38400);
    ::cfsetospeed(&t, B38400);
    ::tcsetattr(master_, TCSANOW, &t);
  }
  if (!link.empty()) {
    try {
      make_link(link, path_);
    } catch (...) {
      ::close(master_);
      throw;
    }
    link_ = std::move(link);
  }
}

PtyEndpoint::~PtyEndpoint() {
  // The link goes with the terminal, unless another run has taken it over.
  if (!link_.empty()) {
    char target[256];
    const ssize_t n = ::readlink(link_.c_str(), target, sizeof target - 1);
    if (n > 0 && std::string(target, static_cast<std::size_t>(n)) == path_) ::unlink(link_.c_str());
  }
  if (master_ >= 0) ::close(master_);
}

void PtyEndpoint::write(const std::vector<std::uint8_t>& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // the terminal's buffer is full: nobody reads
    done += static_cast<std::size_t>(n);
  }
  counts_.to_client += done;
  counts_.dropped += bytes.size() - done;
}

std::vector<std::uint8_t> PtyEndpoint::read_available() {
  std::vector<std::uint8_t> out;
  for (;;) {
    std::uint8_t buf[512];
    const ssize_t n = ::read(master_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // EAGAIN: nothing waiting; EIO: no client has the port open.
    if (n <= 0) break;
    out.insert(out.end(), buf, buf + n);
  }
  counts_.from_client += out.size();
  return out;
}

void PtyEndpoint::wait_until(std::chrono::steady_clock::time_point due) { wait_for_input(master_, due); }

bool PtyEndpoint::wait_for_client(const volatile std::sig_atomic_t& stop) {
  // The master reports a hang-up while the other side is closed, but only
  // once that side has been open: opening and closing it here first makes
  // "no client yet" look like "client gone", which ends with the first open.
  const int slave = ::open(path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave >= 0) ::close(slave);
  while (stop == 0) {
    pollfd p{master_, 0, 0};
    if (::poll(&p, 1, 0) >= 0 && (p.revents & POLLHUP) == 0) return true;
    ::usleep(10'000);
  }
  return false;
}

}  // namespace korvalt::sim
