// Accelerometer throughput of the device at rest, in normal mode: samples
// the firmware reads per second against the 1600 the part produces and
// against what one-sample I2C transfers at 100 kHz allow, how old the
// samples are when they are read, and the host speed of the run; then the
// same at the default 10 samples an average on the device image, and where
// the bus stands idle in a batch (SCL held low by the master while the
// code works, or the bus free between transfers), on both. Exits 1 when a
// run breaks what the bus and the part allow (the part off its 1600 Hz,
// more samples read than the bus can carry, samples unaccounted) or when
// the firmware reads fewer than 95 % of what the bus carries.
//
//   accel_bench [virtual seconds per run, default 20] [--image FILE.elf] [--figure FILE]
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/figure_file.h"

#include "board/sim/host/virtual_device.h"
#include "firmware/adxl345.h"
#include "firmware/globals.h"

namespace {

using namespace board::sim;

constexpr std::uint8_t kSamplePointer = ADXL345_DATAX0;
constexpr std::uint8_t kIntSourcePointer = ADXL345_INT_SOURCE;

// Where the bus stands idle, by the transfer it falls in or follows: the
// register-pointer write and the data read of a sample, and the pointer
// write and read of INT_SOURCE after each batch. Inside a transfer the
// master holds SCL low until the code answers a phase's end (the next byte
// written or DATA read, the STOP command); after it the bus is free from
// the STOP's end to the next START.
class BusProfile final : public I2cTarget {
 public:
  enum Kind { SamplePointer, SampleRead, IntSourcePointer, IntSourceRead, Other, kKinds };

  BusProfile(I2cTarget& part, Cycles bit) : part_(part), bit_(bit) {}

  bool acknowledge(Cycles now) override {
    if (open_) close_gap(now);
    if (first_start_ == kNever) first_start_ = now;
    open_ = true;
    stop_seen_ = false;
    // The address and its acknowledge; a read's first byte follows at once.
    phase_end_ = now + 10 * bit_;
    bytes_ = 0;
    return part_.acknowledge(now);
  }
  bool write_byte(std::uint8_t byte, bool first, Cycles now) override {
    if (first) pointer_ = byte;
    reading_ = false;
    stall(now);
    phase_end_ = now + 9 * bit_;
    ++bytes_;
    return part_.write_byte(byte, first, now);
  }
  std::optional<std::uint8_t> read_byte(bool first, Cycles now) override {
    reading_ = true;
    if (first) {
      phase_end_ += 8 * bit_;
    } else {
      stall(now);
      phase_end_ = now + 9 * bit_;
    }
    ++bytes_;
    return part_.read_byte(first, now);
  }
  void end_transfer(Cycles now) override {
    stall(now);
    kind_ = kind();
    if (kind_ == SampleRead) ++samples_;
    // STOP: the master's acknowledge of a read's last byte, then STOP.
    free_from_ = now + (reading_ ? 2 : 1) * bit_;
    inside_[kind_] += inside_now_;
    inside_now_ = 0;
    stop_seen_ = true;
    part_.end_transfer(now);
  }
  bool holds_bus(Cycles now) override { return part_.holds_bus(now); }

  // From the first START to the last: bit times moved, samples read, idle
  // time in cycles by kind, inside and after.
  Cycles span() const { return last_start_ - first_start_; }
  std::uint64_t samples() const { return samples_; }
  Cycles inside(Kind k) const { return inside_[k]; }
  Cycles after(Kind k) const { return after_[k]; }
  Cycles bit() const { return bit_; }

 private:
  Kind kind() const {
    if (!reading_ && bytes_ == 1) return pointer_ == kSamplePointer ? SamplePointer : pointer_ == kIntSourcePointer ? IntSourcePointer : Other;
    if (reading_ && bytes_ == ADXL345_BYTES_MUESTRA && pointer_ == kSamplePointer) return SampleRead;
    if (reading_ && bytes_ == 1 && pointer_ == kIntSourcePointer) return IntSourceRead;
    return Other;
  }
  void stall(Cycles now) {
    if (now > phase_end_) inside_now_ += now - phase_end_;
  }
  void close_gap(Cycles now) {
    last_start_ = now;
    if (stop_seen_ && now > free_from_) after_[kind_] += now - free_from_;
  }

