#include "tools/sim/sim_run.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <thread>

#include "board/sim/virtual_device.h"
#include "firmware/globals.h"
#include "tools/sim/demo_scenario.h"
#include "tools/sim/scenario.h"
#include "tools/sim/serial_endpoint.h"
#include "tools/sim/timeline.h"
#include "tools/sim/vcd_writer.h"

#include "tools/protocol/frames.h"
#include "board/sim/accelerometer.h"
#include "board/sim/recording_reader.h"
#include "board/sim/signal_knocks.h"
#include "board/sim/signal_noise.h"
#include "board/sim/signal_recording.h"

namespace korvalt::sim {

namespace {

using board::sim::Cycles;
using board::sim::kCpuHz;
using board::sim::VirtualDevice;

volatile std::sig_atomic_t g_stop = 0;
extern "C" void on_stop_signal(int) { g_stop = 1; }

constexpr std::uint8_t kInt1Pin = 17;

// The accelerometer's signal as the scenario has built it so far: a base
// (rest or a recording), the knocks on top, and noise on top of all.
struct SignalPlan {
  bool set = false;
  char rest_axis = 'z';
  std::string recording;  // empty: at rest
  Cycles recording_start = 0;
  std::vector<ScenarioEvent> knocks;  // with their start times
  double sigma_g = 0;
};

board::sim::Axis axis_of(char a) {
  return a == 'x' ? board::sim::Axis::X : a == 'y' ? board::sim::Axis::Y : board::sim::Axis::Z;
}

void apply_signal(VirtualDevice& device, const SignalPlan& plan, std::uint64_t seed) {
  using namespace board::sim;
  std::unique_ptr<SignalSource> source;
  if (plan.recording.empty())
    source = std::make_unique<RestSource>(axis_of(plan.rest_axis), 1.0);
  else
    source = std::make_unique<RecordingSource>(read_recording(plan.recording), plan.recording_start);
  if (!plan.knocks.empty()) {
    std::vector<Knock> knocks;
    for (const auto& k : plan.knocks) {
      Knock knock;
      knock.start = k.time;
      knock.duration = from_seconds(k.duration_ms / 1000.0);
      knock.axis = axis_of(k.axis);
      knock.peak_g = k.peak_g;
      knock.shape = k.shape == korvalt::sim::KnockShape::HalfSine ? board::sim::KnockShape::HalfSine
                                                                   : board::sim::KnockShape::Square;
      knocks.push_back(knock);
    }
    source = std::make_unique<KnockSource>(std::move(source), std::move(knocks));
  }
  if (plan.sigma_g > 0) source = std::make_unique<NoisySource>(std::move(source), plan.sigma_g, seed);
  device.accelerometer().set_source(std::move(source));
}

std::string what_of(const ScenarioEvent& e) {
  // The line as written, without its time.
  const auto space = e.text.find_first_of(" \t");
  if (space == std::string::npos) return e.text;
  return e.text.substr(e.text.find_first_not_of(" \t", space));
}

// The firmware's alarm flags, looked at every 10 ms of virtual time from
// inside the run: an alarm lasts at least 100 ms, and the counts do not
// depend on how the host slices the run.
class AlarmWatch final : public board::sim::TimedDevice {
 public:
  static constexpr Cycles kPeriod = kCpuHz / 100;

  Cycles next_event() const override { return next_; }
  void on_event(Cycles now) override {
    next_ = now + kPeriod;
    look();
  }
  void look() {
    // A device image keeps its flags in its own RAM, found by their symbols.
    const bool image = device_ != nullptr && device_->runs_image();
    edge(image ? device_->image_byte("cimpacto_leve") : cimpacto_leve, light_on_, light_latched, light_ended);
    edge(image ? device_->image_byte("cimpacto_grave") : cimpacto_grave, severe_on_, severe_latched, severe_ended);
  }
  void watch(const VirtualDevice& device) { device_ = &device; }

  unsigned light_latched = 0, light_ended = 0, severe_latched = 0, severe_ended = 0;

