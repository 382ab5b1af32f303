#include "tools/ctl/device_link.h"

#include <algorithm>
#include <cctype>

namespace korvalt::ctl {

namespace {

constexpr std::string_view kCheckFailed = "fallo check:";
constexpr std::string_view kDebugOn = " - Debug ON - ";
constexpr std::string_view kDebugOff = " - Debug OFF - ";
// A write the device refuses is whole and in range (the tool sends no
// other), so what failed is its commit to flash.
constexpr std::string_view kFlashRefusal =
    "its flash did not store the bytes (locked, or failing to erase or program), and the settings stay as they were";

// The response to a request echoes its command, subcommand and position.
bool answers(const protocol::Response& r, std::span<const std::uint8_t> request) {
  // The position is three bytes, high byte first: 0x00, 0x01, 0x20 is 288. The frame must
  // therefore hold at least ten bytes. A late answer to a request for another position does not
  // match and is not taken for this one.
  const std::uint32_t position = static_cast<std::uint32_t>(request[7]) << 16 |
                                 static_cast<std::uint32_t>(request[8]) << 8 | request[9];
  return r.command == request[5] && r.subcommand == request[6] && r.position == position;
}

// The lines the device prints on its own (the status block, the diagnostic
// and test lines, the settings printout, its debug messages): not its words
// about a request.
bool routine_line(std::string_view line) {
  constexpr std::string_view kRoutine[] = {"X:", "Y:", "Z:", "M:", "Impacto;", "cargado:", "Detectado", "Fin alarma",
                                           "tr:", " - Debug", "*"};
  if (line.empty() || is_banner_start(line) || is_identity_line(line)) return true;
  if (std::isdigit(static_cast<unsigned char>(line.front())) != 0) return true;  // a test line: millis() first
  // The settings printout: "m:10", "ul:3.00" and so on.
  const auto colon = line.find(':');
  if (colon != line.npos && colon <= 2 && std::all_of(line.begin(), line.begin() + static_cast<std::ptrdiff_t>(colon),
                                                      [](char c) { return std::islower(static_cast<unsigned char>(c)); }))
    return true;
  return std::any_of(std::begin(kRoutine), std::end(kRoutine), [&](std::string_view r) { return line.starts_with(r); });
}

std::chrono::milliseconds scaled(std::chrono::milliseconds device_time, double speed, std::chrono::milliseconds margin) {
  return std::chrono::milliseconds(static_cast<long>(static_cast<double>(device_time.count()) / speed)) + margin;
}

}  // namespace

LinkTiming LinkTiming::paced(double speed) {
  const LinkTiming real;
  if (speed <= 1) return real;
  // The device's own 3000 ms, with the margin the real-time timing has,
  // then a wall-time margin for a host that runs the device behind its pace.
  return LinkTiming{.response = scaled(real.response, speed, std::chrono::milliseconds(300)),
                    .silence = scaled(real.silence, speed, std::chrono::milliseconds(150)),
                    .tries = real.tries,
                    .window = scaled(real.window, speed, std::chrono::milliseconds(500)),
                    .speed = speed};
}

DeviceLink::DeviceLink(SerialPort& port, LinkTiming timing)
    : port_(port), timing_(timing), classifier_(timing.window, timing.speed) {}

void DeviceLink::send(std::span<const std::uint8_t> bytes) {
  port_.write(bytes);
  // Taken after the write returns, so that time spent inside it does not count as silence.
  last_sent_ = Clock::now();
}

// Only notes that silence is owed. The wait comes before the next send, so time the caller spends
// in between counts towards it.
void DeviceLink::need_silence(const char* why) { silence_reason_ = why; }

void DeviceLink::wait_for_silence() {
  if (!silence_reason_) return;
  // From the last byte this side sent, or from the last "fallo check:" the
  // device printed when that came later: the device counts its silence from
  // the last byte it received, and it prints the line once it has taken
  // bytes in, so bytes that reached it after this side's last (noise on
  // the line) are waited out too.
  const auto until = std::max(last_sent_, last_trouble_) + timing_.silence;
  if (Clock::now() < until) {
    if (wait_notice_) wait_notice_(*silence_reason_);
    pump_until(until, [](const protocol::LinkEvent&) { return false; });
    if (wait_notice_) wait_notice_(std::nullopt);
  }
  silence_reason_.reset();
}

void DeviceLink::settle() { wait_for_silence(); }

bool DeviceLink::pump_until(Clock::time_point deadline, const std::function<bool(const protocol::LinkEvent&)>& done) {
  bool finished = false;
  while (!finished) {
    const auto now = Clock::now();
    if (now >= deadline) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now) + std::chrono::milliseconds(1);
    const auto bytes = port_.read(std::min(left, std::chrono::milliseconds(100)));
    if (bytes.empty()) continue;
    const auto at = Clock::now();
    classifier_.heard(bytes, at);
    // Every event of this piece goes to the listener, also those after the
    // one awaited, so that nothing the device said is lost.
    for (const auto& e : splitter_.feed(bytes)) {
      classifier_.event(e, at);
      if (const auto* t = std::get_if<protocol::TextLine>(&e);
          t && t->text.starts_with(kCheckFailed))
        last_trouble_ = at;
      if (const auto* t = std::get_if<protocol::TextLine>(&e); t && !routine_line(t->text)) device_says_ = t->text;
      if (listener_) listener_(e, at);
      if (watcher_) watcher_(e, at);
      if (done(e)) finished = true;
    }
  }
  return true;
}

