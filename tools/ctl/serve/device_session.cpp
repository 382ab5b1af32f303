/*
 * Shares one serial link between a worker thread and the callers of run(). A caller queues a job
 * and blocks on its future; the worker opens the port, runs one job at a time and otherwise
 * listens in short turns. Text heard on the link goes through on_link_event() to report_, whose
 * findings come back to emit() for the history and the page. link_ and port_ belong to the worker
 * and are used without a lock, while mutex_ guards the queue, the samples and what the panel
 * shows.
 */
#include "tools/ctl/serve/device_session.h"

#include <filesystem>
#include <sstream>

#include "tools/ctl/backup_file.h"
#include "tools/ctl/setting_values.h"

namespace korvalt::ctl::serve {

namespace {

using nlohmann::json;

// How often a missing port is looked for again.
constexpr auto kReopen = std::chrono::seconds(1);
// How long the link listens between two looks at the queue.
constexpr auto kListen = std::chrono::milliseconds(50);

double wall_ms() {
  return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

constexpr std::string_view kNoReopen =
    "; a pseudo-terminal's number goes to the next program that asks for one, so the page does not open it again: "
    "start korvalt-sim with --pty-link PATH and serve with --port PATH to have it reconnect, or restart serve";

// A path under /dev/pts/ counts only if it is itself a symbolic link, and a failed look-up counts
// as no; every other path may be opened again.
bool reopenable(const std::string& path) {
  std::error_code ec;
  return !path.starts_with("/dev/pts/") || std::filesystem::is_symlink(path, ec);
}

}  // namespace

// The worker starts inside this initializer list, so worker_ must stay the last member declared:
// everything it uses has to be built before it runs.
DeviceSession::DeviceSession(std::string port_path, Publish publish, std::size_t history)
    : port_path_(std::move(port_path)),
      reopen_(reopenable(port_path_)),
      publish_(std::move(publish)),
      history_(history),
      report_([this](json e) { emit(std::move(e)); }),
      worker_([this](std::stop_token stop) { work(stop); }) {}

// The join comes before any member is destroyed, and waits for a job already running to finish.
DeviceSession::~DeviceSession() {
  worker_.request_stop();
  queued_.notify_all();
  worker_.join();
}

double DeviceSession::now_s() const { return std::chrono::duration<double>(Clock::now() - start_).count(); }

void DeviceSession::emit(json event) {
  // Called with mutex_ held (from the link's listener) or from report_,
  // which runs under it too: keep the history here, publish outside.
  if (event["type"] == "sample") {
    // Oldest samples go first once there are more than history_. Only the event gets the
    // wall-clock time; the history keeps the steady time that samples() compares with.
    samples_.push_back({event["t"].get<double>(), event["x"].get<double>(), event["y"].get<double>(),
                        event["z"].get<double>()});
    while (samples_.size() > history_) samples_.pop_front();
    event["at_ms"] = wall_ms();
  }
  if (event["type"] == "power_on") mode_ = "normal (after a start)";
  // mutex_ is still held here, so publish_ must not call back into status() or another method that
  // locks it: the mutex is not recursive.
  publish_(event);
  if (event["type"] == "power_on" || event["type"] == "debug") publish_({{"type", "device"}, {"device", status_locked()}});
}

void DeviceSession::on_link_event(const protocol::LinkEvent& e, Clock::time_point at) {
  std::lock_guard lock(mutex_);
  const double t = std::chrono::duration<double>(at - start_).count();
  if (const auto* line = std::get_if<protocol::TextLine>(&e)) report_.line(line->text, t);
  if (const auto* g = std::get_if<protocol::Garbage>(&e))
    publish_({{"type", "line"}, {"t", t}, {"text", "(" + std::to_string(g->bytes.size()) + " garbled bytes)"}});
}

// Blocks until the worker has run the job, so a job must not call run() itself: it would wait for
// its own end. The future is taken under the lock, before the worker can pop the entry.
Outcome DeviceSession::run(Job job) {
  std::future<Outcome> result;
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back({std::move(job), {}});
    result = jobs_.back().done.get_future();
  }
  queued_.notify_all();
  return result.get();
}

bool DeviceSession::open_port() {
  tried_ = true;
  try {
    auto port = open_serial_port(port_path_);
    auto link = std::make_unique<DeviceLink>(*port);
    link->watch([this](const protocol::LinkEvent& e, Clock::time_point at) { on_link_event(e, at); });
    link->on_wait([this](const std::optional<std::string>& why) {
      publish_(why ? json{{"type", "wait"}, {"why", *why}, {"seconds", 3.3}} : json{{"type", "wait"}, {"why", nullptr}});
    });
    // Stored only once both are built and hooked up, so a throw above leaves no half-open link.
    // Moving the pointer does not move the port that the link was built on.
    port_ = std::move(port);
    link_ = std::move(link);
    std::lock_guard lock(mutex_);
    port_open_ = true;
    port_error_.reset();
    reading_ = link_->reading();  // another opening, perhaps another device
    publish_({{"type", "device"}, {"device", status_locked()}});
    return true;
  } catch (const PortError& e) {
    std::lock_guard lock(mutex_);
    const std::string why = e.what() + std::string(reopen_ ? "" : kNoReopen);
    // A missing port is tried again about every second; only a changed reason is published, not
    // each failure.
    if (port_error_ != why) {
      port_error_ = why;
      publish_({{"type", "device"}, {"device", status_locked()}});
    }
    return false;
  }
}

void DeviceSession::drop_port(const std::string& why) {
  // The link goes before the port it was built on.
  link_.reset();
  port_.reset();
  std::lock_guard lock(mutex_);
  port_open_ = false;
  port_error_ = why + std::string(reopen_ ? "" : kNoReopen);
  publish_({{"type", "device"}, {"device", status_locked()}});
}

// Gives the job a context that captures its output, and turns what it throws into an exit status
// with the message in err. The link is fetched on demand, so a job that never asks for it runs
// without a port too.
Outcome DeviceSession::execute(Job& job) {
  std::ostringstream out, err;
  Context c{[this]() -> DeviceLink& {
              if (!link_) throw PortError(port_error_.value_or("the port is not open"));
              return *link_;
            },
            out, err, false};
  c.progress = [this](const std::string& label, std::size_t done, std::size_t total) {
    publish_({{"type", "progress"}, {"label", label}, {"done", done}, {"total", total}});
  };
  int status = kExitDone;
  try {
    status = job(c);
  } catch (const ValueError& e) {
    err << e.what() << "\n";
    status = kExitBadInput;
  } catch (const BackupError& e) {
    err << e.what() << "\n";
    status = kExitBadInput;
  } catch (const PortError& e) {
    err << e.what() << "\n";
    status = kExitNoPort;
    // Without a link the error came from the getter above and port_error_ already holds it;
    // dropping again would add kNoReopen a second time.
    if (link_) drop_port(e.what());
  } catch (const std::exception& e) {
    err << e.what() << "\n";
    status = kExitNotDone;
  }
  return {status, out.str(), err.str()};
}

void DeviceSession::work(std::stop_token stop) {
  // Set one interval back so that the first pass opens the port at once.
  auto last_try = Clock::now() - kReopen;
  while (!stop.stop_requested()) {
    if (!link_ && (reopen_ || !tried_) && Clock::now() - last_try >= kReopen) {
      last_try = Clock::now();
      open_port();
    }
    std::optional<Queued> next;
    {
      std::unique_lock lock(mutex_);
      // Sleeps only when there is no link, until a job, a stop or the next try. With a link,
      // listen() below does the waiting, so a new job may wait about kListen for its turn.
      if (jobs_.empty() && !link_) queued_.wait_for(lock, stop, kReopen, [this] { return !jobs_.empty(); });
      if (!jobs_.empty()) {
        next.emplace(std::move(jobs_.front()));
        jobs_.pop_front();
      }
    }
    if (next) {
      // Runs without mutex_, so other threads can queue jobs and read the status meanwhile.
      next->done.set_value(execute(next->job));
      // The link's state as this request left it.
      read_link_state(true);
      continue;
    }
    if (!link_) continue;
    try {
      link_->listen(kListen);
      read_link_state(false);
    } catch (const PortError& e) {
      drop_port(e.what());
    }
  }
  // The next program on the port must find the device's buffer empty.
  try {
    if (link_) link_->settle();
  } catch (const std::exception&) {
  }
  // Jobs still queued at the end are told so.
  std::lock_guard lock(mutex_);
  for (auto& q : jobs_) q.done.set_value({kExitNotDone, "", "the server is stopping\n"});
  jobs_.clear();
}

void DeviceSession::read_link_state(bool publish_always) {
  if (!link_) {
    if (publish_always) publish_({{"type", "device"}, {"device", status()}});
    return;
  }
  const LinkReading r = link_->reading();
  std::lock_guard lock(mutex_);
  const bool changed = r.state != reading_.state;
  reading_ = r;
  // A reading with the same state but a new `seen` is kept without an event; the page gets it with
  // the next status.
  if (changed || publish_always) publish_({{"type", "device"}, {"device", status_locked()}});
}

// The caller must hold mutex_. `now` and `last_power_on` share one time base: 72 and 12 mean a
// start 60 seconds ago.
json DeviceSession::status_locked() const {
  json s;
  s["port"] = port_path_;
  s["port_open"] = port_open_;
  s["port_error"] = port_error_ ? json(*port_error_) : json(nullptr);
  s["reopens"] = reopen_;
  s["link"] = port_open_ ? std::string(name(reading_.state)) : "no port";
  s["link_seen"] = port_open_ ? reading_.seen : "";
  s["link_meaning"] = port_open_ ? std::string(meaning(reading_.state)) : "";
  s["link_check"] = port_open_ && reading_.state != LinkState::Answering ? std::string(what_to_check(reading_.state)) : "";
  s["firmware"] = report_.firmware() ? json(*report_.firmware()) : json(nullptr);
  s["last_power_on"] = report_.last_power_on() ? json(*report_.last_power_on()) : json(nullptr);
  s["debug"] = report_.debug() ? json(*report_.debug()) : json(nullptr);
  s["mode"] = mode_;
  s["now"] = now_s();
  return s;
}

json DeviceSession::status() const {
  std::lock_guard lock(mutex_);
  return status_locked();
}

void DeviceSession::mode_selected(const std::string& mode) {
  std::lock_guard lock(mutex_);
  mode_ = mode;
  publish_({{"type", "device"}, {"device", status_locked()}});
}

// Both ends count, and times are shifted to `from`: with from = 10, a sample at 12.5 is returned
// at 2.5. Samples already pushed out of the history are missing.
Recording DeviceSession::samples(double from, double to) const {
  Recording r;
  std::lock_guard lock(mutex_);
  for (const auto& s : samples_)
    if (s.time_s >= from && s.time_s <= to) r.samples.push_back({s.time_s - from, s.x_g, s.y_g, s.z_g});
  return r;
}

}  // namespace korvalt::ctl::serve