 private:
  static void edge(std::uint8_t flag, bool& was, unsigned& up, unsigned& down) {
    const bool on = flag == 1;
    if (on && !was) ++up;
    if (!on && was) ++down;
    was = on;
  }
  Cycles next_ = kPeriod;
  bool light_on_ = false, severe_on_ = false;
  const VirtualDevice* device_ = nullptr;
};

class Run {
 public:
  Run(const RunOptions& options, Scenario scenario, std::FILE* timeline_out)
      : options_(options), scenario_(std::move(scenario)), out_(timeline_out),
        device_(board::sim::DeviceOptions{
            .start_millis = options.start_ms, .flash_image = options.flash_file, .seed = options.seed,
            .image = options.image}) {
    device_.board().pins().watch_input(kInt1Pin);
    alarms_.watch(device_);
    device_.board().add_timed(&alarms_);
    if (!options.vcd_file.empty()) vcd_ = std::make_unique<VcdWriter>(options.vcd_file, board_signals());
    if (options.serial == SerialMode::Stdio) {
      endpoint_ = open_stdio_endpoint();
    } else if (options.serial == SerialMode::Pty) {
      auto pty = std::make_unique<PtyEndpoint>();
      std::fprintf(stderr, "serial: %s\n", pty->path().c_str());
      std::fflush(stderr);
      endpoint_ = std::move(pty);
    }
    const auto scenario_dir = std::filesystem::path(scenario_.name).parent_path();
    scenario_dir_ = options.scenario_file.empty() ? std::filesystem::path{} : scenario_dir;
  }

  void go(std::optional<Cycles> until) {
    const bool realtime = options_.pacing.value_or(options_.serial == SerialMode::Pty ? Pacing::Realtime
                                                                                      : Pacing::Fast) ==
                          Pacing::Realtime;
    const Cycles end = until.value_or(scenario_.end());
    // A slice is how often the run looks outside: the serial port, the
    // timeline, the alarms, the wall clock.
    const Cycles slice = options_.slice_seconds ? std::max<Cycles>(1, board::sim::from_seconds(*options_.slice_seconds))
                         : realtime             ? kCpuHz / 200
                                                : kCpuHz / 100;
    const auto wall_start = std::chrono::steady_clock::now();
    std::size_t next = 0;
    while (device_.now() < end && g_stop == 0) {
      Cycles stop = std::min(end, device_.now() + slice);
      if (next < scenario_.events.size()) stop = std::min(stop, std::max(scenario_.events[next].time, device_.now()));
      if (stop > device_.now()) run_to(stop);
      if (const auto& fault = device_.core_fault()) {
        // The image's core stopped where the chip would take a hard fault.
        timeline_.note(fault->time, "fault: " + fault->line());
        faulted_ = true;
        break;
      }
      while (next < scenario_.events.size() && scenario_.events[next].time <= device_.now()) {
        if (scenario_.events[next].kind == EventKind::End) {
          next = scenario_.events.size();
          break;
        }
        apply(scenario_.events[next++]);
      }
      collect();
      if (endpoint_) {
        const auto in = endpoint_->read_available();
        if (!in.empty()) device_.send(in);
      }
      if (realtime) {
        const auto due = wall_start + std::chrono::nanoseconds(device_.now() * 1000 / 8);
        std::this_thread::sleep_until(due);
      }
    }
    collect();
    alarms_.look();
    timeline_.finish(device_.now());
    print(timeline_.take());
    if (vcd_) vcd_->finish(device_.now());
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
    summary(wall);
  }
  bool faulted() const { return faulted_; }

 private:
  // A host model that fails inside the run (the flash image cannot be
  // written) ends it: the timeline up to there comes out before the error.
  void run_to(Cycles stop) {
    try {
      device_.run_until(stop);
    } catch (const std::exception&) {
      collect();
      timeline_.finish(device_.now());
      print(timeline_.take());
      throw;
    }
  }

  void apply(const ScenarioEvent& e) {
    const Cycles now = device_.now();
    timeline_.note(now, "scenario: " + what_of(e));
    switch (e.kind) {
      case EventKind::Send: device_.send(e.bytes); break;
      case EventKind::Debug: device_.send(std::string("@DBG\r\n")); break;
      case EventKind::Read: device_.send(protocol::read_request(e.address, static_cast<std::uint8_t>(e.count))); break;
      case EventKind::Write: device_.send(protocol::write_request(e.address, e.bytes)); break;
      case EventKind::Mode:
        device_.send(protocol::mode_request(static_cast<protocol::Action>(e.subcommand),
                                            static_cast<std::uint8_t>(e.argument)));
        break;
      case EventKind::Rest:
        signal_.set = true;
        signal_.rest_axis = e.axis;
        signal_.recording.clear();
        apply_signal(device_, signal_, options_.seed);
        break;
      case EventKind::Knock: {
        signal_.set = true;
        ScenarioEvent k = e;
        k.time = now;
        signal_.knocks.push_back(k);
        apply_signal(device_, signal_, options_.seed);
        break;
      }
      case EventKind::Noise:
        signal_.set = true;
        signal_.sigma_g = e.sigma_g;
        apply_signal(device_, signal_, options_.seed);
        break;
      case EventKind::Replay:
        signal_.set = true;
        signal_.recording = (scenario_dir_ / e.file).string();
        signal_.recording_start = now;
        apply_signal(device_, signal_, options_.seed);
        break;
      case EventKind::FaultAccelAbsent:
        device_.accelerometer().set_absent(now, now + board::sim::from_seconds(e.seconds));
        break;
      case EventKind::FaultAccelOffBus:
        device_.accelerometer().set_off_bus(now, now + board::sim::from_seconds(e.seconds));
        break;
      case EventKind::FaultBusHang: device_.accelerometer().hang_bus(now); break;
      case EventKind::FaultFlashBusy: device_.chip().nvmctrl.hold_busy(); break;
      case EventKind::FaultFlashLocked: device_.chip().nvmctrl.lock_all_regions(); break;
      case EventKind::PowerCut:
        collect();
        device_.power_cycle();
        break;
      case EventKind::PowerCutNvm: device_.cut_power_at_flash_operation(e.count); break;
      default: break;  // refused before the run
    }
  }

