/*
 * Carries requests to the device over a serial port and pairs each with its answer. Everything
 * received passes through pump_until, which splits the bytes into events, hands them to the
 * listener and lets the waiting method decide when it has enough. A try that fails, or any debug
 * toggle, leaves a reason for silence behind; the next request or toggle waits that silence out
 * before it sends. The store methods are loops of single requests.
 */
#include "tools/ctl/device_link.h"

#include <algorithm>

namespace korvalt::ctl {

namespace {

constexpr std::string_view kCheckFailed = "fallo check:";
constexpr std::string_view kDebugOn = " - Debug ON - ";
constexpr std::string_view kDebugOff = " - Debug OFF - ";

// The response to a request echoes its command, subcommand and position.
bool answers(const protocol::Response& r, std::span<const std::uint8_t> request) {
  // The position is three bytes, high byte first: 0x00, 0x01, 0x20 is 288. The frame must
  // therefore hold at least ten bytes. A late answer to a request for another position does not
  // match and is not taken for this one.
  const std::uint32_t position = static_cast<std::uint32_t>(request[7]) << 16 |
                                 static_cast<std::uint32_t>(request[8]) << 8 | request[9];
  return r.command == request[5] && r.subcommand == request[6] && r.position == position;
}

}  // namespace

DeviceLink::DeviceLink(SerialPort& port, LinkTiming timing) : port_(port), timing_(timing) {}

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
  // Counted from the last send: after a response time-out of 1500 ms, about 1800 ms of the 3300
  // remain. The line is still read meanwhile, so the listener misses nothing.
  const auto until = last_sent_ + timing_.silence;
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
    // The cast drops fractions, so 0.4 ms left would ask for a 0 ms read; the added millisecond
    // prevents that. Reads are capped at 100 ms, after which the clock is looked at again.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now) + std::chrono::milliseconds(1);
    const auto bytes = port_.read(std::min(left, std::chrono::milliseconds(100)));
    if (bytes.empty()) continue;
    const auto at = Clock::now();
    // Every event of this piece goes to the listener, also those after the
    // one awaited, so that nothing the device said is lost.
    for (const auto& e : splitter_.feed(bytes)) {
      if (listener_) listener_(e, at);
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
    send(frame);
    pump_until(Clock::now() + timing_.response, [&](const protocol::LinkEvent& e) {
      if (const auto* r = std::get_if<protocol::Response>(&e); r && answers(*r, frame)) {
        got = *r;
        return true;
      }
      if (const auto* t = std::get_if<protocol::TextLine>(&e); t && t->text.starts_with(kCheckFailed)) {
        // Ends the wait early, since this try can no longer succeed. `got` stays empty, which
        // leads to the silence and the next try.
        check_failed = true;
        return true;
      }
      return false;
    });
    if (got) return *got;
    // The device holds what it got (ours, or ours appended to something
    // older) until it has had its silence; only then is a new try heard.
    need_silence(check_failed ? "the device found a damaged request and drops it after 3 s of silence"
                              : "no response yet; the device drops what it holds after 3 s of silence");
  }
  throw LinkError("no device answering: check that the sensor is powered and its cable is in, and that the port is "
                  "the sensor's (38400 8N1)");
}

Bytes DeviceLink::read_store(std::uint32_t address, std::size_t count, const std::function<void(std::size_t)>& progress) {
  Bytes out;
  out.reserve(count);
  while (out.size() < count) {
    const auto n = static_cast<std::uint8_t>(std::min(count - out.size(), protocol::kMaxReadCount));
    const auto at = static_cast<std::uint32_t>(address + out.size());
    const auto r = request(protocol::read_request(at, n));
    if (!r.done()) throw LinkError("the device refused to read address " + std::to_string(at) + " (result 0)");
    // The next address is computed from the bytes collected so far, so a short or long answer
    // would shift everything after it.
    if (r.data.size() != n) throw LinkError("the device answered a read of " + std::to_string(n) + " bytes with " +
                                            std::to_string(r.data.size()));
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
    // Pieces acknowledged before a refusal stay written; nothing is rolled back here.
    if (!r.done()) throw LinkError("the device refused the write at address " + std::to_string(at) + " (result 0)");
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
  throw LinkError("no device answering the debug toggle: check that the sensor is powered and its cable is in, and "
                  "that the port is the sensor's (38400 8N1)");
}

void DeviceLink::listen(std::chrono::milliseconds duration) {
  pump_until(Clock::now() + duration, [](const protocol::LinkEvent&) { return false; });
}

}  // namespace korvalt::ctl
