// The ADXL345 driver against the bus: the register traffic of each routine,
// the decoding of one sample, the average, and what a silent part gives.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "board/sim/host/virtual_device.h"
#include "firmware/adxl345.h"
#include "firmware/globals.h"

namespace {

using board::sim::Cycles;
using board::sim::I2cTarget;
using board::sim::VirtualDevice;

// A part at 0x53 that answers each read transfer with the next scripted
// reply (a reply may be short or empty) and acknowledges as told.
class ScriptedPart final : public I2cTarget {
 public:
  bool acknowledge(Cycles) override { return answers; }
  bool write_byte(std::uint8_t, bool, Cycles) override { return true; }
  std::optional<std::uint8_t> read_byte(bool first, Cycles) override {
    if (first) {
      reply.clear();
      given = 0;
      if (!replies.empty()) {
        reply = replies.front();
        replies.pop_front();
      }
    }
    // A short reply lets go of the bus after its last byte.
    if (given >= reply.size()) return std::nullopt;
    return reply[given++];
  }
  bool answers = true;
  std::deque<std::vector<std::uint8_t>> replies;
  std::vector<std::uint8_t> reply;
  std::size_t given = 0;
};

// One six-byte reply for a sample of three counts.
std::vector<std::uint8_t> sample_bytes(int x, int y, int z) {
  std::vector<std::uint8_t> b;
  for (int v : {x, y, z}) {
    b.push_back(static_cast<std::uint8_t>(v & 0xFF));
    b.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
  }
  return b;
}

std::vector<std::string> traffic(const VirtualDevice& device) {
  std::vector<std::string> out;
  for (const auto& t : device.bus_log()) out.push_back(board::sim::describe(t));
  return out;
}

class Driver : public ::testing::Test {
 protected:
  Driver() {
    device.start_board();
    device.board().i2c().attach(ADXL345_DIRECCION, &part);
    device.log_bus(true);
  }
  VirtualDevice device;
  ScriptedPart part;
};

TEST_F(Driver, ConfigurationAndStopSequencesInOrder) {
  cmuestras_filtro = 5;
  part.replies.push_back({0x83});  // INT_SOURCE, discarded
  configurar_acelerometro();
  const std::vector<std::string> configuration = {
      "W 30",    "R 83",   // INT_SOURCE read: pointer set by a STOP-ended write, then one byte
      "W 31 0B",  // DATA_FORMAT: full resolution, +-16 g, right-justified, INT active high
      "W 27 00",  // ACT_INACT_CTL
      "W 2A 00",  // TAP_AXES
      "W 2C 0E",  // BW_RATE: 1600 Hz
      "W 2E 00",  // INT_ENABLE off while the FIFO is set
      "W 38 45",  // FIFO_CTL: FIFO mode, watermark 5
      "W 2F 00",  // INT_MAP: all to INT1
      "W 2E 02",  // INT_ENABLE: Watermark only
      "W 2D 08",  // POWER_CTL: Measure
  };
  EXPECT_EQ(traffic(device), configuration);

  device.board().i2c().clear_log();
  parar_acelerometro();
  EXPECT_EQ(traffic(device), (std::vector<std::string>{"W 38 01", "W 2E 00", "W 2D 00"}));
}

TEST_F(Driver, FifoWatermarkIsTheSampleCountAtEachConfiguration) {
  const std::pair<uint8_t, const char*> cases[] = {{5, "W 38 45"}, {10, "W 38 4A"}, {15, "W 38 4F"}};
  for (const auto& [muestras, expected] : cases) {
    device.board().i2c().clear_log();
    cmuestras_filtro = muestras;
    configurar_acelerometro();
    EXPECT_EQ(traffic(device).at(7), expected) << int{muestras};
  }
}

TEST_F(Driver, NewSampleCountChangesReadsPerAverageAtOnceButTheWatermarkOnlyAtTheNextConfiguration) {
  auto& adxl = device.accelerometer();
  device.board().i2c().attach(ADXL345_DIRECCION, &adxl);
  cmuestras_filtro = 5;
  configurar_acelerometro();
  cmuestras_filtro = 10;  // a configuration load, with no configuration sequence after it
  device.board().i2c().clear_log();
  int16_t x = 0, y = 0, z = 0;
  media_aceleracion(&x, &y, &z);
  EXPECT_EQ(traffic(device).size(), 20u) << "ten pointer writes and ten data reads";
  EXPECT_EQ(adxl.peek(ADXL345_FIFO_CTL, device.now()), 0x45);
  parar_acelerometro();
  configurar_acelerometro();
  EXPECT_EQ(adxl.peek(ADXL345_FIFO_CTL, device.now()), 0x4A);
}

struct ReadCase {
  const char* name;
  std::vector<std::uint8_t> reply;
  uint8_t result;
  int16_t x, y, z;
};

TEST_F(Driver, SampleReadDecodesSixBytesAndDropsAnythingElseWhole) {
  const ReadCase cases[] = {
      {"low byte first, sign from the high byte", {0x10, 0x00, 0xF0, 0xFF, 0x00, 0x01}, 1, 16, -16, 256},
      {"extremes of +-16 g", {0xFF, 0x0F, 0x00, 0xF0, 0xFE, 0xFF}, 1, 4095, -4096, -2},
      {"five bytes", {0x10, 0x00, 0xF0, 0xFF, 0x00}, 0, 7, 8, 9},
      {"one byte", {0x10}, 0, 7, 8, 9},
      {"nothing", {}, 0, 7, 8, 9},
  };
  for (const auto& c : cases) {
    part.replies = {c.reply};
    int16_t x = 7, y = 8, z = 9;
    EXPECT_EQ(leer_aceleracion(&x, &y, &z), c.result) << c.name;
    EXPECT_EQ(x, c.x) << c.name;
    EXPECT_EQ(y, c.y) << c.name;
    EXPECT_EQ(z, c.z) << c.name;
  }
  device.board().i2c().clear_log();
  part.replies = {sample_bytes(1, 2, 3)};
  int16_t x, y, z;
  leer_aceleracion(&x, &y, &z);
  EXPECT_EQ(traffic(device), (std::vector<std::string>{"W 32", "R 01 00 02 00 03 00"}))
      << "one pointer write, one six-byte read";
}

struct AverageCase {
  const char* name;
  uint8_t muestras;
  std::vector<std::vector<std::uint8_t>> replies;
  int16_t x, y, z;
};

TEST_F(Driver, AverageTruncatesTowardZeroAndSkipsFailedReads) {
  const auto s = sample_bytes;
  const std::vector<std::uint8_t> fail = {0x01, 0x02, 0x03};
  // Fifteen samples of 3 then five of 1000: beyond the 15 the average can
  // hold, every read is made and the first 15 good ones are kept.
  auto twenty = std::vector(15, s(3, 3, 3));
  twenty.insert(twenty.end(), 5, s(1000, 1000, 1000));
  const AverageCase cases[] = {
      {"-6 / 5 is -1", 5, {s(-1, 1, 0), s(-1, 1, 0), s(-1, 1, 0), s(-1, 1, 0), s(-2, 2, 0)}, -1, 1, 0},
      {"rest on Z", 5, {s(0, 0, 256), s(2, 0, 256), s(0, -2, 258), s(0, 0, 256), s(0, 0, 256)}, 0, 0, 256},
      {"one failed read: over the four good", 5, {s(4, 4, 4), fail, s(8, 8, 8), s(8, 8, 8), s(8, 8, 9)}, 7, 7, 7},
      {"every read failed: zeros", 5, {fail, fail, fail, fail, fail}, 0, 0, 0},
      {"fifteen of the largest", 15, std::vector(15, s(4095, -4096, 4095)), 4095, -4096, 4095},
      {"ten, last one short", 10, {s(10, 0, 0), s(10, 0, 0), s(10, 0, 0), s(10, 0, 0), s(10, 0, 0), s(10, 0, 0),
                                   s(10, 0, 0), s(10, 0, 0), s(10, 0, 0), fail}, 10, 0, 0},
      {"twenty asked: no overrun of the 15 kept", 20, twenty, 3, 3, 3},
  };
  for (const auto& c : cases) {
    cmuestras_filtro = c.muestras;
    part.replies.assign(c.replies.begin(), c.replies.end());
    int16_t x = 111, y = 222, z = 333;
    media_aceleracion(&x, &y, &z);
    EXPECT_EQ(x, c.x) << c.name;
    EXPECT_EQ(y, c.y) << c.name;
    EXPECT_EQ(z, c.z) << c.name;
    EXPECT_TRUE(part.replies.empty()) << c.name << ": exactly cmuestras_filtro reads, none repeated";
  }
}

TEST_F(Driver, RegisterReadGivesTheFirstByteOr255) {
  part.replies = {{0x42}};
  EXPECT_EQ(leer_registro(ADXL345_INT_SOURCE), 0x42);
  part.replies = {{}};
  EXPECT_EQ(leer_registro(ADXL345_INT_SOURCE), 255) << "acknowledged, no byte";
  part.answers = false;
  part.replies = {{0x42}};
  EXPECT_EQ(leer_registro(ADXL345_INT_SOURCE), 255) << "address not acknowledged";
  EXPECT_EQ(traffic(device).back(), "R NACK");
}

}  // namespace
