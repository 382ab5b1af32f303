// The host side of the PC link on its own: CRC, frames, the splitter of the
// device's serial output, and the configuration byte map.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "tools/protocol/config_map.h"
#include "tools/protocol/crc16.h"
#include "tools/protocol/frames.h"
#include "tools/protocol/link_splitter.h"

namespace {

namespace proto = korvalt::protocol;
using proto::Bytes;

// The characters as bytes, without a terminating zero.
Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

TEST(ProtocolCrc, CheckValue) {
  EXPECT_EQ(proto::crc16_modbus(text("123456789")), 0x4B37);
  // With no bytes to work on, the CRC is still its starting value.
  EXPECT_EQ(proto::crc16_modbus({}), 0xFFFF);
}

// ---- Frames ---------------------------------------------------------------------------

TEST(ProtocolFrames, RequestBytesOnTheWire) {
  // Position and CRC high byte first; all 24 position bits.
  EXPECT_EQ(proto::read_request(0x010005, 21, 7),
            (Bytes{0x40, 'K', 'O', 'V', 13, 0, 7, 0x01, 0x00, 0x05, 21, 0x52, 0x7F}));
  // The length byte counts the whole frame: 13 bytes of header, fields and CRC plus 2 of data make
  // 15. Only the first 13 bytes are compared, which leaves out the CRC at the end.
  const Bytes w = proto::write_request(3, Bytes{160, 1});
  EXPECT_EQ(Bytes(w.begin(), w.begin() + 13), (Bytes{0x40, 'K', 'O', 'V', 15, 1, 0, 0, 0, 3, 2, 160, 1}));
  const Bytes m = proto::mode_request(proto::Action::ManualLed, 2);
  EXPECT_EQ(m.size(), 14u);
  EXPECT_EQ(m[5], 3);
  EXPECT_EQ(m[6], 3);
  EXPECT_EQ(m[10], 1) << "count 1";
  EXPECT_EQ(m[11], 2) << "argument";
  EXPECT_EQ(proto::debug_toggle(), text("@DBG\r\n"));
}

TEST(ProtocolFrames, RefusesWhatTheDeviceCannotReceive) {
  // One more than 0xFFFFFF, the largest position that 24 bits hold.
  EXPECT_THROW(proto::read_request(0x1000000, 1), std::invalid_argument);
  // 13 bytes of frame around 115 of data make 128, the largest request; one more data byte is
  // refused.
  EXPECT_THROW(proto::write_request(0, Bytes(116)), std::invalid_argument);
  EXPECT_EQ(proto::write_request(0, Bytes(115)).size(), 128u);
  EXPECT_THROW(proto::encode(proto::Response{0, 0, 0, 1, Bytes(52)}), std::invalid_argument);
}

TEST(ProtocolFrames, DecodesAResponse) {
  // Written out by hand, so that decoding is checked against known bytes and not against encode(),
  // which is then compared with the same bytes. The length 14 is 13 plus one data byte, and the
  // last two bytes are the CRC, high byte first.
  const Bytes frame = {0x23, 'K', 'O', 'V', 14, 0, 0, 0, 0, 3, 1, 0x2A, 0xD8, 0x85};
  const auto decoded = proto::decode_response(frame);
  ASSERT_TRUE(std::holds_alternative<proto::Response>(decoded));
  EXPECT_EQ(std::get<proto::Response>(decoded), (proto::Response{0, 0, 3, 1, {0x2A}}));
  EXPECT_EQ(proto::encode(std::get<proto::Response>(decoded)), frame);
}

TEST(ProtocolFrames, DecodeErrors) {
  // A response without data is the shortest frame, 13 bytes; dropping its last byte gives the
  // Short case.
  const Bytes good = proto::encode(proto::Response{1, 9, 0xABCDEF, 0, {}});
  // Changes one byte and leaves the CRC as it was. Frames with a wrong header or length therefore
  // fail their CRC too, and the errors expected below fix the order of the checks: header, length,
  // then CRC.
  auto changed = [&](std::size_t at, std::uint8_t v) {
    Bytes b = good;
    b[at] = v;
    return b;
  };
  struct Case {
    Bytes frame;
    proto::FrameError error;
  };
  const std::vector<Case> cases = {
      {Bytes(good.begin(), good.end() - 1), proto::FrameError::Short},
      {changed(0, '@'), proto::FrameError::BadHeader},
      {changed(3, 'W'), proto::FrameError::BadHeader},
      {changed(4, 14), proto::FrameError::BadLength},
      {changed(9, 0xEE), proto::FrameError::BadCrc},
      {changed(12, good[12] ^ 1), proto::FrameError::BadCrc},
  };
  for (const auto& c : cases) {
    const auto decoded = proto::decode_response(c.frame);
    ASSERT_TRUE(std::holds_alternative<proto::FrameError>(decoded));
    EXPECT_EQ(std::get<proto::FrameError>(decoded), c.error) << proto::describe(c.error);
  }
}

// ---- Splitter -----------------------------------------------------------------------------

// Fed in pieces cut by `cuts` (or whole); `by_byte`: a byte at a time, each
// offered to extend_line() first, as a reader that times each event does.
std::vector<proto::LinkEvent> split(const Bytes& stream, std::mt19937* cuts = nullptr, bool by_byte = false) {
  // Collects all events of one stream, whichever way it is fed. After a run by single bytes, `at`
  // is at the end and the second loop has nothing left to do.
  proto::LinkSplitter s;
  std::vector<proto::LinkEvent> out;
  std::size_t at = 0;
  for (; by_byte && at < stream.size(); ++at)
    if (!s.extend_line(stream[at]))
      for (auto& e : s.feed(std::span(stream).subspan(at, 1))) out.push_back(std::move(e));
  while (at < stream.size()) {
    // Pieces of 1 to 7 bytes cut through headers, length bytes and CRCs; the last piece is
    // shortened to what is left.
    const std::size_t n = cuts ? 1 + (*cuts)() % 7 : stream.size();
    const std::size_t take = std::min(n, stream.size() - at);
    for (auto& e : s.feed(std::span(stream).subspan(at, take))) out.push_back(std::move(e));
    at += take;
  }
  // Brings out what is still held when the stream ends: a line without its line feed, or a frame
  // cut short.
  for (auto& e : s.finish()) out.push_back(std::move(e));
  return out;
}

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// These data bytes would start a frame or end a line if the splitter looked at them, so it has to
// go by the length byte.
const proto::Response kRead{0, 0, 0x010005, 1, {1, 3, '#', 10, 13}};  // data holding '#', LF and CR
const proto::Response kWrite{1, 0, 3, 1, {}};

TEST(ProtocolSplitter, TextAndFramesInOrderHoweverTheBytesAreCut) {
  const Bytes stream = cat({text("cargado:\r\nm:10\r\n"), proto::encode(kRead), text("fallo check:4B37\r\n"),
                            proto::encode(kWrite), proto::encode(kRead), text("tail")});
  const std::vector<proto::LinkEvent> expected = {
      proto::TextLine{"cargado:"}, proto::TextLine{"m:10"}, kRead, proto::TextLine{"fallo check:4B37"},
      kWrite, kRead, proto::TextLine{"tail"}};
  EXPECT_EQ(split(stream), expected);
  // The path through extend_line() must give the same events as feed() alone.
  EXPECT_EQ(split(stream, nullptr, true), expected);
  // A fixed seed gives the same cuts in each run, so a failing pattern number can be run again.
  std::mt19937 rng(3);
  for (int i = 0; i < 50; ++i) ASSERT_EQ(split(stream, &rng), expected) << "cut pattern " << i;
}

TEST(ProtocolSplitter, FrameInsideATextLineLeavesTheLineWhole) {
  const Bytes stream = cat({text("Detectado "), proto::encode(kWrite), text("impacto\r\n")});
  // The frame comes first because its event is complete before the line that surrounds it has
  // ended.
  EXPECT_EQ(split(stream), (std::vector<proto::LinkEvent>{kWrite, proto::TextLine{"Detectado impacto"}}));
}

TEST(ProtocolSplitter, GarbageIsSetApartAndTheNextFrameStillFound) {
  // Byte 11 is the first data byte; changing it makes the CRC fail while header and length stay
  // good.
  Bytes corrupt = proto::encode(proto::Response{0, 0, 0x10, 1, {1, 2, 3}});
  corrupt[11] ^= 0x40;
  // A second '#' in the data or CRC could be taken as the start of another frame, and the expected
  // single piece of garbage would no longer hold.
  ASSERT_EQ(std::count(corrupt.begin(), corrupt.end(), '#'), 1);
  Bytes cut = proto::encode(kWrite);
  // The length byte still says 13, so the 8 bytes left and the first 5 of the next frame are taken
  // together at first. The splitter must go back to the second '#' or it would lose a good frame.
  cut.resize(8);  // a real frame follows straight away
  // No frame is shorter than 13 bytes, so a length of 3 is refused at once: the four header bytes
  // become garbage and the 3 is read again as text.
  const Bytes bad_length = {'#', 'K', 'O', 'V', 3};
  const Bytes stream = cat({text("a#b\r\n"), corrupt, cut, proto::encode(kWrite), bad_length, text("x\n")});
  const std::vector<proto::LinkEvent> expected = {
      proto::TextLine{"a#b"}, proto::Garbage{corrupt}, proto::Garbage{cut}, kWrite,
      proto::Garbage{Bytes{'#', 'K', 'O', 'V'}},
      proto::TextLine{"\x03x"},  // the length byte was text after all
  };
  EXPECT_EQ(split(stream), expected);
  EXPECT_EQ(split(stream, nullptr, true), expected);
}

TEST(ProtocolSplitter, UnfinishedFrameAtTheEndIsGarbage) {
  Bytes f = proto::encode(kRead);
  f.pop_back();
  // Text begun before the frame is given out ahead of it, even though no line feed came.
  EXPECT_EQ(split(cat({text("ok"), f})), (std::vector<proto::LinkEvent>{proto::TextLine{"ok"}, proto::Garbage{f}}));
}

TEST(ProtocolSplitter, EndlessLineIsGivenUpInBoundedPieces) {
  proto::LinkSplitter s;
  // 7000 bytes without a line feed in all; the splitter must keep giving up pieces and not store
  // the line without limit.
  const Bytes chunk(700, 'a');
  std::size_t garbage = 0;
  for (int i = 0; i < 10; ++i)
    for (const auto& e : s.feed(chunk)) garbage += std::holds_alternative<proto::Garbage>(e);
  EXPECT_GE(garbage, 6u);
  // A byte at a time, each piece is the longest line and no byte is lost.
  const Bytes endless(3 * proto::LinkSplitter::kMaxLine + 10, 'a');
  const auto pieces = split(endless, nullptr, true);
  ASSERT_EQ(pieces.size(), 4u);
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(std::get<proto::Garbage>(pieces[i]).bytes.size(), proto::LinkSplitter::kMaxLine + 1) << i;
  EXPECT_EQ(std::get<proto::TextLine>(pieces[3]).text.size(), 7u);  // what the three pieces left
}

// ---- Configuration byte map -------------------------------------------------------------

TEST(ProtocolConfigMap, CoversAddresses0To20OnceEach) {
  // The address the next setting must have. Adding up the widths shows both gaps and overlaps in
  // the table.
  unsigned next = 0;
  for (const auto& s : proto::settings()) {
    EXPECT_EQ(s.address, next) << s.key;
    next += s.width;
    // Compared by address: the lookup must return the table's own entry, not a copy.
    EXPECT_EQ(proto::find_setting(s.key), &s);
    // Settings up to address 13 are the loaded ones, and only these have an accepted range and a
    // repair value.
    EXPECT_EQ(s.loaded, s.address <= 13) << s.key;
    EXPECT_EQ(s.accepted.has_value(), s.loaded) << s.key;
    EXPECT_EQ(s.repair.has_value(), s.loaded) << s.key;
    // A repair value outside its own range would be refused again.
    if (s.repair) EXPECT_TRUE(s.accepted->contains(*s.repair)) << s.key;
  }
  EXPECT_EQ(next, proto::kConfigBytes);
  EXPECT_EQ(proto::find_setting("nonsense"), nullptr);
}

TEST(ProtocolConfigMap, FirstStartBlockDecodesToTheDefaults) {
  const auto block = proto::first_start_block();
  // Values of two bytes have the high byte first, so 0, 100 at address 4 is a delay of 100 ms.
  // Thresholds in g are stored in tenths (30 is 3.0 g), and the sample count is a code: 1 stands
  // for 10 samples.
  EXPECT_EQ(block, (Bytes{1, 3, 1, 30, 0, 100, 10, 0, 1, 50, 0, 100, 10, 0, 2, 0, 45, 0, 100, 0, 0}));
  std::vector<std::string> texts;
  for (const auto& v : proto::decode_config(block)) {
    EXPECT_TRUE(v.accepted) << v.setting->key;
    texts.push_back(std::string(v.setting->key) + "=" + v.text);
  }
  EXPECT_EQ(texts, (std::vector<std::string>{
                       "sample_count=10 samples", "impact_axis=3", "light_enable=1", "light_threshold=3.0 g",
                       "light_delay=100 ms", "light_alarm_time=10 s", "light_invert=0", "severe_enable=1",
                       "severe_threshold=5.0 g", "severe_delay=100 ms", "severe_alarm_time=10 s", "severe_invert=0",
                       "tilt_axis=2", "permanent_enable=0", "permanent_threshold=45", "permanent_delay=100",
                       "permanent_invert=0", "rocking_enable=0"}));
  // One byte short of the 21 the map covers.
  EXPECT_THROW(proto::decode_config(Bytes(20)), std::invalid_argument);
}

TEST(ProtocolConfigMap, AcceptedRangesAtTheirEdges) {
  // Bytes put at one address of an otherwise default block, and whether the setting there is then
  // accepted.
  struct Case {
    unsigned address;
    Bytes bytes;
    bool accepted;
  };
  // Mostly pairs on either side of a limit. For the delay at address 4, 0x270F is 9999 and passes,
  // while 0x2710 is 10000 and does not.
  const std::vector<Case> cases = {
      {0, {2}, true},    {0, {3}, false},          {1, {3}, true},   {1, {4}, false},  {2, {2}, false},
      {3, {0}, false},   {3, {1}, true},           {3, {159}, true}, {3, {160}, false},
      {9, {20}, false},  {9, {21}, true},          {4, {0x27, 0x0F}, true}, {4, {0x27, 0x10}, false},
      {6, {0}, false},   {6, {99}, true},          {12, {100}, false}, {13, {2}, false},
      {16, {255}, true},  // carried, never checked
  };
  for (const auto& c : cases) {
    Bytes block = proto::first_start_block();
    std::copy(c.bytes.begin(), c.bytes.end(), block.begin() + c.address);
    const auto values = proto::decode_config(block);
    // Searched by address, because two-byte settings make index and address differ: the setting at
    // address 6 is the sixth value, at index 5.
    const auto v = std::find_if(values.begin(), values.end(),
                                [&](const auto& value) { return value.setting->address == c.address; });
    ASSERT_NE(v, values.end()) << "no setting at address " << c.address;
    EXPECT_EQ(v->accepted, c.accepted) << v->setting->key << " " << v->text;
  }
  Bytes block = proto::first_start_block();
  // A code with no known sample count is still shown as text, but has no value.
  block[0] = 7;
  EXPECT_EQ(proto::decode_config(block)[0].text, "code 7");
  EXPECT_FALSE(proto::decode_config(block)[0].value.has_value());
}

TEST(ProtocolConfigMap, EncodesValuesInTheirUnits) {
  const auto& s = *proto::find_setting("light_threshold");
  EXPECT_EQ(proto::encode_setting(s, 3.5), Bytes{35});
  EXPECT_EQ(proto::encode_setting(s, 15.9), Bytes{159});
  // Stored as its code, 2, not as the number 15.
  EXPECT_EQ(proto::encode_setting(*proto::find_setting("sample_count"), 15), Bytes{2});
  EXPECT_EQ(proto::encode_setting(*proto::find_setting("severe_delay"), 10000), (Bytes{0x27, 0x10}));
  // 3.55 g would be 35.5 tenths; it is refused, not rounded.
  EXPECT_THROW(proto::encode_setting(s, 3.55), std::invalid_argument);
  // 256 tenths do not fit in the setting's single byte.
  EXPECT_THROW(proto::encode_setting(s, 25.6), std::invalid_argument);
  // No code stands for 7 samples.
  EXPECT_THROW(proto::encode_setting(*proto::find_setting("sample_count"), 7), std::invalid_argument);
  EXPECT_THROW(proto::encode_setting(*proto::find_setting("light_delay"), -1), std::invalid_argument);
  // This time is stored in whole seconds.
  EXPECT_THROW(proto::encode_setting(*proto::find_setting("light_alarm_time"), 2.5), std::invalid_argument);
}

}  // namespace
