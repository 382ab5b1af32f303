// The link's rules, so that the person at the tool never meets them: one
// request at a time, answered before the next; after a "fallo check:" or a
// debug toggle the device holds what it has received until 3 s pass
// without a byte, so the link stays silent that long before it sends again;
// a missing response is asked for once more after that silence. Text lines
// and response frames share the line and are told apart here.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>

#include "tools/ctl/link_state.h"
#include "tools/ctl/serial_port.h"
#include "tools/protocol/frames.h"
#include "tools/protocol/link_splitter.h"

namespace korvalt::ctl {

using Clock = std::chrono::steady_clock;
using protocol::Bytes;

// No response, or the wrong one, after every try, or a refusal; the message
// says what the link's state was and what to check.
class LinkError : public std::runtime_error {
 public:
  // what() is "DETAIL. Check CHECK".
  LinkError(const std::string& detail, const std::string& check, LinkReading reading)
      : std::runtime_error(detail + ". Check " + check), detail_(detail), check_(check), reading_(std::move(reading)) {}
  const std::string& detail() const { return detail_; }
  const std::string& check() const { return check_; }
  const LinkReading& reading() const { return reading_; }

 private:
  std::string detail_, check_;
  LinkReading reading_;
};

struct LinkTiming {
  // A response comes within one pass of the main loop; a write that commits
  // flash may take two erases and reprogrammings of the image first.
  std::chrono::milliseconds response{1500};
  // The device empties its receive buffer after more than 3000 ms without
  // a byte, seen on its next pass that finds nothing waiting.
  std::chrono::milliseconds silence{3300};
  // The first try and one more after the silence.
  int tries = 2;
  // What the classifier of the link's state looks back over: a few restarts
  // of a reset loop.
  std::chrono::milliseconds window{10000};
  // How many times wall time the device's clock runs (1 on a real board).
  double speed = 1;

  // For a device whose clock runs `speed` times wall time (the virtual
  // device paced faster, korvalt-sim --pace): each wait is the device's
  // time divided by it, with a margin of wall time for a host that lags,
  // so that the device still meets its 3 s of silence.
  static LinkTiming paced(double speed);
};

class DeviceLink {
 public:
  // Every text line, stray frame and garbage seen on the line, with the
  // host time it completed.
  using Listener = std::function<void(const protocol::LinkEvent&, Clock::time_point)>;
  // Told when the link waits out the silence, and when it is over (nullopt).
  using WaitNotice = std::function<void(std::optional<std::string> why)>;

  DeviceLink(SerialPort& port, LinkTiming timing = {});
  void on_event(Listener listener) { listener_ = std::move(listener); }
  // A second listener, for the link's owner across many commands (the
  // commissioning page): commands set and clear on_event, never this.
  void watch(Listener watcher) { watcher_ = std::move(watcher); }
  void on_wait(WaitNotice notice) { wait_notice_ = std::move(notice); }

  // Sends one request frame and returns its response (result 1 or 0).
  // Throws LinkError when no response comes after every try.
  protocol::Response request(const Bytes& frame);
  // The error for a request of `what` answered with result 0: `why` it
  // means here, and what to check.
  LinkError refusal(const std::string& what, std::string_view why, std::string_view check) const;

  // The link's state as seen so far.
  LinkReading reading() const { return classifier_.reading(Clock::now()); }
  const LinkTiming& timing() const { return timing_; }

  // Bytes of the store, in as many reads as it takes; `progress` gets the
  // bytes done so far. Throws LinkError, also for a read the device refused.
  Bytes read_store(std::uint32_t address, std::size_t count,
                   const std::function<void(std::size_t)>& progress = {});
  // Writes in as many requests as it takes. Throws LinkError for a refusal.
  void write_store(std::uint32_t address, std::span<const std::uint8_t> bytes,
                   const std::function<void(std::size_t)>& progress = {});

  // Sends "@DBG" and returns the state the device reports: true for
  // " - Debug ON - ". Throws LinkError when it does not say.
  bool toggle_debug();

  // Takes what arrives for `duration`, passing it to the listener.
  void listen(std::chrono::milliseconds duration);
  // Waits out any silence the device still needs, so that the next program
  // on the port starts with an empty receive buffer.
  void settle();

 private:
  void send(std::span<const std::uint8_t> bytes);
  void wait_for_silence();
  void need_silence(const char* why);
  // Reads until `done` says so or the time is up; returns whether it did.
  bool pump_until(Clock::time_point deadline, const std::function<bool(const protocol::LinkEvent&)>& done);

  SerialPort& port_;
  LinkTiming timing_;
  protocol::LinkSplitter splitter_;
  LinkClassifier classifier_;
  std::string device_says_;  // what the device printed while a request waited
  Listener listener_;
  Listener watcher_;
  WaitNotice wait_notice_;
  Clock::time_point last_sent_{};
  Clock::time_point last_trouble_{};  // the last "fallo check:" seen
  std::optional<std::string> silence_reason_;
};

}  // namespace korvalt::ctl