protocol::Response DeviceLink::request(const Bytes& frame) {
  for (int attempt = 0; attempt < timing_.tries; ++attempt) {
    wait_for_silence();
    bool check_failed = false;
    std::optional<protocol::Response> got;
    device_says_.clear();
    send(frame);
    pump_until(Clock::now() + timing_.response, [&](const protocol::LinkEvent& e) {
      if (const auto* r = std::get_if<protocol::Response>(&e); r && answers(*r, frame)) {
        got = *r;
        return true;
      }
      if (const auto* t = std::get_if<protocol::TextLine>(&e); t && t->text.starts_with(kCheckFailed)) {
        check_failed = true;
        return true;
      }
      return false;
    });
    if (got) {
      if (!got->done()) classifier_.refused(device_says_, Clock::now());
      return *got;
    }
    classifier_.unanswered(Clock::now());
    // The device holds what it got (ours, or ours appended to something
    // older) until it has had its silence; only then is a new try heard.
    need_silence(check_failed ? "the device found a damaged request and drops it after 3 s of silence"
                              : "no response yet; the device drops what it holds after 3 s of silence");
  }
  const auto r = reading();
  throw LinkError("no answer: " + describe(r), std::string(what_to_check(r.state)), r);
}

LinkError DeviceLink::refusal(const std::string& what, std::string_view why, std::string_view check) const {
  const auto r = reading();
  std::string message = "the device refused " + what + " (result 0): " + std::string(why);
  if (!r.says.empty()) message += "; the device says \"" + r.says + "\"";
  return LinkError(message, std::string(check), r);
}

Bytes DeviceLink::read_store(std::uint32_t address, std::size_t count, const std::function<void(std::size_t)>& progress) {
  Bytes out;
  out.reserve(count);
  while (out.size() < count) {
    const auto n = static_cast<std::uint8_t>(std::min(count - out.size(), protocol::kMaxReadCount));
    const auto at = static_cast<std::uint32_t>(address + out.size());
    const auto r = request(protocol::read_request(at, n));
    if (!r.done())
      throw refusal("to read address " + std::to_string(at),
                    "the address is in its store, so it runs a firmware that keeps another store", kCheckFirmware);
    if (r.data.size() != n)
      throw LinkError("the device answered a read of " + std::to_string(n) + " bytes with " +
                          std::to_string(r.data.size()) + ": it runs a firmware that speaks another link",
                      std::string(kCheckFirmware), reading());
    out.insert(out.end(), r.data.begin(), r.data.end());
    if (progress) progress(out.size());
  }
  return out;
}

void DeviceLink::write_store(std::uint32_t address, std::span<const std::uint8_t> bytes,
                             const std::function<void(std::size_t)>& progress) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const std::size_t n = std::min(bytes.size() - done, protocol::kMaxWriteCount);
    const auto at = static_cast<std::uint32_t>(address + done);
    const auto r = request(protocol::write_request(at, bytes.subspan(done, n)));
    if (!r.done()) throw refusal("the write at address " + std::to_string(at), kFlashRefusal, kCheckFlash);
    done += n;
    if (progress) progress(done);
  }
}

bool DeviceLink::toggle_debug() {
  for (int attempt = 0; attempt < timing_.tries; ++attempt) {
    wait_for_silence();
    std::optional<bool> on;
    send(protocol::debug_toggle());
    // The toggle stays in the device's buffer until 3 s of silence, and any
    // byte sent before then would toggle it again.
    need_silence("the device needs 3 s of silence after the debug toggle");
    pump_until(Clock::now() + timing_.response, [&](const protocol::LinkEvent& e) {
      const auto* t = std::get_if<protocol::TextLine>(&e);
      if (t && t->text == kDebugOn) on = true;
      if (t && t->text == kDebugOff) on = false;
      return on.has_value();
    });
    if (on) return *on;
  }
  const auto r = reading();
  throw LinkError("no answer to the debug toggle: " + describe(r), std::string(what_to_check(r.state)), r);
}

void DeviceLink::listen(std::chrono::milliseconds duration) {
  pump_until(Clock::now() + duration, [](const protocol::LinkEvent&) { return false; });
}

}  // namespace korvalt::ctl
