// The link's rules as korvalt-ctl keeps them, against a scripted device:
// text and frames apart on one line, the silence after a damaged request or
// a debug toggle, one more try after a missing response.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tools/ctl/device_link.h"

namespace {

namespace ctl = korvalt::ctl;
namespace proto = korvalt::protocol;
using proto::Bytes;
using namespace std::chrono_literals;

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }
// Takes its left side by value and appends to that copy, so constants such as kAnswer can be
// joined without being changed.
Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Answers the n-th request with the n-th reply (empty: stays silent).
class ScriptedDevice final : public ctl::SerialPort {
 public:
  explicit ScriptedDevice(std::vector<Bytes> replies) : replies_(replies.begin(), replies.end()) {}
  // Counts one call as one request, so the tests' checks on sent.size() rely on the link writing a
  // request whole. The next reply replaces whatever is still unread; once the script has run out,
  // nothing new is queued.
  void write(std::span<const std::uint8_t> bytes) override {
    sent.push_back({Bytes(bytes.begin(), bytes.end()), ctl::Clock::now()});
    if (!replies_.empty()) {
      pending_ = replies_.front();
      replies_.pop_front();
    }
  }
  // Hands over a whole reply in one piece, once. With nothing pending it sleeps 5 ms at most, even
  // if asked to wait longer, so a caller that polls neither spins nor oversleeps its deadline by
  // much.
  std::vector<std::uint8_t> read(std::chrono::milliseconds wait) override {
    if (pending_.empty()) {
      std::this_thread::sleep_for(std::min(wait, std::chrono::milliseconds(5)));
      return {};
    }
    return std::exchange(pending_, {});
  }
  // The time is taken with the link's own clock as the request arrives; the silence tests subtract
  // these stamps.
  struct Sent {
    Bytes bytes;
    ctl::Clock::time_point at;
  };
  std::vector<Sent> sent;

 private:
  std::deque<Bytes> replies_;
  Bytes pending_;
};

// Short waits keep the tests quick. The silence is longer than the response time, so a gap of 250
// ms cannot come from a 100 ms response timeout alone. The two tries include the first sending.
constexpr ctl::LinkTiming kFast{.response = 100ms, .silence = 250ms, .tries = 2};

// Asks for one byte at address 3; kAnswer below matches it in both function and address, which the
// link needs to accept it.
const Bytes kRead = proto::read_request(3, 1);
const Bytes kAnswer = proto::encode(proto::Response{0, 0, 3, proto::kResultDone, {35}});

TEST(CtlLink, FramesAndTextOnOneLineAreToldApartAndNoneIsLost) {
  // The frame cuts the second text line in two: "Y:0." before it and "00" after it must be joined
  // to "Y:0.00". All of it arrives in one read, so the link must go on handling bytes that follow
  // the answer it was waiting for.
  ScriptedDevice device({text("X:0.00\r\nY:0.") + kAnswer + text("00\r\nZ:1.00\r\n")});
  ctl::DeviceLink link(device, kFast);
  std::vector<std::string> lines;
  link.on_event([&](const proto::LinkEvent& e, ctl::Clock::time_point) {
    if (const auto* t = std::get_if<proto::TextLine>(&e)) lines.push_back(t->text);
  });
  EXPECT_EQ(link.request(kRead).data, Bytes{35});
  EXPECT_EQ(lines, (std::vector<std::string>{"X:0.00", "Y:0.00", "Z:1.00"})) << "also the line after the frame";
}

TEST(CtlLink, ADamagedRequestIsSentAgainOnlyAfterTheSilence) {
  // The first request gets the complaint, its repeat the answer, and the separate request further
  // down the last reply.
  ScriptedDevice device({text("fallo check:9A3\r\n"), kAnswer, kAnswer});
  ctl::DeviceLink link(device, kFast);
  std::vector<std::string> waits;
  // The callback can also come without a reason; such calls are left out, so the list counts waits
  // that were explained.
  link.on_wait([&](const std::optional<std::string>& why) {
    if (why) waits.push_back(*why);
  });
  EXPECT_EQ(link.request(kRead).data, Bytes{35});
  ASSERT_EQ(device.sent.size(), 2u);
  EXPECT_EQ(device.sent[1].bytes, kRead);
  EXPECT_GE(device.sent[1].at - device.sent[0].at, kFast.silence);
  ASSERT_EQ(waits.size(), 1u) << "the person is told why it waits";
  EXPECT_NE(waits[0].find("damaged request"), std::string::npos) << "the device's \"fallo check:\" recognised";
  // Once waited out, the silence is not waited again: the next request
  // goes at once.
  link.request(kRead);
  ASSERT_EQ(device.sent.size(), 3u);
  // Sent less than 250 ms after the repeat, which shows that the silence was neither kept pending
  // nor started again by a good answer.
  EXPECT_LT(device.sent[2].at - device.sent[1].at, kFast.silence);
  EXPECT_EQ(waits.size(), 1u);
}

