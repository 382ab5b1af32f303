// Receiving request frames on the serial line: collecting bytes over passes,
// the frame check with its "fallo check:" message, the debug toggle, the
// 3000 ms silence that empties the buffer, and a full buffer.
#include <board_start.h>
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "firmware/globals.h"
#include "firmware/procesado.h"
#include "tests/pc_link_fixture.h"

namespace {

using namespace pc_link_test;

const Bytes kRead = proto::read_request(0, 1);  // 13 bytes, always answered

TEST(Crc16, CheckValueAndAgreementWithTheHostLibrary) {
  board::sim::VirtualDevice device;  // the firmware's CRC kicks the watchdog
  const std::string check = "123456789";
  const Bytes nine(check.begin(), check.end());
  EXPECT_EQ(calculo_crc16(nine.data(), 9), 0x4B37);
  EXPECT_EQ(proto::crc16_modbus(nine), 0x4B37);
  EXPECT_EQ(calculo_crc16(nine.data(), 0), 0xFFFF);

  std::mt19937 rng(7);
  for (int i = 0; i < 300; ++i) {
    Bytes frame(rng() % 129);
    for (auto& b : frame) b = static_cast<std::uint8_t>(rng());
    ASSERT_EQ(calculo_crc16(frame.data(), static_cast<std::uint16_t>(frame.size())), proto::crc16_modbus(frame))
        << "length " << frame.size();
  }
}

// A clear takes two WDT clocks to synchronise, and a kick meanwhile is
// skipped; so a check clears once at its first byte, and once more at the
// first byte after that clear is through.
TEST(Crc16, ALongCheckKicksTheWatchdogAtEveryByte) {
  using board::sim::Timing;
  board::sim::VirtualDevice device;
  ASSERT_TRUE(device.run_until([&] { return device.passes() > 0; }, 1.0));  // the watchdog runs
  const auto& wdt = device.chip().wdt;
  const Bytes frame(128, 0x5A);
  device.board().spend(board::sim::cycles(Timing::WdtSync));  // no clear under way
  const auto clears = wdt.clears();
  const auto start = device.now();
  calculo_crc16(frame.data(), 128);
  EXPECT_EQ(wdt.clears(), clears + 1);
  // The next check starts 100 cycles before that clear is through, well
  // inside the time 128 kicks take (each reads SYNCBUSY).
  constexpr board::sim::Cycles kEarly = 100;
  ASSERT_GT(device.now() - start, kEarly);
  device.board().spend(wdt.last_clear_at() + board::sim::cycles(Timing::WdtSync) - kEarly - device.now());
  calculo_crc16(frame.data(), 128);
  EXPECT_EQ(wdt.clears(), clears + 2) << "a kick after the clear was through";
}

using Reception = PcLink;

TEST_F(Reception, ValidFrameOverSeveralPassesIsRunOnThePassThatTakesItsLastByte) {
  // Checked from the sixth byte on, silently refused while the length byte
  // (13) is above the bytes held.
  for (std::size_t i = 0; i + 1 < kRead.size(); ++i) {
    deliver({kRead[i]});
    pass();
  }
  EXPECT_TRUE(responses().empty());
  EXPECT_TRUE(lines().empty()) << lines().front();
  deliver({kRead.back()});
  pass();
  EXPECT_EQ(responses().size(), 1u);
  EXPECT_EQ(com_pc.iBytesRx, 0) << "emptied after the frame ran";
}

TEST_F(Reception, LengthByteZeroFailsEveryCheckUntilTheWholeFrameIsHeld) {
  proto::Request r{0, 0, 0, 2, {}};
  Bytes frame = proto::encode(r);
  frame[4] = 0;
  const auto crc = proto::crc16_modbus(std::span(frame).first(frame.size() - 2));
  frame[11] = static_cast<std::uint8_t>(crc >> 8);
  frame[12] = static_cast<std::uint8_t>(crc);

  std::vector<std::string> expected;
  for (std::size_t held = 1; held <= frame.size(); ++held) {
    deliver({frame[held - 1]});
    pass();
    if (held > 5 && held < frame.size()) expected.push_back(crc_failure_line(Bytes(frame.begin(), frame.begin() + held)));
  }
  EXPECT_EQ(lines(), expected);
  ASSERT_EQ(responses().size(), 1u);
  EXPECT_EQ(responses()[0].data.size(), 2u);
}

TEST_F(Reception, WrongCrcPrintsTheComputedCrcInUpperCaseHexAndIsNotAnswered) {
  // One frame whose computed CRC needs letters, one whose top four bits are
  // zero (printed with three digits or fewer).
  auto with_crc = [](bool small) {
    for (std::uint32_t pos = 0;; ++pos) {
      Bytes f = proto::read_request(pos, 1);
      const auto crc = proto::crc16_modbus(std::span(f).first(11));
      const bool letters = std::string(crc_failure_line(f)).find_first_of("ABCDEF", 12) != std::string::npos;
      if ((small ? crc < 0x1000 : crc >= 0x1000) && letters) {
        f[12] ^= 0x01;  // wrong CRC
        return f;
      }
    }
  };
  for (bool small : {false, true}) {
    const Bytes frame = with_crc(small);
    exchange(frame);
    EXPECT_TRUE(responses().empty());
    ASSERT_EQ(lines().size(), 1u);
    EXPECT_EQ(lines()[0], crc_failure_line(frame));
    EXPECT_EQ(lines()[0].size() <= 15, small) << lines()[0];
    silence();
    forget_output();
  }
}

TEST_F(Reception, NoiseBeforeAFrameIsDropped) {
  Bytes noisy = {'\r', '\n', 0x00, 0xFF, 'x'};
  noisy.insert(noisy.end(), kRead.begin(), kRead.end());
  exchange(noisy);
  EXPECT_EQ(responses().size(), 1u);
}

// Everything that keeps bytes in the buffer spoils a request sent less than
// 3000 ms later; silence empties it, and the next request is answered.
struct Spoiler {
  const char* name;
  Bytes bytes;
  bool crc_message;  // the spoilt request fails its CRC visibly
};
void PrintTo(const Spoiler& c, std::ostream* os) { *os << c.name; }


class Spoilt : public PcLink, public ::testing::WithParamInterface<Spoiler> {};

TEST_P(Spoilt, RequestIsNotRunUntilSilenceEmptiesTheBuffer) {
  exchange(GetParam().bytes);
  forget_output();
  exchange(kRead);
  EXPECT_TRUE(responses().empty());
  bool any_failure = false;
  for (const auto& l : lines()) any_failure |= l.rfind("fallo check:", 0) == 0;
  EXPECT_EQ(any_failure, GetParam().crc_message);

  silence();
  EXPECT_EQ(com_pc.iBytesRx, 0);
  EXPECT_EQ(request(kRead).result, 1);
}

Bytes bad_crc() {
  Bytes f = proto::read_request(5, 1);
  f.back() ^= 0xFF;
  return f;
}
Bytes long_length_byte() {
  Bytes f = proto::read_request(5, 1);
  f[4] = 40;  // never held: the frame never validates
  return f;
}

INSTANTIATE_TEST_SUITE_P(
    Reception, Spoilt,
    ::testing::Values(Spoiler{"at_inside_noise", {'\r', '@', 'x', '\n'}, false},
                      Spoiler{"other_header", {'@', 'A', 'B', 'C', 'D', 'E', 'F'}, false},
                      Spoiler{"failed_crc", bad_crc(), true},
                      Spoiler{"length_above_frame", long_length_byte(), false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Reception, SilenceRuleIsStrictlyMoreThan3000Milliseconds) {
  // A silent accelerometer keeps the passes short (no batch to read), so the
  // rule is seen to the millisecond.
  device().accelerometer().set_absent(device().now());
  deliver({'@', 'K'});
  pass();
  const std::uint32_t last = com_pc.ltimestamp;
  ASSERT_TRUE(device().run_until([&] { return board::millis_count >= last + 3000; }, 3.5));
  pass();
  EXPECT_EQ(com_pc.iBytesRx, 2) << "3000 ms are not yet more than 3000";
  ASSERT_TRUE(device().run_until([&] { return board::millis_count >= last + 3001; }, 0.01));
  pass();
  EXPECT_EQ(com_pc.iBytesRx, 0);
  EXPECT_EQ(com_pc.bufferRx[0], 0);
}

// How two requests meet in the passes that take them: any pass that holds
// bytes of both makes the CRC comparison fail, and neither runs.
struct BackToBack {
  const char* name;
  std::vector<std::size_t> chunks;  // bytes each pass takes, of the two requests
  std::size_t answered;
};
void PrintTo(const BackToBack& c, std::ostream* os) { *os << c.name; }


class TwoRequests : public PcLink, public ::testing::WithParamInterface<BackToBack> {};

TEST_P(TwoRequests, OnlyRequestsHeldAloneAtACheckAreRun) {
  Bytes both = proto::read_request(1, 1);
  const Bytes second = proto::read_request(2, 1);
  both.insert(both.end(), second.begin(), second.end());
  std::size_t at = 0;
  for (std::size_t n : GetParam().chunks) {
    deliver(Bytes(both.begin() + static_cast<std::ptrdiff_t>(at), both.begin() + static_cast<std::ptrdiff_t>(at + n)));
    pass();
    at += n;
  }
  ASSERT_EQ(at, both.size());
  EXPECT_EQ(responses().size(), GetParam().answered);
}

INSTANTIATE_TEST_SUITE_P(Reception, TwoRequests,
                         ::testing::Values(BackToBack{"each_in_its_own_pass", {13, 13}, 2},
                                           BackToBack{"both_in_one_pass", {26}, 0},
                                           BackToBack{"tail_and_head_in_one_pass", {10, 6, 10}, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Reception, BackToBackRequestsAtLineSpeedMeetInOnePass) {
  // A normal pass that reads a batch of samples over the 100 kHz bus lasts
  // longer than a request takes on the 38400-baud line, so a second request
  // sent right behind the first is held with it: the check compares the
  // last two held bytes and fails, and neither runs. The PC must wait for
  // each response; after 3 s of silence the link takes requests again.
  Bytes both = proto::read_request(1, 1);
  const Bytes second = proto::mode_request(proto::Action::ManualLed, 0);
  both.insert(both.end(), second.begin(), second.end());
  exchange(both);
  EXPECT_TRUE(responses().empty());
  ASSERT_FALSE(lines().empty());
  EXPECT_EQ(lines()[0].rfind("fallo check:", 0), 0u);
  silence();
  EXPECT_EQ(request(proto::read_request(1, 1)).result, 1);
}

TEST_F(Reception, RequestsOneAfterTheOthersResponseAreAllAnswered) {
  for (std::uint32_t address : {0u, 5u, 20u}) EXPECT_EQ(request(proto::read_request(address, 1)).result, 1);
}

// One header letter other than "KOV" (with the CRC made right over it) or
// than "DBG": neither answered nor toggling, whichever letter it is.
TEST_F(Reception, EveryLetterOfBothHeadersIsChecked) {
  for (std::size_t at = 1; at <= 3; ++at) {
    Bytes frame = kRead;
    frame[at] = 'X';
    const auto crc = proto::crc16_modbus(std::span(frame).first(frame.size() - 2));
    frame[frame.size() - 2] = static_cast<std::uint8_t>(crc >> 8);
    frame[frame.size() - 1] = static_cast<std::uint8_t>(crc);
    exchange(frame);
    silence();
    Bytes toggle = proto::debug_toggle();
    toggle[at] = 'X';
    exchange(toggle);
    silence();
    EXPECT_TRUE(responses().empty()) << "request header letter " << at;
    EXPECT_EQ(cdebug, 0) << "debug header letter " << at;
    EXPECT_TRUE(lines().empty()) << "header letter " << at;
  }
}

// ---- Debug toggle ---------------------------------------------------------------

TEST_F(Reception, DebugToggleOnceOnThenOnceOff) {
  exchange(proto::debug_toggle());
  silence();
  EXPECT_EQ(cdebug, 1);
  exchange(proto::debug_toggle());
  silence();
  EXPECT_EQ(cdebug, 0);
  // While on, the status block comes once a second in between.
  std::vector<std::string> toggles;
  for (const auto& line : lines())
    if (line.rfind(" - Debug", 0) == 0) toggles.push_back(line);
  EXPECT_EQ(toggles, (std::vector<std::string>{" - Debug ON - ", " - Debug OFF - "}));
  EXPECT_GT(lines().size(), toggles.size());
  EXPECT_TRUE(responses().empty());
}

TEST_F(Reception, DebugToggleNeedsASixthByte) {
  for (const Bytes& partial : {Bytes{'@', 'D', 'B', 'G'}, Bytes{'@', 'D', 'B', 'G', '\r'}}) {
    exchange(partial);
    EXPECT_EQ(cdebug, 0);
    silence();
    EXPECT_EQ(cdebug, 0) << "silence drops it untouched";
  }
  deliver({'@', 'D', 'B', 'G', '\r'});
  pass();
  EXPECT_EQ(cdebug, 0);
  deliver({'\n'});
  pass();
  EXPECT_EQ(cdebug, 1);
  EXPECT_EQ(lines(), (std::vector<std::string>{" - Debug ON - "}));
}

TEST_F(Reception, DebugToggleRepeatsOnEveryPassThatTakesMoreBytes) {
  deliver(proto::debug_toggle());
  pass();
  EXPECT_EQ(cdebug, 1);
  // A request sent too soon is appended: each pass that takes some of it
  // toggles again, and it is not run.
  deliver(Bytes(kRead.begin(), kRead.begin() + 5));
  pass();
  deliver(Bytes(kRead.begin() + 5, kRead.end()));
  pass();
  EXPECT_EQ(cdebug, 1);
  EXPECT_EQ(lines(), (std::vector<std::string>{" - Debug ON - ", " - Debug OFF - ", " - Debug ON - "}));
  EXPECT_TRUE(responses().empty());
}

// ---- A full buffer -----------------------------------------------------------------------

TEST_F(Reception, FullBufferThatFailsIsDroppedWhileBytesKeepComing) {
  // 128 held bytes that can never be a frame, and the PC not falling
  // silent: the next '@' after them starts afresh.
  Bytes stream = {'@', 'X'};
  stream.resize(200, 'z');
  stream.insert(stream.end(), kRead.begin(), kRead.end());
  deliver(stream);
  for (int i = 0; i < 4; ++i) pass();
  EXPECT_EQ(responses().size(), 1u);
  EXPECT_EQ(com_pc.iBytesRx, 0);
}

TEST_F(Reception, FullBufferStartingWithTheDebugToggleTogglesOnce) {
  Bytes stream = proto::debug_toggle();
  stream.resize(300, 'z');
  deliver(stream);
  for (int i = 0; i < 10; ++i) pass();
  EXPECT_EQ(cdebug, 1);
  EXPECT_EQ(lines(), (std::vector<std::string>{" - Debug ON - "}));
}

TEST_F(Reception, FullBufferThatFailsItsCrcIsReportedOnceAndDropped) {
  Bytes stream = proto::write_request(600, Bytes(115, 0xA5));
  stream.back() ^= 1;
  stream.push_back('@');  // more waiting
  deliver(stream);
  for (int i = 0; i < 5; ++i) pass();
  EXPECT_EQ(lines().size(), 1u);
  EXPECT_EQ(com_pc.iBytesRx, 1) << "the waiting '@' starts the next frame";
}

TEST_F(Reception, LargestRequestFillsTheBufferAndRuns) {
  const Bytes frame = proto::write_request(600, Bytes(115, 0xA5));
  ASSERT_EQ(frame.size(), 128u);
  deliver(frame);
  pass();
  ASSERT_EQ(responses().size(), 1u);
  EXPECT_EQ(responses()[0].result, 1);
}

// ---- millis() wrapping -----------------------------------------------------------------

class ReceptionNearMillisWrap : public PcLink {
 protected:
  // millis() wraps to 0 one second after power-on.
  ReceptionNearMillisWrap() : PcLink(board::sim::DeviceOptions{0xFFFFFFFFu - 1000u}) {}
};

TEST_F(ReceptionNearMillisWrap, PausedFrameIsKeptAndSilenceStillDropsAcrossTheWrap) {
  // A short pause within a frame is not silence, even where the timestamp
  // plus 3000 ms passes the top of the 32-bit count.
  exchange(Bytes(kRead.begin(), kRead.begin() + 7), 0.02);
  exchange(Bytes(kRead.begin() + 7, kRead.end()));
  EXPECT_EQ(responses().size(), 1u);

  exchange(Bytes(kRead.begin(), kRead.begin() + 7));
  silence();  // across the wrap
  EXPECT_EQ(com_pc.iBytesRx, 0);
  EXPECT_EQ(request(kRead).result, 1);
}

}  // namespace
