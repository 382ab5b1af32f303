// The ADXL345 on the board's I2C bus, written from its data sheet: the
// register file with its reset values, standby and measure, the output data
// rates, full-resolution or 10-bit quantisation with clipping and sign
// extension, the 32-entry FIFO in bypass, FIFO and stream mode with the
// Samples field as watermark, INT_SOURCE, INT_ENABLE, INT_MAP, the INT1 pin
// level, multi-byte reads with register-pointer auto-increment.
//
// Samples are made lazily: nothing runs between queries, and each bus
// transfer or INT1 query first brings the part up to that time, sampling
// its signal source at every output-sample time that has passed. A sample
// the FIFO would not keep is never computed.
//
// Choices where the data sheet is silent or was not read:
// - The data registers show the FIFO's oldest entry; the FIFO holds 32 and
//   Watermark compares those 32 (no 33rd entry in the output registers).
// - A read transfer that reads any data register (0x32..0x37) pops one entry
//   when it ends (STOP), however many of the six bytes it read. Its data
//   bytes come from the sample in the data registers at its first byte.
// - A short read (the fault) lets go of SDA after its bytes: the master
//   sees a bus error there.
// - Rewriting FIFO_CTL while measuring: bypass empties the FIFO; FIFO,
//   stream and trigger keep what it holds. Trigger mode runs as stream mode
//   (no trigger event is modelled).
// - Setting Measure starts sampling after the turn-on time plus one period;
//   a new rate restarts the cadence from the write. Link, AUTO_SLEEP, Sleep,
//   Wakeup, LOW_POWER, SELF_TEST and the tap/activity/free-fall functions are
//   kept as written and change nothing.
// - The pointer auto-increments after every byte, wrapping after 0xFF;
//   reserved and unused addresses read 0 and ignore writes, as do the
//   read-only registers.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "board/sim/parts/i2c_bus.h"
#include "board/sim/peripherals/peripheral.h"
#include "board/sim/parts/signal_source.h"

namespace board::sim {

class Accelerometer final : public I2cTarget {
 public:
  static constexpr std::uint8_t kAddress = 0x53;  // SDO/ALT ADDRESS at ground
  static constexpr std::size_t kFifoDepth = 32;
  static constexpr std::uint8_t kDevId = 0xE5;

  // Registers (data-sheet names).
  static constexpr std::uint8_t DEVID = 0x00;
  static constexpr std::uint8_t THRESH_TAP = 0x1D;
  static constexpr std::uint8_t OFSX = 0x1E;
  static constexpr std::uint8_t OFSY = 0x1F;
  static constexpr std::uint8_t OFSZ = 0x20;
  static constexpr std::uint8_t ACT_INACT_CTL = 0x27;
  static constexpr std::uint8_t TAP_AXES = 0x2A;
  static constexpr std::uint8_t ACT_TAP_STATUS = 0x2B;
  static constexpr std::uint8_t BW_RATE = 0x2C;
  static constexpr std::uint8_t POWER_CTL = 0x2D;
  static constexpr std::uint8_t INT_ENABLE = 0x2E;
  static constexpr std::uint8_t INT_MAP = 0x2F;
  static constexpr std::uint8_t INT_SOURCE = 0x30;
  static constexpr std::uint8_t DATA_FORMAT = 0x31;
  static constexpr std::uint8_t DATAX0 = 0x32;
  static constexpr std::uint8_t DATAZ1 = 0x37;
  static constexpr std::uint8_t FIFO_CTL = 0x38;
  static constexpr std::uint8_t FIFO_STATUS = 0x39;

  // Bits.
  static constexpr std::uint8_t kMeasure = 1u << 3;  // POWER_CTL
  static constexpr std::uint8_t kRateCode = 0x0F;  // BW_RATE D3..D0
  static constexpr std::uint8_t kDataReady = 1u << 7;  // INT_* registers
  static constexpr std::uint8_t kWatermark = 1u << 1;
  static constexpr std::uint8_t kOverrun = 1u << 0;
  static constexpr std::uint8_t kIntInvert = 1u << 5;  // DATA_FORMAT
  static constexpr std::uint8_t kFullRes = 1u << 3;
  static constexpr std::uint8_t kJustify = 1u << 2;
  static constexpr std::uint8_t kRange = 0x03;
  static constexpr std::uint8_t kFifoModeShift = 6;  // FIFO_CTL
  static constexpr std::uint8_t kSamples = 0x1F;

  enum class FifoMode : std::uint8_t { Bypass = 0, Fifo = 1, Stream = 2, Trigger = 3 };

  struct Sample {
    std::int16_t x = 0;  // the data-register words
    std::int16_t y = 0;
    std::int16_t z = 0;
    Cycles time = 0;  // when it was measured
  };

  // Told of the reads the firmware makes: each transfer that read data
  // registers (the sample, and how many of its six bytes the transfer
  // carried) and each read of INT_SOURCE, which the firmware makes after
  // every batch. Lets a bench see the samples the firmware took, batch by
  // batch, without looking inside it.
  class ReadListener {
   public:
    virtual ~ReadListener() = default;
    virtual void data_read(const Sample& sample, std::size_t data_bytes, Cycles now) = 0;
    virtual void int_source_read(Cycles now) = 0;
  };
  // A listener is told until it is removed; it must be removed before it goes.
  void listen(ReadListener* listener) { listeners_.push_back(listener); }
  void stop_listening(ReadListener* listener) { std::erase(listeners_, listener); }

