// The commands of the PC link and their responses: reading and writing the
// 1024-byte store, the reload after a write, mode control with its pin
// writes, and requests that get no answer.
#include <Arduino.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "firmware/eeprom_flash.h"
#include "firmware/globals.h"
#include "firmware/procesado.h"
#include "tests/pc_link_fixture.h"

namespace {

using namespace pc_link_test;
using board::sim::Drive;

const Bytes kFirstStart = {1, 3, 1, 30, 0, 100, 10, 0, 1, 50, 0, 100, 10, 0, 2, 0, 45, 0, 100, 0, 0};

class Commands : public PcLink {
 protected:
  // A recognisable pattern in the free part of the store and at its end.
  void fill_pattern() {
    for (int a = 21; a < 1024; ++a) EEPROM.update(a, static_cast<std::uint8_t>(a * 7));
    EEPROM.commit();
  }
  static std::uint8_t pattern(int a) { return static_cast<std::uint8_t>(a * 7); }
  Bytes stored(int from, int n) {
    Bytes out;
    for (int a = from; a < from + n; ++a) out.push_back(EEPROM.read(a));
    return out;
  }
};

// ---- Read ---------------------------------------------------------------------------------

TEST_F(Commands, ReadAfterAFirstStartGivesTheDefaults) {
  const Response r = request(proto::read_request(0, 21));
  EXPECT_EQ(r.result, 1);
  EXPECT_EQ(r.data, kFirstStart);
  EXPECT_EQ(proto::encode(r).size(), 34u);
}

struct ReadCase {
  const char* name;
  std::uint32_t position;
  std::uint8_t count;
  std::uint8_t result;
  std::size_t data;  // data bytes in the response
  int first;         // image address of the first byte, when read
};
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }


class Reads : public Commands, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(Reads, ResultEchoAndData) {
  fill_pattern();
  const auto& c = GetParam();
  const Response r = request(proto::read_request(c.position, c.count, 0x5A));
  EXPECT_EQ(r.command, 0);
  EXPECT_EQ(r.subcommand, 0x5A);
  EXPECT_EQ(r.position, c.position) << "all 24 bits echoed";
  EXPECT_EQ(r.result, c.result);
  ASSERT_EQ(r.data.size(), c.data);
  for (std::size_t i = 0; i < r.data.size(); ++i)
    EXPECT_EQ(r.data[i], c.result == 1 ? pattern(c.first + static_cast<int>(i)) : 0) << i;
}