// The first reply is well formed but for address 4. Taking it would return 50; instead the link
// must ignore it and ask again, which makes two sendings.
TEST(CtlLink, AnAnswerToAnotherRequestIsNotTakenForThisOne) {
  const Bytes other = proto::encode(proto::Response{0, 0, 4, proto::kResultDone, {50}});
  ScriptedDevice device({other, kAnswer});
  ctl::DeviceLink link(device, kFast);
  EXPECT_EQ(link.request(kRead).data, Bytes{35});
  EXPECT_EQ(device.sent.size(), 2u);
}

TEST(CtlLink, TheDebugToggleIsFollowedBySilenceBeforeAnyRequest) {
  ScriptedDevice device({text(" - Debug ON - \r\n"), kAnswer});
  ctl::DeviceLink link(device, kFast);
  // True means the device reported debug on, read from its text line, as a toggle gets no frame in
  // return.
  EXPECT_TRUE(link.toggle_debug());
  link.request(kRead);
  ASSERT_EQ(device.sent.size(), 2u);
  EXPECT_EQ(device.sent[0].bytes, proto::debug_toggle());
  EXPECT_GE(device.sent[1].at - device.sent[0].at, kFast.silence);
}

// With an empty script no request is answered, so both tries of kFast are used up before the
// error.
TEST(CtlLink, NoAnswerAfterEveryTryIsAnError) {
  ScriptedDevice device({});
  ctl::DeviceLink link(device, kFast);
  EXPECT_THROW(link.request(kRead), ctl::LinkError);
  EXPECT_EQ(device.sent.size(), 2u);
}

TEST(CtlLink, TheStoreGoesInRequestsThatFitTheDevicesBuffers) {
  std::vector<Bytes> replies;
  // Replies go out in order, so they are built for ascending addresses in steps of 51: 20 full
  // ones reach 1020 and a last one holds 4 bytes, 21 in all. Each is filled with the low byte of
  // its address, so the final byte read must be 1020 mod 256 = 252.
  for (std::uint32_t at = 0; at < 1024; at += 51) {
    const auto n = std::min<std::uint32_t>(51, 1024 - at);
    replies.push_back(proto::encode(proto::Response{0, 0, at, proto::kResultDone, Bytes(n, static_cast<std::uint8_t>(at))}));
  }
  ScriptedDevice device(replies);
  ctl::DeviceLink link(device, kFast);
  std::vector<std::size_t> progress;
  // Progress is a running total of bytes, not the size of each piece, hence 1024 at the end.
  const Bytes store = link.read_store(0, 1024, [&](std::size_t n) { progress.push_back(n); });
  ASSERT_EQ(store.size(), 1024u);
  EXPECT_EQ(store[1023], static_cast<std::uint8_t>(1020));
  EXPECT_EQ(device.sent.size(), 21u);
  EXPECT_EQ(progress.back(), 1024u);

  // 200 bytes split into 115 and 85, so the second write starts at address 115, and that is the
  // one refused.
  ScriptedDevice writer({proto::encode(proto::Response{1, 0, 0, proto::kResultDone, {}}),
                         proto::encode(proto::Response{1, 0, 115, proto::kResultRefused, {}})});
  ctl::DeviceLink write_link(writer, kFast);
  // Caught by hand rather than with EXPECT_THROW because the message must name the address that
  // failed.
  try {
    write_link.write_store(0, Bytes(200, 7));
    ADD_FAILURE() << "a refusal must not pass";
  } catch (const ctl::LinkError& e) {
    EXPECT_NE(std::string(e.what()).find("refused the write at address 115 (result 0)"), std::string::npos) << e.what();
  }
  // Two writes and no third: a refusal is an answer, so it is not tried again.
  ASSERT_EQ(writer.sent.size(), 2u);
  EXPECT_EQ(writer.sent[0].bytes.size(), 128u) << "115 data bytes fill the device's 128-byte buffer";
}

}  // namespace