  I2cTarget& part_;
  Cycles bit_;
  bool open_ = false, stop_seen_ = false, reading_ = false;
  Cycles first_start_ = kNever, last_start_ = 0, phase_end_ = 0, free_from_ = 0, inside_now_ = 0;
  std::uint8_t pointer_ = 0;
  unsigned bytes_ = 0;
  Kind kind_ = Other;
  std::uint64_t samples_ = 0;
  Cycles inside_[kKinds] = {}, after_[kKinds] = {};
};

// Prints the profile; gives its summary for the figure: idle microseconds
// per sample, in all and inside transfers, after a sample's own transfers
// and after the batch's INT_SOURCE read.
std::string print_profile(const char* build, const BusProfile& p) {
  const double per_sample_us = 1e6 / static_cast<double>(kCpuHz) / static_cast<double>(p.samples());
  static constexpr const char* kNames[] = {"sample: register pointer write", "sample: data read (6 bytes)",
                                           "INT_SOURCE pointer write", "INT_SOURCE read", "other transfers"};
  double total = 0, inside = 0;
  std::printf("bus idle per sample read, %s (us; SCL held inside a transfer / bus free after it):\n", build);
  for (int k = 0; k < BusProfile::kKinds; ++k) {
    const auto kind = static_cast<BusProfile::Kind>(k);
    const double in = static_cast<double>(p.inside(kind)) * per_sample_us;
    const double after = static_cast<double>(p.after(kind)) * per_sample_us;
    total += in + after;
    inside += in;
    std::printf("  %-32s %7.2f %7.2f\n", kNames[k], in, after);
  }
  std::printf("  %-32s %7.2f\n", "all", total);
  const auto after_us = [&](BusProfile::Kind k) { return static_cast<double>(p.after(k)) * per_sample_us; };
  char text[200];
  std::snprintf(text, sizeof text,
                "%.1f us of bus idle a sample: %.1f inside transfers (SCL held while the code answers a phase), "
                "%.1f between a sample's two transfers, %.1f between samples, %.1f after the batch",
                total, inside, after_us(BusProfile::SamplePointer), after_us(BusProfile::SampleRead),
                after_us(BusProfile::IntSourcePointer) + after_us(BusProfile::IntSourceRead) +
                    after_us(BusProfile::Other));
  return text;
}

// One run's samples per second, and whether every sample is accounted for:
// read, dropped or still in the FIFO, from the FIFO's content at the start.
struct Rates {
  double produced, read, dropped;
  bool accounted;
  std::string idle;  // the profile's summary, at 10 samples an average
};

// `muestras` samples an average (0: as the firmware starts, 10). The
// firmware is the host build's unless `image` names a device image.
Rates run(unsigned muestras, double seconds, const std::string& image = {}) {
  VirtualDevice device(DeviceOptions{.image = image});
  device.run_for(0.5);
  if (muestras != 0 && muestras != cmuestras_filtro) {
    // As the PC link's mode command does: stop, new count, configure;
    // between two passes, not inside a bus transfer of the one under way.
    if (!device.between_passes()) device.run_pass();
    cmuestras_filtro = static_cast<uint8_t>(muestras);
    parar_acelerometro();
    configurar_acelerometro();
  }
  device.run_for(0.5);
  auto& adxl = device.accelerometer();
  BusProfile profile(adxl, device.chip().i2c.bit_cycles());
  device.board().i2c().attach(Accelerometer::kAddress, &profile);
  // Counted from a pass boundary: a read under way pops its sample at its
  // STOP, and that sample was produced before the count starts.
  if (!device.between_passes()) device.run_pass();
  // The FIFO read first: reading it brings the part up to now, and a sample
  // due since its last catch-up would otherwise count as produced and as
  // held at the start alike.
  const auto held_at_start = adxl.fifo_entries(device.now());
  adxl.reset_stats();
  const auto wall_start = std::chrono::steady_clock::now();
  device.run_for(seconds);
  // A read under way at the end has taken its sample but pops it at STOP.
  if (!device.between_passes()) device.run_pass();
  const auto held_at_end = adxl.fifo_entries(device.now());
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
  device.board().i2c().attach(Accelerometer::kAddress, &adxl);
  const auto& s = adxl.stats();
  const double per_s = 1.0 / seconds;
  const double age_mean_ms = s.popped ? to_seconds(s.age_sum) * 1e3 / static_cast<double>(s.popped) : 0.0;
  std::printf("%9u %11.0f %11.0f %10.0f %13.2f %12.2f %12.0f\n", muestras != 0 ? muestras : cmuestras_filtro,
              s.produced * per_s, s.popped * per_s, s.dropped * per_s, age_mean_ms, to_seconds(s.age_max) * 1e3,
              seconds / wall);
  std::string idle;
  if (muestras == 0 || muestras == 10) idle = print_profile(image.empty() ? "host build" : "device image", profile);
  const bool accounted = s.popped + s.dropped + held_at_end == s.produced + held_at_start;
  return {s.produced * per_s, s.popped * per_s, s.dropped * per_s, accounted, idle};
}
bool check(const char* what, bool met) {
  std::printf("check: %s: %s\n", what, met ? "met" : "NOT MET");
  return met;
}

}  // namespace

