// The one link to the device that the whole server shares. A thread of its
// own owns the port: requests from every tab are queued and run there one
// after the other, in the order they came, and between them it listens, so
// that the live stream goes on. A port that goes away is reported and
// opened again once it is back (not a bare pseudo-terminal: see reopen_).
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>

#include "tools/ctl/commands.h"
#include "tools/ctl/recording.h"
#include "tools/ctl/serve/device_report.h"
#include "tools/ctl/link_state.h"

namespace korvalt::ctl::serve {

using Clock = std::chrono::steady_clock;

// What a command printed and its exit status, as the command line would.
struct Outcome {
  int status = kExitDone;
  std::string out;
  std::string err;
};

class DeviceSession {
 public:
  using Publish = std::function<void(const nlohmann::json&)>;
  using Job = std::function<int(Context&)>;

  // `history` is how many diagnostic samples are kept for saving as CSV.
  DeviceSession(std::string port_path, Publish publish, std::size_t history);
  ~DeviceSession();
  DeviceSession(const DeviceSession&) = delete;
  DeviceSession& operator=(const DeviceSession&) = delete;

  // Runs `job` on the link after every job queued before it.
  Outcome run(Job job);

  // The device panel: port, link state, firmware line, last power-on, mode, debug.
  nlohmann::json status() const;
  // The mode the device was last put in through this server (a start resets it).
  void mode_selected(const std::string& mode);

  // The diagnostic samples received between host times `from` and `to`
  // (seconds of this server), timed from `from`, as record keeps them.
  Recording samples(double from, double to) const;

  // Seconds since the server started: the time base of every event.
  double now_s() const;

 private:
  struct Queued {
    Job job;
    std::promise<Outcome> done;
  };

  void work(std::stop_token stop);
  bool open_port();
  void drop_port(const std::string& why);
  Outcome execute(Job& job);
  void on_link_event(const protocol::LinkEvent& e, Clock::time_point at);
  // Takes the link's reading; tells the pages when its state changed (or always).
  void read_link_state(bool publish_always);
  void emit(nlohmann::json event);
  nlohmann::json status_locked() const;

  const std::string port_path_;
  // A pseudo-terminal's number goes to the next program that asks for one:
  // a /dev/pts/N named directly is opened once, never again once gone (a
  // stable link to it, korvalt-sim's --pty-link, is opened again).
  const bool reopen_;
  bool tried_ = false;
  const Publish publish_;
  const std::size_t history_;
  const Clock::time_point start_ = Clock::now();

  mutable std::mutex mutex_;
  std::condition_variable_any queued_;
  std::deque<Queued> jobs_;
  // Guarded by mutex_: what the panel shows.
  std::optional<std::string> port_error_;
  bool port_open_ = false;
  std::string mode_ = "normal (after a start)";
  LinkReading reading_;  // the link's classifier, as last read on the worker thread
  DeviceReport report_;
  std::deque<RecordedSample> samples_;

  // The worker thread's alone.
  std::unique_ptr<SerialPort> port_;
  std::unique_ptr<DeviceLink> link_;
  std::jthread worker_;
};

}  // namespace korvalt::ctl::serve