  void collect() {
    timeline_.feed_resets(device_.resets());
    auto bytes = device_.take_received();
    if (endpoint_ && !bytes.empty()) {
      std::vector<std::uint8_t> raw;
      raw.reserve(bytes.size());
      for (const auto& b : bytes) raw.push_back(b.byte);
      endpoint_->write(raw);
    }
    timeline_.feed_bytes(bytes);
    const auto pins = device_.take_pin_trace();
    timeline_.feed_pins(pins);
    if (vcd_)
      for (const auto& c : pins) vcd_->add(c);
    print(timeline_.take(device_.now()));
  }

  void print(const std::vector<TimelineEvent>& events) {
    for (const auto& e : events) std::fprintf(out_, "%s%s\n", time_stamp(e.time).c_str(), e.text.c_str());
    std::fflush(out_);
  }

  void summary(double wall) {
    const std::string at = time_stamp(device_.now());
    const double virt = device_.seconds();
    std::fprintf(out_, "%ssummary: virtual time %.6f s, %llu passes of loop()\n", at.c_str(), virt,
                 static_cast<unsigned long long>(device_.passes()));
    const auto& stats = device_.accelerometer().stats();
    std::fprintf(out_, "%ssummary: samples produced %llu, read %llu\n", at.c_str(),
                 static_cast<unsigned long long>(stats.produced), static_cast<unsigned long long>(stats.popped));
    std::fprintf(out_, "%ssummary: alarms light latched %u ended %u, severe latched %u ended %u\n", at.c_str(),
                 alarms_.light_latched, alarms_.light_ended, alarms_.severe_latched, alarms_.severe_ended);
    std::fprintf(out_, "%ssummary: wall time %.3f s, speed %.0fx\n", at.c_str(), wall, wall > 0 ? virt / wall : 0.0);
    std::fflush(out_);
  }

  bool faulted_ = false;
  const RunOptions& options_;
  Scenario scenario_;
  std::FILE* out_;
  AlarmWatch alarms_;  // outlives the device that calls it
  VirtualDevice device_;
  TimelineCollector timeline_;
  std::unique_ptr<VcdWriter> vcd_;
  std::unique_ptr<SerialEndpoint> endpoint_;
  std::filesystem::path scenario_dir_;
  SignalPlan signal_;
};

}  // namespace

int run_simulation(const RunOptions& options) {
  try {
    Scenario scenario = options.scenario_file.empty() ? parse_scenario(kDemoScenario, "built-in demonstration")
                                                      : load_scenario(options.scenario_file);

    std::FILE* out = options.serial == SerialMode::Stdio ? stderr : stdout;
    std::FILE* file = nullptr;
    if (!options.timeline_file.empty()) {
      file = std::fopen(options.timeline_file.c_str(), "w");
      if (file == nullptr) throw std::runtime_error(options.timeline_file + ": cannot write the timeline");
      out = file;
    }
    std::signal(SIGINT, on_stop_signal);
    std::signal(SIGTERM, on_stop_signal);
    std::signal(SIGPIPE, SIG_IGN);
    std::optional<Cycles> until;
    if (options.until) until = board::sim::from_seconds(*options.until);
    // A person at a serial program ends a pty run; with no time given and no
    // scenario of theirs, it runs until interrupted.
    if (!until && options.serial == SerialMode::Pty && options.scenario_file.empty()) until = board::sim::kNever;
    bool faulted = false;
    {
      Run run(options, std::move(scenario), out);
      run.go(until);
      faulted = run.faulted();
    }
    if (file != nullptr) std::fclose(file);
    if (faulted) std::fprintf(stderr, "korvalt-sim: the device image faulted; its registers are on the fault: line\n");
    return faulted ? 3 : 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "korvalt-sim: %s\n", e.what());
    return 2;
  }
}

}  // namespace korvalt::sim
