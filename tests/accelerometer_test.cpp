// The accelerometer model on its own and through the I2C master: registers,
// output rates, quantisation, the FIFO modes, INT_SOURCE and the INT1 level,
// multi-byte access, the faults, and what each transfer costs.
#include <Arduino.h>
#include <Wire.h>
#include <board_pins.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "board/sim/parts/accelerometer.h"
#include "board/sim/host/virtual_device.h"

namespace {

using board::sim::Accelerometer;
using board::sim::Cycles;
using board::sim::cycles;
using board::sim::from_seconds;
using board::sim::Timing;
using board::sim::Vec3;
using A = Accelerometer;

// Milliseconds in CPU cycles at 8 MHz. On the same scale one sample period at 1600 Hz is 5000
// cycles.
constexpr Cycles kMs = 8000;

// A steady acceleration.
class Fixed final : public board::sim::SignalSource {
 public:
  explicit Fixed(Vec3 v) : v_(v) {}
  Vec3 at(Cycles) const override { return v_; }

 private:
  Vec3 v_;
};

// X reads 2 x (index of the output sample since `first`, modulo 2000), in
// counts: every sample tells which one it is, even at 1600 Hz where the
// lowest bit is 0.
class Counter final : public board::sim::SignalSource {
 public:
  // `first` must be the time of sample 0 and `period` the part's sample period, or the readings no
  // longer number the samples.
  Counter(Cycles first, Cycles period) : first_(first), period_(period) {}
  // The division is an integer one, so the value holds for a whole period: three periods after
  // `first_` X is 6 counts. The modulo keeps the largest value at 3998 counts, below the clipping
  // limit of 4095.
  Vec3 at(Cycles t) const override { return {2.0 * static_cast<double>((t - first_) / period_ % 2000) / 256.0, 0, 1}; }