INSTANTIATE_TEST_SUITE_P(
    Commands, Reads,
    ::testing::Values(
        ReadCase{"count_0", 100, 0, 1, 0, 0},
        ReadCase{"offset_7_takes_no_part", 0x010105, 3, 1, 3, 0x0105},
        ReadCase{"last_byte", 1023, 1, 1, 1, 1023},
        ReadCase{"largest_count", 973, 51, 1, 51, 973},
        ReadCase{"address_1024", 1024, 4, 0, 4, 0},
        // Refused by the address alone: the range of no bytes would fit.
        ReadCase{"address_1024_count_0", 1024, 0, 0, 0, 0},
        ReadCase{"address_65535", 0xFFFF, 1, 0, 1, 0},
        // A range that runs past 1023 is refused whole, its bytes sent as 0.
        ReadCase{"past_the_end", 1020, 5, 0, 5, 0},
        // More than fits a 64-byte response: refused with no data bytes.
        ReadCase{"count_52", 0, 52, 0, 0, 0},
        ReadCase{"count_255", 0, 255, 0, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Write --------------------------------------------------------------------------------

struct WriteCase {
  const char* name;
  std::uint32_t position;
  std::uint8_t count;  // as sent
  std::size_t data;    // data bytes the frame carries
  std::uint8_t result;
};
void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.name; }


class Writes : public Commands, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(Writes, StoredWholeOrNotAtAll) {
  fill_pattern();
  const auto& c = GetParam();
  const int address = static_cast<int>(c.position & 0xFFFF);
  Bytes data(c.data);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(0xC0 + i);
  const Response r = request(proto::encode(proto::Request{1, 0x11, c.position, c.count, data}));
  EXPECT_EQ(r.command, 1);
  EXPECT_EQ(r.subcommand, 0x11);
  EXPECT_EQ(r.position, c.position);
  EXPECT_EQ(r.result, c.result);
  EXPECT_TRUE(r.data.empty());
  for (int a = 21; a < 1024; ++a) {
    const bool written = c.result == 1 && a >= address && a < address + c.count;
    ASSERT_EQ(EEPROM.read(a), written ? static_cast<std::uint8_t>(0xC0 + (a - address)) : pattern(a)) << "address " << a;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Commands, Writes,
    ::testing::Values(
        WriteCase{"some_bytes", 0x7F0064, 5, 5, 1},
        WriteCase{"count_0", 100, 0, 0, 1},
        WriteCase{"up_to_the_last_byte", 1019, 5, 5, 1},
        WriteCase{"largest_frame", 900, 115, 115, 1},
        WriteCase{"fewer_than_the_data", 200, 2, 6, 1},
        WriteCase{"address_1024", 1024, 1, 1, 0},
        WriteCase{"address_1024_count_0", 1024, 0, 0, 0},
        // Past 1023: refused whole, nothing written.
        WriteCase{"past_the_end", 1020, 5, 5, 0},
        // More than the frame carries: refused, nothing written.
        WriteCase{"count_beyond_the_data", 200, 5, 2, 0},
        // One past: the byte after the data is the CRC's.
        WriteCase{"count_one_past_the_data", 200, 3, 2, 0},
        WriteCase{"count_255_with_no_data", 200, 255, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Commands, WrittenBytesReadBackOverTheLink) {
  const Bytes tilt = {7, 1, 200, 0x12, 0x34, 1, 1};  // addresses 14 to 20: carried, not loaded
  EXPECT_EQ(request(proto::write_request(14, tilt)).result, 1);
  EXPECT_EQ(request(proto::read_request(14, 7)).data, tilt);
}

TEST_F(Commands, ShortFrameWithARightCrcDoesNotReplayTheFieldsOfAnEarlierFrame) {
  // From eight bytes to one short of the 13 of the command fields and the
  // CRC: the offsets past the frame hold what the write left.
  for (std::uint8_t length = 8; length < LONGITUD_MINIMA_TRAMA; ++length) {
    SCOPED_TRACE(int(length));
    forget_output();
    EXPECT_EQ(request(proto::write_request(300, Bytes{9})).result, 1);
    EEPROM.update(300, 0);
    Bytes short_frame = {'@', 'K', 'O', 'V', length, 1};
    short_frame.resize(length - 2u, 0);  // subcommand and address 0
    const auto crc = proto::crc16_modbus(short_frame);
    short_frame.push_back(static_cast<std::uint8_t>(crc >> 8));
    short_frame.push_back(static_cast<std::uint8_t>(crc));
    exchange(short_frame);
    EXPECT_EQ(responses().size(), 1u) << "only the write's";
    EXPECT_EQ(EEPROM.read(300), 0);
    EXPECT_EQ(com_pc.iBytesRx, 0) << "dropped like any frame that ran";
  }
}

TEST_F(Commands, WriteThenRepair) {
  struct Case {
    int address;
    std::uint8_t written;
    std::uint8_t read_back;
  };
  for (const Case c : {Case{0, 3, 1}, Case{3, 160, 30}, Case{9, 20, 50}, Case{6, 0, 10}}) {
    EXPECT_EQ(request(proto::write_request(c.address, Bytes{c.written})).result, 1) << c.address;
    EXPECT_EQ(request(proto::read_request(c.address, 1)).data, Bytes{c.read_back}) << c.address;
  }
  EXPECT_EQ(cmuestras_filtro, 10);
  EXPECT_FLOAT_EQ(config_impacto.fumbral_impacto_leve, 3.0f);
}

TEST_F(Commands, WithDebugOnTheReloadPrintsAfterAWriteResponseAndBeforeAModeResponse) {
  exchange(proto::debug_toggle());
  silence();
  forget_output();
  exchange(proto::write_request(100, Bytes{1}));
  exchange(proto::mode_request(proto::Action::SelectMode, 0));
  // Write response, the write's reload (11 lines), the mode command's
  // reload (11 lines), mode response.
  const auto events = sequence();
  ASSERT_EQ(events.size(), 24u);
  EXPECT_EQ(events[0], "<response>");
  EXPECT_EQ(events[1], "cargado:");
  EXPECT_EQ(events[12], "cargado:");
  EXPECT_EQ(events[23], "<response>");
  EXPECT_EQ(responses().size(), 2u);
}

// ---- Mode control -------------------------------------------------------------------------

struct ModeCase {
  const char* name;
  std::uint8_t subcommand;
  std::uint8_t argument;
  bool quick_test_running;
  std::uint8_t result;
  std::vector<std::pair<unsigned, Drive>> writes;  // in order
  std::uint8_t test_rapido;  // after
};
void PrintTo(const ModeCase& c, std::ostream* os) { *os << c.name; }


constexpr unsigned kOutputs[] = {8, 9, 11, 10};

class ModeControl : public Commands, public ::testing::WithParamInterface<ModeCase> {};

// Runs the request straight through the dispatcher, with every one of the
// six pins first set against the level the command will give it, so that
// the trace shows each write in its order.
TEST_P(ModeControl, PinWritesAndResult) {
  const auto& c = GetParam();
  test.en_test = 1;
  test.test_rapido = c.quick_test_running ? 1 : 0;
  test.posicion_test_rapido = 3;
  for (const auto& [pin, level] : c.writes) digitalWrite(pin, level == Drive::High ? LOW : HIGH);
  const auto before = device().pin_trace().size();

  Bytes frame = proto::mode_request(static_cast<proto::Action>(c.subcommand), c.argument);
  procesar_trama(frame.data(), static_cast<std::uint8_t>(frame.size()));

  std::vector<std::pair<unsigned, Drive>> writes;
  for (std::size_t i = before; i < device().pin_trace().size(); ++i)
    writes.emplace_back(device().pin_trace()[i].pin, device().pin_trace()[i].drive);
  EXPECT_EQ(writes, c.writes);
  EXPECT_EQ(test.test_rapido, c.test_rapido);
  const bool stopped = c.quick_test_running && c.subcommand >= 2 && c.subcommand <= 4;
  const bool position_cleared = stopped || c.subcommand == 1;
  EXPECT_EQ(test.posicion_test_rapido, position_cleared ? 0 : 3);
  EXPECT_EQ(test.en_test, 1) << "no mode change";

  pass();
  ASSERT_EQ(responses().size(), 1u);
  EXPECT_EQ(responses()[0], (Response{3, c.subcommand, 0, c.result, {}}));
}

const std::vector<std::pair<unsigned, Drive>> kLedOff = {{7, Drive::High}, {6, Drive::High}};
const std::vector<std::pair<unsigned, Drive>> kOutputsLow = {
    {8, Drive::Low}, {9, Drive::Low}, {11, Drive::Low}, {10, Drive::Low}};
std::vector<std::pair<unsigned, Drive>> join(std::vector<std::pair<unsigned, Drive>> a,
                                              const std::vector<std::pair<unsigned, Drive>>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
std::vector<std::pair<unsigned, Drive>> one_output(unsigned selected) {
  std::vector<std::pair<unsigned, Drive>> w;
  for (unsigned p : kOutputs) w.emplace_back(p, p == selected ? Drive::High : Drive::Low);
  return w;
}
std::vector<std::pair<unsigned, Drive>> led(Drive p7, Drive p6) { return {{7, p7}, {6, p6}}; }

INSTANTIATE_TEST_SUITE_P(
    Commands, ModeControl,
    ::testing::Values(
        ModeCase{"quick_test_start", 1, 1, false, 1, {}, 1},
        ModeCase{"quick_test_stop", 1, 0, true, 1, join(kOutputsLow, kLedOff), 0},
        // Only exactly 1 starts the quick test: any other argument stops it.
        ModeCase{"quick_test_2_stops", 1, 2, true, 1, join(kOutputsLow, kLedOff), 0},
        ModeCase{"outputs_none", 2, 0, false, 1, kOutputsLow, 0},
        ModeCase{"output_8", 2, 1, false, 1, one_output(8), 0},
        ModeCase{"output_9", 2, 2, false, 1, one_output(9), 0},
        ModeCase{"output_11", 2, 3, false, 1, one_output(11), 0},
        ModeCase{"output_10", 2, 4, false, 1, one_output(10), 0},
        ModeCase{"output_10_stops_quick_test", 2, 4, true, 1, join(kLedOff, one_output(10)), 0},
        ModeCase{"outputs_refused", 2, 5, false, 0, kOutputsLow, 0},
        ModeCase{"outputs_refused_stops_quick_test", 2, 200, true, 0, join(kLedOff, kOutputsLow), 0},
        ModeCase{"led_0", 3, 0, false, 1, led(Drive::High, Drive::High), 0},
        ModeCase{"led_1", 3, 1, false, 1, led(Drive::Low, Drive::High), 0},
        ModeCase{"led_2", 3, 2, false, 1, led(Drive::High, Drive::Low), 0},
        ModeCase{"led_3_stops_quick_test", 3, 3, true, 1, join(kOutputsLow, led(Drive::Low, Drive::Low)), 0},
        ModeCase{"led_refused", 3, 4, false, 0, kLedOff, 0},
        ModeCase{"accelerometer_stream", 4, 1, false, 1, {}, 0},
        ModeCase{"accelerometer_stream_stops_quick_test", 4, 0, true, 1, join(kLedOff, kOutputsLow), 0},
        ModeCase{"unknown_action", 5, 1, true, 0, {}, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Commands, AccelerometerStreamFlag) {
  for (std::uint8_t d : {1, 2, 1, 0}) {
    EXPECT_EQ(request(proto::mode_request(proto::Action::AccelerometerStream, d)).result, 1);
    EXPECT_EQ(test.test_acelerometro, d == 1 ? 1 : 0) << int(d);
  }
}

TEST_F(Commands, ModeSelect) {
  test.test_acelerometro = 1;
  EXPECT_EQ(request(proto::mode_request(proto::Action::SelectMode, 1)).result, 1);
  EXPECT_EQ(test.en_test, 1);
  EXPECT_EQ(test.test_rapido, 1);
  EXPECT_EQ(test.posicion_test_rapido, 1) << "from step 0, which the next pass ran at once";

  test.posicion_test_rapido = 4;
  EXPECT_EQ(request(proto::mode_request(proto::Action::SelectMode, 100)).result, 1);
  EXPECT_EQ(test.en_test, 100);
  EXPECT_EQ(cmuestras_filtro, 5);
  EXPECT_EQ(test.test_rapido, 1) << "the other fields unchanged";
  EXPECT_EQ(test.posicion_test_rapido, 4);

  EXPECT_EQ(request(proto::mode_request(proto::Action::SelectMode, 0)).result, 1);
  EXPECT_EQ(test.en_test, 0);
  EXPECT_EQ(test.test_rapido, 0);
  EXPECT_EQ(test.posicion_test_rapido, 0);
  EXPECT_EQ(test.test_acelerometro, 1) << "unchanged";
}

TEST_F(Commands, LeavingDiagnosticModeRestoresTheStoredSampleCount) {
  ASSERT_EQ(cmuestras_filtro, 10);
  request(proto::mode_request(proto::Action::SelectMode, 100));
  EXPECT_EQ(cmuestras_filtro, 5);
  request(proto::mode_request(proto::Action::SelectMode, 0));
  EXPECT_EQ(cmuestras_filtro, 10);
}

TEST_F(Commands, ModeControlWithCount0TakesTheCrcHighByteAsItsArgument) {
  // A 13-byte manual-outputs request whose CRC high byte is 2: pin 9.
  Bytes frame;
  for (std::uint32_t pos = 0;; ++pos) {
    frame = proto::encode(proto::Request{3, 2, pos, 0, {}});
    if (frame[11] == 2) break;
  }
  ASSERT_EQ(frame.size(), 13u);
  test.en_test = 1;  // in normal mode the next pass drives the outputs from the alarms again
  EXPECT_EQ(request(frame).result, 1);
  EXPECT_TRUE(device().pin(9));
  EXPECT_FALSE(device().pin(8));
}

TEST_F(Commands, OtherCommandsGetNoResponseAndChangeNothing) {
  fill_pattern();
  for (std::uint8_t command : {2, 4, 0x40, 255}) {
    exchange(proto::encode(proto::Request{command, 0, 100, 1, {0x55}}));
    EXPECT_EQ(com_pc.iBytesRx, 0) << "emptied all the same";
  }
  EXPECT_TRUE(responses().empty());
  EXPECT_TRUE(lines().empty());
  EXPECT_EQ(EEPROM.read(100), pattern(100));
}

TEST_F(Commands, ResponseFrameBytes) {
  // '#', "KOV", length, command, subcommand, position high first, result,
  // data, CRC high first; sent with nothing in between.
  EEPROM.update(5, 0x2A);
  exchange(proto::read_request(0x000005, 1));
  const auto& out = device().received();
  ASSERT_GE(out.size(), 14u);
  Bytes last;
  for (std::size_t i = out.size() - 14; i < out.size(); ++i) last.push_back(out[i].byte);
  Bytes expected = {'#', 'K', 'O', 'V', 14, 0, 0, 0, 0, 5, 1, 0x2A};
  const auto crc = proto::crc16_modbus(expected);
  expected.push_back(static_cast<std::uint8_t>(crc >> 8));
  expected.push_back(static_cast<std::uint8_t>(crc));
  EXPECT_EQ(last, expected);
  EXPECT_EQ(Bytes(vSalida, vSalida + 14), expected);
}

}  // namespace