  // What happened to the samples, for benchmarks and tests.
  struct Stats {
    std::uint64_t produced = 0;  // output-sample times passed while measuring
    std::uint64_t dropped = 0;  // not kept: a full FIFO, or overwritten unread
    std::uint64_t popped = 0;  // taken by a data read
    Cycles age_sum = 0;  // of the popped samples, at the read
    Cycles age_max = 0;
  };

  Accelerometer();

  // Supply applied: registers at their reset values, FIFO empty, standby.
  // A part that held the bus has let go with its supply; the other faults
  // and the signal source are the bench's and stay as they are.
  void power_on(Cycles now);

  void set_source(std::unique_ptr<SignalSource> source);
  const SignalSource& source() const { return *source_; }

  // Faults, in virtual time. Absent: the part does not acknowledge its
  // address and does not drive INT1 (a lost connection); inside it keeps
  // running. Off the bus: absent on the bus only, INT1 still wired, so the
  // part goes on driving it (its FIFO, never read, fills and holds the
  // watermark high). Short reads: the next `transfers` reads of the data
  // registers give only `bytes` bytes (the sample is still popped). Hang:
  // the part holds the bus (until a power-on).
  void set_absent(Cycles from, Cycles until = kNever);
  void set_off_bus(Cycles from, Cycles until = kNever);
  void short_reads(std::size_t bytes, unsigned transfers);
  void hang_bus(Cycles from, Cycles until = kNever);
  void clear_faults();
  bool present(Cycles now) const;
  // Whether the part drives INT1: present, or off the bus only.
  bool drives_int1(Cycles now) const;

  // The level the part drives on INT1.
  bool int1(Cycles now);

  // A register as the bus would read it, without a read's side effects.
  std::uint8_t peek(std::uint8_t reg, Cycles now);
  std::size_t fifo_entries(Cycles now);
  Cycles sample_period() const { return period_; }
  bool measuring() const { return (regs_[POWER_CTL] & kMeasure) != 0; }
  const Stats& stats() const { return stats_; }
  void reset_stats() { stats_ = {}; }

  // I2cTarget.
  bool acknowledge(Cycles now) override { return present(now); }
  bool write_byte(std::uint8_t byte, bool first, Cycles now) override;
  std::optional<std::uint8_t> read_byte(bool first, Cycles now) override;
  void end_transfer(Cycles now) override;
  bool holds_bus(Cycles now) override { return now >= hang_from_ && now < hang_until_; }

  // A whole transfer at once, as a bench writes or reads the part: returns
  // the bytes acknowledged or supplied.
  std::size_t write(const std::uint8_t* data, std::size_t count, Cycles now);
  std::size_t read(std::uint8_t* data, std::size_t count, Cycles now);

 private:
  struct Span {
    Cycles from;
    Cycles until;
    bool int1_wired = false;  // off the bus only: INT1 still driven
  };
  const Span* absence(Cycles now) const;

  FifoMode mode() const { return static_cast<FifoMode>(regs_[FIFO_CTL] >> kFifoModeShift); }
  std::uint8_t int_source() const;
  std::uint8_t register_value(std::uint8_t reg) const;
  void write_register(std::uint8_t reg, std::uint8_t value, Cycles now);
  // Brings the samples up to `now`; asked on every transfer and INT1 query,
  // mostly with no sample due.
  void catch_up(Cycles now) {
    if (now >= next_sample_) [[unlikely]]
      take_samples(now);
  }
  void take_samples(Cycles now);
  void store(const Sample& s);
  void skip(std::uint64_t n);
  Sample measure(Cycles t);
  Sample quantise(Cycles t) const;
  void pop(Cycles now);
  // A read transfer's first byte: the sample its data bytes come from, and
  // how many bytes it gives; out of line, as is a byte from outside the
  // data registers, so that a data byte costs little.
  [[gnu::noinline]] void begin_read(Cycles now);
  [[gnu::noinline]] std::uint8_t other_byte(std::uint8_t reg);
  const Sample& data_registers() const;
  void update_format();
  void update_rate(Cycles now);

  std::vector<ReadListener*> listeners_;
  std::array<std::uint8_t, 0x40> regs_{};
  std::uint8_t pointer_ = 0;
  // The read transfer under way: the sample its data bytes come from.
  Sample snapshot_{};
  std::array<std::uint8_t, 6> snapshot_bytes_{};  // its data registers, DATAX0 first
  bool took_data_ = false;
  std::size_t data_bytes_ = 0;     // data-register bytes this transfer gave
  bool read_int_source_ = false;   // this transfer gave INT_SOURCE
  std::size_t read_limit_ = 0;  // bytes the part gives in this transfer
  std::size_t read_given_ = 0;

  std::array<Sample, kFifoDepth> fifo_{};
  std::size_t head_ = 0;
  std::size_t count_ = 0;
  Sample output_{};  // bypass: the latest sample; else the latest popped
  bool data_ready_ = false;  // bypass: a sample not read yet
  bool overrun_ = false;

  Cycles period_ = 0;
  Cycles next_sample_ = kNever;  // kNever in standby

  // Quantisation, from DATA_FORMAT and BW_RATE.
  double counts_per_g_ = 256.0;
  std::int32_t min_count_ = -512;
  std::int32_t max_count_ = 511;
  bool clear_lsb_ = false;
  unsigned left_shift_ = 0;

  std::unique_ptr<SignalSource> source_;
  // A constant source's sample as the registers quantise it, kept until a
  // register or the source changes.
  bool steady_kept_ = false;
  Sample steady_{};
  std::vector<Span> absent_;
  std::size_t short_bytes_ = 0;
  unsigned short_transfers_ = 0;
  Cycles hang_from_ = kNever;
  Cycles hang_until_ = kNever;
  Stats stats_;
};

}  // namespace board::sim
