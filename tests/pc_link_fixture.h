// The PC side of the serial line for the PC link's scenario tests: the
// device after start-up, requests built with the host protocol library, and
// what comes back split into text lines and response frames.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <variant>
#include <vector>

#include "board/sim/host/virtual_device.h"
#include "tools/protocol/crc16.h"
#include "tools/protocol/frames.h"
#include "tools/protocol/link_splitter.h"

namespace pc_link_test {

namespace proto = korvalt::protocol;
using proto::Bytes;
using proto::Response;

// The accelerometer supervision prints this once a second while no sample
// comes in; it has nothing to do with the link.
inline constexpr const char* kAccelerometerWarning = "Acelerometro no responde";

// "fallo check:" with the CRC in upper-case hexadecimal, as the device
// prints it for a frame whose last two bytes do not match.
inline std::string crc_failure_line(const Bytes& held) {
  char hex[8];
  std::snprintf(hex, sizeof hex, "%X", proto::crc16_modbus(std::span(held).first(held.size() - 2)));
  return std::string("fallo check:") + hex;
}

class PcLink : public ::testing::Test {
 protected:
  explicit PcLink(board::sim::DeviceOptions options = {}) : device_(options) {
    device_.run_for(0.3);  // start-up, a first start's flash writes included
    device_.flush_serial();
    collect();
    events_.clear();
  }

  board::sim::VirtualDevice& device() { return device_; }

  // Sends and runs long enough for any response to come back: the time,
  // then to the end of the pass under way (a write's commit holds its
  // response for the 70 ms of its flash operations).
  void exchange(const Bytes& bytes, double seconds = 0.05) {
    device_.send(bytes);
    device_.run_for(seconds + 0.00027 * static_cast<double>(bytes.size()));
    EXPECT_TRUE(device_.run_pass());
    device_.flush_serial();
    collect();
  }

  // The one response an exchange must bring.
  Response request(const Bytes& bytes) {
    const auto before = responses().size();
    exchange(bytes);
    const auto all = responses();
    EXPECT_EQ(all.size(), before + 1) << "exactly one response";
    return all.size() > before ? all.back() : Response{};
  }

  // Puts bytes into the UART's receive ring without running the firmware
  // (after the pass under way, if any), so that the next pass finds them
  // all waiting.
  void deliver(const Bytes& bytes) {
    if (!device_.between_passes()) ASSERT_TRUE(device_.run_pass());
    device_.send(bytes);
    device_.board().spend(device_.board().uart().byte_time() * bytes.size() + 1);
  }
  // Runs exactly one pass of the main loop (after the pass under way, if
  // any).
  void pass() {
    if (!device_.between_passes()) ASSERT_TRUE(device_.run_pass());
    ASSERT_TRUE(device_.run_pass());
    device_.flush_serial();
    collect();
  }
  // Silence long enough for the device to drop a held partial frame.
  void silence() {
    device_.run_for(3.1);
    collect();
  }

  std::vector<Response> responses() const {
    std::vector<Response> out;
    for (const auto& e : events_)
      if (auto* r = std::get_if<Response>(&e)) out.push_back(*r);
    return out;
  }
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    for (const auto& e : events_)
      if (auto* t = std::get_if<proto::TextLine>(&e); t && t->text != kAccelerometerWarning) out.push_back(t->text);
    return out;
  }
  // What came back in its order: a response frame as "<response>", a text
  // line as its text.
  std::vector<std::string> sequence() const {
    std::vector<std::string> out;
    for (const auto& e : events_) {
      if (std::holds_alternative<Response>(e)) out.push_back("<response>");
      if (auto* t = std::get_if<proto::TextLine>(&e); t && t->text != kAccelerometerWarning) out.push_back(t->text);
    }
    return out;
  }
  std::size_t garbage() const {
    std::size_t n = 0;
    for (const auto& e : events_) n += std::holds_alternative<proto::Garbage>(e);
    return n;
  }
  void forget_output() { events_.clear(); }

 private:
  void collect() {
    const auto& all = device_.received();
    Bytes fresh;
    for (; seen_ < all.size(); ++seen_) fresh.push_back(all[seen_].byte);
    for (auto& e : splitter_.feed(fresh)) events_.push_back(std::move(e));
  }

  board::sim::VirtualDevice device_;
  proto::LinkSplitter splitter_;
  std::size_t seen_ = 0;
  std::vector<proto::LinkEvent> events_;
};

}  // namespace pc_link_test