 private:
  Cycles first_, period_;
};

// Drives the model directly, without a bus or a processor. Time stands still at `t` until a test
// moves it, so several register accesses in a row happen at the same instant and no sample slips
// in between them.
class Model : public ::testing::Test {
 protected:
  void set(std::uint8_t reg, std::uint8_t value) {
    const std::uint8_t b[] = {reg, value};
    acc.write(b, 2, t);
  }
  // Uses the same pointer write and read as a bus master, so it has the side effects of a real
  // read: reading a data register this way takes a FIFO entry.
  std::uint8_t get(std::uint8_t reg) {
    acc.write(&reg, 1, t);
    std::uint8_t v = 0;
    acc.read(&v, 1, t);
    return v;
  }
  std::vector<std::uint8_t> read_from(std::uint8_t reg, std::size_t n) {
    acc.write(&reg, 1, t);
    std::vector<std::uint8_t> v(n);
    // Shrinks the result to the bytes the part really gave.
    v.resize(acc.read(v.data(), n, t));
    return v;
  }
  // Takes one entry from the FIFO. The low byte comes first: 0x00 then 0xFF make 0xFF00, which is
  // -256.
  int sample_x() {
    const auto b = read_from(A::DATAX0, 6);
    return static_cast<std::int16_t>(b[1] << 8 | b[0]);
  }
  // As the firmware sets it: 1600 Hz, FIFO mode with a watermark, Watermark
  // on INT1, full resolution +-16 g; `t` is then the first sample's time.
  Cycles measure(std::uint8_t fifo_ctl, std::uint8_t bw_rate = 0x0E) {
    set(A::DATA_FORMAT, 0x0B);
    set(A::BW_RATE, bw_rate);
    set(A::FIFO_CTL, fifo_ctl);
    set(A::INT_ENABLE, A::kWatermark);
    set(A::POWER_CTL, A::kMeasure);
    // The period has to be asked for after BW_RATE is written, since it follows from that
    // register.
    const Cycles first = t + cycles(Timing::AccelTurnOn) + acc.sample_period();
    // Installed before time moves on, so even the first sample comes from the counter and reads 0.
    acc.set_source(std::make_unique<Counter>(first, acc.sample_period()));
    t = first;
    return first;
  }
  Accelerometer acc;
  Cycles t = 1000;
};

// INT_SOURCE starts at 0x02, the Watermark bit, because the watermark level is 0 after a reset and
// an empty FIFO already meets it.
TEST_F(Model, ResetValuesAndReadOnlyRegisters) {
  const std::pair<std::uint8_t, std::uint8_t> at_reset[] = {
      {A::DEVID, 0xE5},      {A::BW_RATE, 0x0A},    {A::POWER_CTL, 0x00},  {A::INT_ENABLE, 0x00},
      {A::INT_MAP, 0x00},    {A::INT_SOURCE, 0x02}, {A::DATA_FORMAT, 0x00}, {A::FIFO_CTL, 0x00},
      {A::FIFO_STATUS, 0x00}, {A::OFSX, 0x00},       {A::DATAX0, 0x00},    {0x10, 0x00}};
  for (const auto& [reg, value] : at_reset) EXPECT_EQ(get(reg), value) << std::hex << int{reg};
  set(A::DEVID, 0x12);
  set(A::INT_SOURCE, 0xFF);
  set(A::THRESH_TAP, 0x5A);
  // The writes to the two read-only registers are ignored, while THRESH_TAP keeps its value, which
  // shows that the writes did reach the part.
  EXPECT_EQ(get(A::DEVID), 0xE5);
  EXPECT_EQ(get(A::INT_SOURCE), 0x02);
  EXPECT_EQ(get(A::THRESH_TAP), 0x5A);
  acc.power_on(t);
  EXPECT_EQ(get(A::THRESH_TAP), 0x00) << "power-on brings back the reset values";
}

TEST_F(Model, PointerAutoIncrementsOverMultiByteWritesAndReads) {
  // The first byte sets the pointer and the other two land in INT_ENABLE and INT_MAP. Reading four
  // bytes from BW_RATE then crosses POWER_CTL and ends on those two.
  const std::uint8_t burst[] = {A::INT_ENABLE, 0x02, 0x80};
  acc.write(burst, 3, t);
  EXPECT_EQ(read_from(A::BW_RATE, 4), (std::vector<std::uint8_t>{0x0A, 0x00, 0x02, 0x80}));
}

TEST_F(Model, OutputRateFromBwRateAndNothingInStandby) {
  // Over four seconds even the slowest rate gives a whole number of samples: 6.25 Hz x 4 s = 25.
  const std::pair<std::uint8_t, std::uint64_t> per_4s[] = {{0x0F, 12800}, {0x0E, 6400}, {0x0A, 400}, {0x06, 25}};
  for (const auto& [code, expected] : per_4s) {
    acc.power_on(t);
    measure(0x80, code);  // stream mode
    acc.fifo_entries(t + from_seconds(1));
    // Asking for the entries brings the model up to that time. The first second is then dropped
    // from the count, which leaves the window from 1 s to 5 s.
    acc.reset_stats();
    acc.fifo_entries(t + from_seconds(5));
    EXPECT_EQ(acc.stats().produced, expected) << std::hex << int{code};
  }
  const auto before = acc.stats().produced;
  // The model has already run to this time, so the standby write must not be dated earlier.
  t += from_seconds(5);
  set(A::POWER_CTL, 0x00);
  acc.fifo_entries(t + from_seconds(1));
  EXPECT_EQ(acc.stats().produced, before) << "standby takes no samples";
}

TEST_F(Model, FirstSampleOneTurnOnAndOnePeriodAfterMeasure) {
  // The top two bits of FIFO_CTL choose the mode, 0x40 being FIFO mode and 0x80 stream mode; the
  // low five hold the watermark level.
  const Cycles first = measure(0x40 | 1);
  EXPECT_EQ(acc.fifo_entries(first - 1), 0u);
  EXPECT_EQ(acc.fifo_entries(first), 1u);
  EXPECT_EQ(acc.fifo_entries(first + 5000), 2u) << "625 us apart at 1600 Hz";
}

// A format and rate, a steady acceleration on X, and the 16-bit word the data registers must then
// show.
struct QuantCase {
  const char* name;
  std::uint8_t data_format;
  std::uint8_t bw_rate;
  double g;
  std::int16_t word;
};

TEST_F(Model, QuantisationRangesClippingAndTheLowestBitAtHighRates) {
  // Rounding goes to the nearest count with halves upwards, so -1.5 gives -1 and -0.5 gives 0.
  // Where the lowest bit is forced to 0 it is cleared in two's complement, which moves negative
  // values down: -3 becomes -4, not -2.
  const QuantCase cases[] = {
      {"1 g, full res", 0x0B, 0x0E, 1.0, 256},
      {"-1 g, sign extended", 0x0B, 0x0E, -1.0, -256},
      {"3 counts at 800 Hz", 0x0B, 0x0D, 3 / 256.0, 3},
      {"3 counts at 1600 Hz: lowest bit 0", 0x0B, 0x0E, 3 / 256.0, 2},
      {"-3 counts at 1600 Hz", 0x0B, 0x0E, -3 / 256.0, -4},
      {"3 counts at 3200 Hz", 0x0B, 0x0F, 3 / 256.0, 2},
      {"rounds to nearest", 0x0B, 0x0D, 2.6 / 256.0, 3},
      {"half a count rounds up", 0x0B, 0x0D, -0.5 / 256.0, 0},
      {"negative, to nearest", 0x0B, 0x0D, -1.2 / 256.0, -1},
      {"negative half rounds up", 0x0B, 0x0D, -1.5 / 256.0, -1},
      {"half above the top clips", 0x0B, 0x0D, 4095.5 / 256.0, 4095},
      {"half below the bottom stays", 0x0B, 0x0D, -4096.5 / 256.0, -4096},
      {"NaN reads as the lowest count", 0x0B, 0x0D, std::nan(""), -4096},
      {"20 g clips at +-16 g", 0x0B, 0x0D, 20.0, 4095},
      {"-20 g clips", 0x0B, 0x0D, -20.0, -4096},
      {"20 g at 1600 Hz", 0x0B, 0x0E, 20.0, 4094},
      {"full res +-2 g clips at 10 bits", 0x08, 0x0D, 3.0, 511},
      {"full res +-4 g", 0x09, 0x0D, -5.0, -1024},
      {"10-bit +-2 g", 0x00, 0x0D, 1.0, 256},
      {"10-bit +-16 g: 32 a g", 0x03, 0x0D, 1.0, 32},
      {"10-bit +-16 g clips", 0x03, 0x0D, 20.0, 511},
      {"10-bit +-2 g at 1600 Hz: lowest bit 0", 0x00, 0x0E, 3 / 256.0, 2},
      {"10-bit +-4 g at 1600 Hz keeps it", 0x01, 0x0E, 3 / 128.0, 3},
      {"left-justified 13 bits", 0x0F, 0x0D, 1.0, 256 << 3},
  };
  for (const auto& c : cases) {
    // Back to the reset registers, so no case inherits the format or rate of the one before.
    acc.power_on(t);
    acc.set_source(std::make_unique<Fixed>(Vec3{c.g, 0, 0}));
    set(A::DATA_FORMAT, c.data_format);
    set(A::BW_RATE, c.bw_rate);
    set(A::POWER_CTL, A::kMeasure);
    t += 20 * kMs;  // bypass: the data registers hold the newest sample
    EXPECT_EQ(sample_x(), c.word) << c.name;
  }
}

// A source that is the same at every time is quantised once; a register
// written while measuring, or a new source, brings the words up to date.
TEST_F(Model, ASteadySourceFollowsTheFormatOffsetsAndSourceChangedWhileMeasuring) {
  acc.set_source(std::make_unique<board::sim::SteadySource>(Vec3{1.0, 0, 0}));
  set(A::DATA_FORMAT, 0x0B);
  set(A::BW_RATE, 0x0D);
  set(A::POWER_CTL, A::kMeasure);
  t += 20 * kMs;
  EXPECT_EQ(sample_x(), 256);
  set(A::DATA_FORMAT, 0x03);
  // Time for samples taken under the new setting to replace the one in the data registers.
  t += 20 * kMs;
  EXPECT_EQ(sample_x(), 32) << "10-bit +-16 g written while measuring";
  set(A::OFSX, 2);
  t += 20 * kMs;
  // Two offset counts are 31.2 mg, which at 32 counts a g is 1.0 count: 32 + 1 = 33. With the
  // source at -1 g the same offset gives -32 + 1 = -31.
  EXPECT_EQ(sample_x(), 33) << "1 g and 2 offset counts of 15.6 mg, at 32 a g";
  acc.set_source(std::make_unique<board::sim::SteadySource>(Vec3{-1.0, 0, 0}));
  t += 20 * kMs;
  EXPECT_EQ(sample_x(), -31) << "a new source, with the offset";
}

TEST_F(Model, FifoModeStopsAtThirtyTwoAndGivesTheOldestFirst) {
  measure(0x40 | 5);
  // 100 ms are 160 more periods, so 161 samples are produced for 32 places. The FIFO keeps samples
  // 0 to 31 and drops the later ones.
  t += 100 * kMs;
  EXPECT_EQ(get(A::FIFO_STATUS), 32);
  EXPECT_EQ(get(A::INT_SOURCE), A::kDataReady | A::kWatermark | A::kOverrun);
  EXPECT_EQ(acc.stats().produced - acc.stats().dropped, 32u);
  EXPECT_EQ(sample_x(), 0);
  EXPECT_EQ(sample_x(), 2);
  EXPECT_EQ(sample_x(), 4);
  EXPECT_EQ(get(A::FIFO_STATUS), 29);
  EXPECT_EQ(get(A::INT_SOURCE) & A::kOverrun, 0) << "cleared by the data reads";
  t += 5000;
  EXPECT_EQ(get(A::FIFO_STATUS), 30) << "storing goes on once there is room";
}

TEST_F(Model, StreamModeKeepsTheNewestThirtyTwo) {
  const Cycles first = measure(0x80 | 5);
  t = first + 99 * 5000;  // samples 0..99
  EXPECT_EQ(get(A::FIFO_STATUS), 32);
  // Samples 68 to 99 are the newest 32, and X is twice the index.
  EXPECT_EQ(sample_x(), 2 * 68);
  t = first + 100000 * 5000;  // a long gap costs no more than 32 samples
  // The newest sample is number 100000, so the oldest one kept is 99969. The counter wraps at
  // 2000, which leaves 1969 and an X of 3938.
  EXPECT_EQ(sample_x(), 2 * ((100000 - 31) % 2000));
}

TEST_F(Model, BypassHoldsTheNewestSampleAndFlagsOverrun) {
  const Cycles first = measure(0x00);
  t = first;
  EXPECT_EQ(get(A::FIFO_STATUS), 0);
  EXPECT_EQ(get(A::INT_SOURCE), A::kDataReady | A::kWatermark) << "Samples 0: Watermark at once";
  EXPECT_EQ(sample_x(), 0);
  EXPECT_EQ(get(A::INT_SOURCE) & A::kDataReady, 0) << "read";
  t = first + 2 * 5000;
  // Samples 1 and 2 arrived with no read between them, so sample 1 was overwritten: that is the
  // overrun.
  EXPECT_EQ(get(A::INT_SOURCE) & (A::kDataReady | A::kOverrun), A::kDataReady | A::kOverrun);
  EXPECT_EQ(sample_x(), 4);
  // The data read cleared DATA_READY and Overrun. Watermark stays, as a level of 0 is met by an
  // empty FIFO.
  EXPECT_EQ(get(A::INT_SOURCE), A::kWatermark);
}

TEST_F(Model, SwitchingToBypassEmptiesTheFifo) {
  measure(0x40 | 5);
  t += 10 * kMs;
  // 10 ms are 16 periods, so 17 entries wait here. Without them the emptiness checked next would
  // prove nothing.
  ASSERT_GT(get(A::FIFO_STATUS), 5);
  set(A::FIFO_CTL, 0x01);
  EXPECT_EQ(get(A::FIFO_STATUS), 0);
  set(A::FIFO_CTL, 0x45);
  EXPECT_EQ(get(A::FIFO_STATUS), 0);
}

TEST_F(Model, ADataReadPopsOneEntryWhateverItsLength) {
  t = measure(0x40 | 20) + 15 * 5000;  // 16 entries
  struct Read {
    std::uint8_t from;
    std::size_t bytes;
    int entries_after;
  };
  // What counts is whether the read touches a data register. Two bytes of Z or a single byte take
  // a whole entry, and so do seven bytes from DATA_FORMAT, which run on through all six data
  // registers. Two bytes from INT_SOURCE stop before them and FIFO_CTL lies after them.
  const Read reads[] = {{A::DATAX0, 6, 15}, {A::DATAX0 + 4, 2, 14}, {A::DATAX0, 1, 13},
                        {A::INT_SOURCE, 2, 13}, {A::DATA_FORMAT, 7, 12}, {A::FIFO_CTL, 2, 12}};
  for (const auto& r : reads) {
    read_from(r.from, r.bytes);
    EXPECT_EQ(acc.fifo_entries(t), static_cast<std::size_t>(r.entries_after)) << std::hex << int{r.from};
  }
  EXPECT_EQ(sample_x(), 2 * 4) << "the four popped samples are gone";
}

// What a listener hears: each data read with its sample and byte count,
// each INT_SOURCE read; nothing for other registers.
TEST_F(Model, AListenerHearsEveryDataReadAndEveryIntSourceRead) {
  // Writes down each call as text, so the order and content of all calls can be compared at once.
  struct Heard final : A::ReadListener {
    std::vector<std::string> what;
    void data_read(const A::Sample& s, std::size_t bytes, Cycles) override {
      what.push_back("data x=" + std::to_string(s.x) + " bytes=" + std::to_string(bytes));
    }
    void int_source_read(Cycles) override { what.push_back("int_source"); }
  } heard;
  t = measure(0x40 | 20) + 15 * 5000;
  acc.listen(&heard);
  const std::pair<std::uint8_t, std::size_t> reads[] = {
      {A::DATAX0, 6}, {A::DATAX0 + 4, 2}, {A::INT_SOURCE, 2}, {A::DATA_FORMAT, 7}, {A::FIFO_CTL, 2}};
  for (const auto& [from, bytes] : reads) read_from(from, bytes);
  // `acc` belongs to the fixture and outlives `heard`, so the listener must be taken off before
  // the test body ends. The read that follows must leave no trace in the list.
  acc.stop_listening(&heard);
  read_from(A::DATAX0, 6);
  EXPECT_EQ(heard.what, (std::vector<std::string>{"data x=0 bytes=6", "data x=2 bytes=2", "int_source",
                                                  "data x=4 bytes=6"}));
}

// The INT1 level expected with four entries and with five, on either side of a watermark of 5.
struct Int1Case {
  const char* name;
  std::uint8_t data_format;
  std::uint8_t int_enable;
  std::uint8_t int_map;
  bool below_watermark;
  bool at_watermark;
};

TEST_F(Model, Int1FollowsTheWatermarkAsEnabledMappedAndInverted) {
  const Int1Case cases[] = {
      {"watermark on INT1, active high", 0x0B, A::kWatermark, 0x00, false, true},
      {"INT_INVERT: active low", 0x2B, A::kWatermark, 0x00, true, false},
      {"mapped to INT2", 0x0B, A::kWatermark, A::kWatermark, false, false},
      {"not enabled", 0x0B, 0x00, 0x00, false, false},
      {"DATA_READY instead: high from the first sample", 0x0B, A::kDataReady, 0x00, true, true},
  };
  for (const auto& c : cases) {
    acc.power_on(t);
    // Must come before the register writes below, since it sets DATA_FORMAT and INT_ENABLE itself
    // and would undo them.
    const Cycles first = measure(0x40 | 5);
    set(A::DATA_FORMAT, c.data_format);
    set(A::INT_ENABLE, c.int_enable);
    set(A::INT_MAP, c.int_map);
    // Sample 0 arrives at `first`, so three periods later there are four entries.
    EXPECT_EQ(acc.int1(first + 3 * 5000), c.below_watermark) << c.name << ": four entries";
    EXPECT_EQ(acc.int1(first + 4 * 5000), c.at_watermark) << c.name << ": five entries";
  }
}

TEST_F(Model, Int1RisesAtTheWatermarkAndFallsWhenAReadTakesTheFifoBelowIt) {
  const Cycles first = measure(0x40 | 5);
  // The fifth sample is due at this time plus one cycle, so the level must still be low.
  EXPECT_FALSE(acc.int1(first + 4 * 5000 - 1));
  t = first + 4 * 5000;
  EXPECT_TRUE(acc.int1(t));
  get(A::INT_SOURCE);
  EXPECT_TRUE(acc.int1(t)) << "reading INT_SOURCE does not clear Watermark";
  // Takes one of the five entries, which leaves the FIFO under the watermark at the same instant.
  sample_x();
  EXPECT_FALSE(acc.int1(t)) << "four left";
  EXPECT_TRUE(acc.int1(t + 5000)) << "the next sample brings it back";
}

// ---- Through the I2C master --------------------------------------------------------

class OnTheBus : public ::testing::Test {
 protected:
  // The board has to be started before a test uses Wire or the pins.
  OnTheBus() { device.start_board(); }
  static void wire_write(std::uint8_t reg, std::uint8_t value) {
    Wire.beginTransmission(0x53);
    Wire.write(reg);
    Wire.write(value);
    Wire.endTransmission();
  }
  // Measures simulated time, not host time, so the results are the same on every machine.
  Cycles cost(const std::function<void()>& f) {
    const Cycles start = device.now();
    f();
    return device.now() - start;
  }
  board::sim::VirtualDevice device;
  // Declared after `device` because members are initialised in that order and the reference needs
  // the finished device.
  Accelerometer& acc = device.accelerometer();
};

TEST_F(OnTheBus, TransferCostsItsBitCount) {
  const Cycles bit = device.chip().i2c.bit_cycles();
  // 8 MHz / 100 kHz = 80 cycles. The expected costs below are multiples of this, so a wrong bit
  // time stops the test.
  ASSERT_EQ(bit, 80u) << "100 kHz from BAUD 35 at 8 MHz";
  struct Case {
    const char* name;
    std::function<void()> transfer;
    Cycles bits;
  };
  // Each byte takes nine bit times, eight of data and one to acknowledge, with one more for START
  // and one for STOP. A register write is 1 + 3 x 9 + 1 = 29 bits, or 2320 cycles; an address
  // nobody answers costs its nine bits and no data.
  const Case cases[] = {
      {"register write: S, address, 2 bytes, P",
       [] { Wire.beginTransmission(0x53); Wire.write(0x2D); Wire.write(0x08); Wire.endTransmission(); }, 1 + 27 + 1},
      {"six-byte read", [] { Wire.requestFrom(0x53, size_t{6}); }, 1 + 63 + 1},
      {"nobody at 0x1D: address and STOP", [] { Wire.beginTransmission(0x1D); Wire.endTransmission(); }, 1 + 9 + 1},
  };
  // From the call to the end of the STOP (the call returns while the STOP
  // goes out; the next transfer waits for it): besides the bus time, the
  // board layer's own code and register accesses, less than a bit time.
  auto* m = KORVALT_PERIPHERAL(SercomI2cm, kWireWiring.base);
  for (const auto& c : cases) {
    const Cycles took = cost([&] {
      c.transfer();
      // Waits until the STOP is out, so that its bit time is part of the measured cost.
      while ((m->SYNCBUSY & SERCOM_I2CM_SYNCBUSY_SYSOP) != 0) {
      }
    });
    EXPECT_GE(took, c.bits * bit) << c.name;
    EXPECT_LT(took, (c.bits + 1) * bit) << c.name;
  }
}

// A transfer returns while its STOP goes out: the next one's START waits
// for it, and a read after a read acknowledges its bytes again (the first
// left ACKACT set to NACK its last byte).
TEST_F(OnTheBus, BackToBackTransfersKeepTheStopAndTheAcknowledge) {
  const Cycles bit = device.chip().i2c.bit_cycles();
  device.log_bus(true);
  Wire.beginTransmission(0x53);
  Wire.write(0x00);
  Wire.endTransmission();
  // Both reads follow with no pointer write between them, so the second START comes as soon as the
  // driver allows.
  EXPECT_EQ(Wire.requestFrom(0x53, size_t{2}), 2);
  EXPECT_EQ(Wire.requestFrom(0x53, size_t{2}), 2) << "the second read's first byte acknowledged";
  const auto& log = device.bus_log();
  // The log must hold three transfers before they are indexed.
  ASSERT_EQ(log.size(), 3u);
  // S, address, a byte, P: 20 bit times; S, address, two bytes, NACK, P: 29.
  EXPECT_GE(log[1].time - log[0].time, 20 * bit) << "the read's START after the write's STOP";
  EXPECT_GE(log[2].time - log[1].time, 29 * bit) << "the second read's START after the first's STOP";
}

TEST_F(OnTheBus, AbsentPartRefusesItsAddressThenAnswersAgain) {
  const Cycles back = device.now() + 10 * kMs;
  acc.set_absent(device.now(), back);
  Wire.beginTransmission(0x53);
  Wire.write(0x30);
  // 2 is the result Arduino's Wire gives for an address that was not acknowledged.
  EXPECT_EQ(Wire.endTransmission(), 2);
  EXPECT_EQ(Wire.requestFrom(0x53, size_t{1}), 0);
  EXPECT_EQ(Wire.available(), 0);
  EXPECT_EQ(Wire.read(), -1);
  // The refused transfers have already used up part of the absence, so just the remainder is
  // spent.
  device.board().spend(back - device.now());
  Wire.beginTransmission(0x53);
  Wire.write(0x00);
  EXPECT_EQ(Wire.endTransmission(), 0);
  EXPECT_EQ(Wire.requestFrom(0x53, size_t{1}), 1);
  EXPECT_EQ(Wire.read(), 0xE5);
}

// An absent part does not drive its interrupt line, so the pin follows whichever pull is set: high
// with the pull-up, low with the pull-down.
TEST_F(OnTheBus, AbsentPartLeavesInt1ToThePull) {
  pinMode(17, PIO_INPUT_PULLUP);
  acc.set_absent(device.now());
  EXPECT_EQ(digitalRead(17), HIGH);
  pinMode(17, PIO_INPUT_PULLDOWN);
  EXPECT_EQ(digitalRead(17), LOW);
}

TEST_F(OnTheBus, ShortReadsGiveFewerBytesAndStillTakeTheSample) {
  wire_write(A::BW_RATE, 0x0E);
  wire_write(A::FIFO_CTL, 0x40 | 20);
  wire_write(A::POWER_CTL, A::kMeasure);
  // 10 ms are 16 periods at 1600 Hz, enough for the turn-on and for the three entries read below.
  device.board().spend(10 * kMs);
  // The next two reads give five bytes instead of six; the third is whole again.
  acc.short_reads(5, 2);
  std::vector<int> got;
  for (int i = 0; i < 3; ++i) {
    Wire.beginTransmission(0x53);
    Wire.write(0x32);
    Wire.endTransmission();
    got.push_back(Wire.requestFrom(0x53, size_t{6}));
  }
  EXPECT_EQ(got, (std::vector<int>{5, 5, 6}));
  // A read cut short still uses up its entry, so the two incomplete samples cannot be read again.
  EXPECT_EQ(acc.stats().popped, 3u);
}

TEST_F(OnTheBus, HeldClockEndsEachTransferAtTheSclLowTimeOutUntilReleased) {
  const Cycles start = device.now();
  // Longer than one 30 ms time-out, so the first transfer ends while the clock is still held.
  const Cycles release = start + 50 * kMs;
  acc.hang_bus(start, release);
  auto write_pointer = [] {
    Wire.beginTransmission(0x53);
    Wire.write(0x00);
    return Wire.endTransmission();
  };
  // 5: the time-out's result as Arduino's Wire numbers it and the README
  // states it, not only a name of our own.
  EXPECT_EQ(write_pointer(), 5);
  EXPECT_NEAR(static_cast<double>(device.now() - start), 30.0 * kMs, 0.5 * kMs) << "25-35 ms on the chip";
  EXPECT_EQ(write_pointer(), TwoWire::kBusTimeout) << "still held at 30 ms";
  // The test does nothing to free the bus between the calls: once the part lets go, the next write
  // has to succeed by itself.
  EXPECT_EQ(write_pointer(), TwoWire::kDone);
  // A success dated before the release would mean that the held clock had been ignored.
  EXPECT_GE(device.now(), release);
}

}  // namespace