int main(int argc, char** argv) {
  const auto figure = korvalt::bench::take_figure_option(argc, argv);
  const std::string image = korvalt::bench::take_option(argc, argv, "--image").value_or("");
  const double seconds = argc > 1 ? std::atof(argv[1]) : 20.0;
  if (!(seconds > 0) || argc > 2) {
    std::fprintf(stderr, "usage: accel_bench [virtual seconds per run > 0] [--image FILE.elf] [--figure FILE]\n");
    return 2;
  }
  // One sample: [S addr+W 0x32 P] and [S addr+R 6 bytes P]: 20 and 65 bit
  // times of 10 us at 100 kHz. After each batch the firmware reads
  // INT_SOURCE too, [S addr+W 0x30 P] and [S addr+R 1 byte P], 20 and 20:
  // what the bus carries of the firmware's own traffic.
  constexpr Cycles kBit = kCpuHz / 100'000;
  const Cycles bus = (20 + 65) * kBit;
  const auto batch_limit = [bus](unsigned muestras) {
    return muestras * static_cast<double>(kCpuHz) / static_cast<double>(muestras * bus + (20 + 20) * kBit);
  };
  std::printf("I2C limit for one-sample transfers at 100 kHz: %.0f samples/s (bits only); with the INT_SOURCE read "
              "a batch: %.0f, %.0f, %.0f for batches of 5, 10, 15\n",
              kCpuHz / static_cast<double>(bus), batch_limit(5), batch_limit(10), batch_limit(15));
  std::printf("part at rest (1 g on Z), normal mode, %.0f virtual s per run\n\n", seconds);
  std::printf("%9s %11s %11s %10s %13s %12s %12s\n", "muestras", "produced/s", "read/s", "dropped/s", "age mean ms",
              "age max ms", "virtual x");
  bool rate = true, within_bus = true, accounted = true, floor = true;
  const double limit = kCpuHz / static_cast<double>(bus);
  // The goal: at least this share of what the bus carries of the
  // firmware's traffic, at each batch size.
  constexpr double kFloor = 0.95;
  double read_per_s[3] = {};
  std::string host_idle;
  for (unsigned m : {5u, 10u, 15u}) {
    const Rates r = run(m, seconds);
    read_per_s[m / 5 - 1] = r.read;
    rate &= std::fabs(r.produced - 1600.0) <= 16.0;
    within_bus &= r.read <= batch_limit(m);
    accounted &= r.accounted;
    floor &= r.read >= kFloor * batch_limit(m);
    if (m == 10) host_idle = r.idle;
  }
  Rates on_image{};
  if (!image.empty()) {
    try {
      on_image = run(0, seconds, image);
      rate &= std::fabs(on_image.produced - 1600.0) <= 16.0;
      within_bus &= on_image.read <= batch_limit(10);
      accounted &= on_image.accounted;
    } catch (const std::exception& e) {
      std::fprintf(stderr, "accel_bench: %s\n", e.what());
      return 2;
    }
  }
  std::printf("\n");
  const bool ok = check("the part produces 1600 samples/s (within 1 %)", rate) &
                  check("samples read within the bus limit", within_bus) &
                  check("every sample read, dropped or still in the FIFO", accounted) &
                  check("the host build reads at least 95 % of what the bus carries of its traffic", floor);
  std::string text;
  char part[640];
  std::snprintf(part, sizeof part,
                "At rest in normal mode the firmware reads %.0f of the 1600 samples a second the part produces "
                "(10 samples an average, the default; %.0f with 5, %.0f with 15; %.0f virtual seconds a run): "
                "one-sample transfers at 100 kHz carry at most %.0f, and with the INT_SOURCE read each batch "
                "takes, %.0f (%.0f with 5, %.0f with 15): %.1f %% of that (goal at least 95 %%), and the FIFO "
                "drops the rest. Host build, %s.\n",
                read_per_s[1], read_per_s[0], read_per_s[2], seconds, limit, batch_limit(10), batch_limit(5),
                batch_limit(15), 100.0 * read_per_s[1] / batch_limit(10), host_idle.c_str());
  text = part;
  if (!image.empty()) {
    std::snprintf(part, sizeof part,
                  "\nThe device image (`%s`, 10 samples an average) reads %.0f, %.1f %% of the %.0f: %s.\n",
                  image.c_str(), on_image.read, 100.0 * on_image.read / batch_limit(10), batch_limit(10),
                  on_image.idle.c_str());
    text += part;
  }
  if (!korvalt::bench::write_figure(figure, text)) return 2;
  return ok ? 0 : 1;
}
