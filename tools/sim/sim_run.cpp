#include "tools/sim/sim_run.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <thread>

#include "board/sim/host/virtual_device.h"
#include "tools/sim/alarm_watch.h"
#include "tools/sim/run_end.h"
#include "tools/sim/run_options.h"
#include "tools/sim/run_plot.h"
#include "tools/sim/run_summary.h"
#include "tools/sim/scenario.h"
#include "tools/sim/scenario_files.h"
#include "tools/sim/sample_trace.h"
#include "tools/sim/serial_endpoint.h"
#include "tools/sim/show_filter.h"
#include "tools/sim/timeline.h"
#include "tools/sim/trace_csv.h"
#include "tools/sim/vcd_writer.h"

#include "tools/protocol/frames.h"
#include "board/sim/parts/accelerometer.h"
#include "board/sim/parts/signal_knocks.h"
#include "board/sim/parts/signal_noise.h"
#include "board/sim/parts/signal_recording.h"

namespace korvalt::sim {

namespace {

using board::sim::Cycles;
using board::sim::kCpuHz;
using board::sim::VirtualDevice;

// The handler only sets this flag; go() and wait_for_client() poll it, so an interrupted run still
// prints its timeline and summary.
volatile std::sig_atomic_t g_stop = 0;
extern "C" void on_stop_signal(int) { g_stop = 1; }

constexpr std::uint8_t kInt1Pin = 17;
// Paced to wall time: a slice, and how far ahead of the wall clock the
// device is let run before the next one.
constexpr std::chrono::microseconds kPacedSlice{500};
constexpr std::chrono::microseconds kPacedLead = kPacedSlice;

// The accelerometer's signal as the scenario has built it so far: a base
// (rest or a recording), the knocks on top, and noise on top of all.
struct SignalPlan {
  bool set = false;
  char rest_axis = 'z';
  std::shared_ptr<const board::sim::Recording> recording;  // none: at rest
  // Device time at which the replay event was applied.
  Cycles recording_start = 0;
  std::vector<ScenarioEvent> knocks;  // with their start times
  double sigma_g = 0;
};

board::sim::Axis axis_of(char a) {
  // Any letter other than x and y gives Z.
  return a == 'x' ? board::sim::Axis::X : a == 'y' ? board::sim::Axis::Y : board::sim::Axis::Z;
}

// Builds the source from the inside out, each layer taking ownership of the one below: base, then
// knocks, then noise. The plan keeps start times in device time, so a rebuild in the middle of a
// knock or a recording passes the same starts again.
void apply_signal(VirtualDevice& device, const SignalPlan& plan, std::uint64_t seed) {
  using namespace board::sim;
  std::unique_ptr<SignalSource> source;
  if (!plan.recording)
    source = std::make_unique<RestSource>(axis_of(plan.rest_axis), 1.0);
  else
    source = std::make_unique<RecordingSource>(*plan.recording, plan.recording_start);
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
  // A sigma of 0 leaves the layer out, which is how a later noise event can turn noise off.
  if (plan.sigma_g > 0) source = std::make_unique<NoisySource>(std::move(source), plan.sigma_g, seed);
  device.accelerometer().set_source(std::move(source));
}

// What a serial client sent, as the timeline shows it when it goes on the
// line: the count and the first bytes in hexadecimal.
std::string client_bytes_text(const std::vector<std::uint8_t>& bytes) {
  // With 20 bytes the text gives the count 20, the first 16 in hexadecimal and then " ...".
  constexpr std::size_t kShown = 16;
  std::string text = "pc: " + std::to_string(bytes.size()) + (bytes.size() == 1 ? " byte" : " bytes") + " from the client:";
  char hex[4];
  for (std::size_t i = 0; i < bytes.size() && i < kShown; ++i) {
    std::snprintf(hex, sizeof hex, " %02X", bytes[i]);
    text += hex;
  }
  if (bytes.size() > kShown) text += " ...";
  return text;
}

std::string what_of(const ScenarioEvent& e) {
  // The line as written, without its time.
  const auto space = e.text.find_first_of(" \t");
  if (space == std::string::npos) return e.text;
  return e.text.substr(e.text.find_first_not_of(" \t", space));
}

class Run {
 public:
  Run(const RunOptions& options, Scenario scenario, Recordings recordings, std::FILE* timeline_out)
      : options_(options), scenario_(std::move(scenario)), recordings_(std::move(recordings)), out_(timeline_out),
        show_(ShowFilter::parse(options.show)),
        alarms_([this](Cycles t, std::string line) { timeline_.note(t, std::move(line), TimelineKind::Alarms); }),
        device_(board::sim::DeviceOptions{
            .start_millis = options.start_ms, .flash_image = options.flash_file, .seed = options.seed,
            .image = options.image}) {
    device_.board().pins().watch_input(kInt1Pin);
    if (show_.shows(TimelineKind::Flash)) device_.chip().nvmctrl.record_operations();
    alarms_.watch(device_);
    if (!options.vcd_file.empty()) vcd_ = std::make_unique<VcdWriter>(options.vcd_file, board_signals());
    open_trace();
    open_endpoint();
    if (!options.scenario_file.empty() && !scenario_.events.empty() &&
        std::none_of(scenario_.events.begin(), scenario_.events.end(),
                     [](const ScenarioEvent& e) { return e.kind == EventKind::End; }))
      open_end_.emplace(scenario_);
  }

  void go(std::optional<Cycles> until) {
    const bool realtime = options_.pacing.value_or(options_.serial == SerialMode::Pty ? Pacing::Realtime
                                                                                      : Pacing::Fast) ==
                          Pacing::Realtime;
    if (options_.wait_client && pty_ != nullptr) {
      // Not a "serial:" line: clients look for the path in the first one.
      std::fprintf(stderr, "korvalt-sim: waiting for a client to open %s (--wait-client)\n", pty_->path().c_str());
      std::fflush(stderr);
      if (!pty_->wait_for_client(g_stop)) stopped_by_ = "interrupted before a client opened the serial port";
    }
    if (until) open_end_.reset();
    // A device with an endpoint and no scenario runs until interrupted.
    const bool open_ended = !until && scenario_.events.empty() && endpoint_;
    Cycles end = until.value_or(open_ended ? board::sim::kNever : scenario_.end());
    // A slice is how often the run looks outside: the serial port, the
    // timeline, the alarms, the wall clock. Paced to wall time, it is half
    // a millisecond of wall time, and the run waits until the device is one
    // slice ahead of the wall clock before it runs the next: the device's
    // bytes go to the client at most 1 ms before their time (a byte takes
    // 0.26 ms at 38400 baud), so a host that wakes the run up to 1.5 ms
    // late still hands them over within 1 ms after it. What the client
    // sends goes on the line as soon as it comes, at most 1 ms after it in
    // the device's time. Paced faster (--pace), the slice holds as much
    // more virtual time, so a slow build does not spend its time looking
    // outside.
    const Cycles slice =
        options_.slice_seconds ? std::max<Cycles>(1, board::sim::from_seconds(*options_.slice_seconds))
        : realtime             ? std::max<Cycles>(1, static_cast<Cycles>(static_cast<double>(kCpuHz) * 1e-6 *
                                                                          kPacedSlice.count() * options_.pace))
                               : kCpuHz / 100;
    const auto wall_start = std::chrono::steady_clock::now();
    if (realtime) paced_from_ = wall_start;
    std::size_t next = 0;
    while (g_stop == 0) {
      if (open_end_) end = open_end_->end();
      if (open_ended && endpoint_->input_ended()) {
        if (!input_end_) input_end_ = device_.now();
        end = *input_end_ + board::sim::from_seconds(kRunOnSeconds);
      }
      if (device_.now() >= end) break;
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
      if (realtime && endpoint_) {
        // What the client sends meanwhile goes on the line as it comes; the
        // device runs on only at `due`, so that a chatty client cannot run
        // it further ahead of the wall clock.
        const auto due = wall_of(device_.now()) - kPacedLead;
        do {
          endpoint_->wait_until(due);
          take_client_bytes();
        } while (std::chrono::steady_clock::now() < due && g_stop == 0);
      } else if (realtime) {
        std::this_thread::sleep_until(wall_of(device_.now()) - kPacedLead);
      } else if (endpoint_) {
        take_client_bytes();
      }
    }
    collect();
    alarms_.look(device_.now());
    timeline_.finish(device_.now());
    print(timeline_.take());
    if (vcd_) vcd_->finish(device_.now());
    if (sample_trace_) sample_trace_->finish();
    if (csv_) csv_->close();
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
    if (g_stop != 0 && stopped_by_.empty()) stopped_by_ = "interrupted";
    if (stopped_by_.empty() && open_end_) stopped_by_ = open_end_->reason();
    if (stopped_by_.empty() && !until && !open_ended && scenario_.events.empty())
      stopped_by_ = "the scenario has no events: nothing to run (--until S runs the device on its own)";
    if (stopped_by_.empty() && input_end_) {
      char buf[120];
      std::snprintf(buf, sizeof buf, "standard input ended at %.6f s: ran on %.1f s",
                    board::sim::to_seconds(*input_end_), kRunOnSeconds);
      stopped_by_ = buf;
    }
    summary(wall);
    if (plot_) plot::draw(plot_->figure(device_.now()), options_.plot_file);
  }
  bool faulted() const { return faulted_; }

 private:
  // --trace and --plot: both fed by one listener of the samples.
  void open_trace() {
    if (!options_.trace_file.empty()) csv_ = std::make_unique<TraceCsv>(options_.trace_file);
    if (!options_.plot_file.empty())
      plot_ = std::make_unique<RunPlot>("korvalt-sim: " + std::filesystem::path(scenario_.name).filename().string());
    if (!csv_ && !plot_) return;
    SampleTrace::SignalSink signal;
    // Left empty without a plot, since the CSV has no use for the signal between samples.
    if (plot_) signal = [this](Cycles t, double g) { plot_->signal(t, g); };
    sample_trace_ = std::make_unique<SampleTrace>(
        device_,
        [this](const TraceRow& row) {
          if (csv_) csv_->add(row);
          if (plot_) plot_->add(row);
        },
        std::move(signal));
  }

  void open_endpoint() {
    if (options_.serial == SerialMode::Stdio) {
      endpoint_ = open_stdio_endpoint();
      endpoint_name_ = "stdio";
    } else if (options_.serial == SerialMode::Pty) {
      auto pty = std::make_unique<PtyEndpoint>(options_.pty_link);
      std::fprintf(stderr, "serial: %s\n", pty->path().c_str());
      std::fflush(stderr);
      pty_ = pty.get();
      endpoint_name_ = "pty " + pty->path();
      endpoint_ = std::move(pty);
    }
  }

  // When the pacing has the device at virtual time t.
  std::chrono::steady_clock::time_point wall_of(Cycles t) const {
    return *paced_from_ + std::chrono::nanoseconds(static_cast<std::int64_t>(
                              static_cast<double>(t) * 1'000'000'000 / kCpuHz / options_.pace));
  }

  static double ms_between(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
  }

  // What the client sent goes on the device's line now.
  void take_client_bytes() {
    const auto in = endpoint_->read_available();
    if (in.empty()) return;
    if (paced_from_) pacing_.put_on_line(ms_between(std::chrono::steady_clock::now(), wall_of(device_.now())));
    device_.send(in);
    timeline_.note(device_.now(), client_bytes_text(in));
  }

  // A host model that fails inside the run (the flash image cannot be
  // written) ends it: the timeline up to there comes out before the error.
  void run_to(Cycles stop) {
    try {
      device_.run_until(stop);
    } catch (const std::exception&) {
      collect();
      timeline_.finish(device_.now());
      print(timeline_.take());
      // Passes go() by, so no summary is printed; run_simulation reports the error and returns 2.
      throw;
    }
  }

  void apply(const ScenarioEvent& e) {
    const Cycles now = device_.now();
    timeline_.note(now, "scenario: " + what_of(e));
    if (plot_) plot_->event(now, what_of(e));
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
        signal_.recording.reset();
        apply_signal(device_, signal_, options_.seed);
        break;
      case EventKind::Knock: {
        signal_.set = true;
        ScenarioEvent k = e;
        k.time = now;
        // Knocks already over change nothing from now on.
        std::erase_if(signal_.knocks, [&](const ScenarioEvent& past) {
          return past.time + board::sim::from_seconds(past.duration_ms / 1000.0) <= now;
        });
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
        signal_.recording = recordings_.at(e.file);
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
      case EventKind::FaultFlashMisaddressed: device_.chip().nvmctrl.misaddress_rwwee(); break;
      case EventKind::FaultUartErrorStuck: device_.chip().serial.stick_framing_error(); break;
      case EventKind::FaultWithhold:
        device_.board().withheld().withhold(static_cast<board::sim::WithheldFlag>(e.count));
        break;
      case EventKind::PowerCut:
        collect();
        device_.power_cycle();
        break;
      case EventKind::PowerCutNvm: device_.cut_power_at_flash_operation(e.count); break;
      default: break;  // refused before the run
    }
  }

  void collect() {
    timeline_.feed_flash(device_.chip().nvmctrl.take_operations());
    timeline_.feed_resets(device_.resets());
    timeline_.feed_unmodelled(device_.board().unmodelled().take());
    auto bytes = device_.take_received();
    if (endpoint_ && !bytes.empty()) {
      std::vector<std::uint8_t> raw;
      raw.reserve(bytes.size());
      for (const auto& b : bytes) raw.push_back(b.byte);
      endpoint_->write(raw);
      // The first of them is the one most behind its time.
      if (paced_from_) pacing_.handed_over(ms_between(wall_of(bytes.front().time), std::chrono::steady_clock::now()));
    }
    timeline_.feed_bytes(bytes);
    const auto pins = device_.take_pin_trace();
    timeline_.feed_pins(pins);
    if (vcd_)
      for (const auto& c : pins) vcd_->add(c);
    print(timeline_.take(device_.now()));
  }

  void print(const std::vector<TimelineEvent>& events) {
    for (const auto& e : events) {
      if (open_end_ && e.kind == TimelineKind::Frames) open_end_->response(e.time);
      if (e.kind == TimelineKind::Unmodelled || show_.shows(e.kind)) std::fprintf(out_, "%s%s\n", time_stamp(e.time).c_str(), e.text.c_str());
    }
    std::fflush(out_);
  }

  void summary(double wall) {
    RunSummary r;
    r.end = device_.now();
    r.passes = device_.passes();
    const auto& stats = device_.accelerometer().stats();
    r.samples_produced = stats.produced;
    r.samples_read = stats.popped;
    r.light = alarms_.light();
    r.severe = alarms_.severe();
    r.stopped_by = stopped_by_;
    if (endpoint_) {
      r.endpoint = endpoint_name_;
      r.serial = endpoint_->counts();
      if (paced_from_) r.pacing = pacing_;
    }
    r.unmodelled = device_.board().unmodelled().count();
    r.wall_seconds = wall;
    print_summary(out_, r);
  }

  bool faulted_ = false;
  const RunOptions& options_;
  Scenario scenario_;
  Recordings recordings_;
  std::FILE* out_;
  ShowFilter show_;
  TimelineCollector timeline_;
  AlarmWatch alarms_;  // outlives the device that calls it; writes to the timeline
  VirtualDevice device_;
  std::unique_ptr<VcdWriter> vcd_;
  std::unique_ptr<TraceCsv> csv_;
  std::unique_ptr<RunPlot> plot_;
  std::unique_ptr<SampleTrace> sample_trace_;
  std::unique_ptr<SerialEndpoint> endpoint_;
  PtyEndpoint* pty_ = nullptr;
  std::string endpoint_name_;
  std::optional<OpenEnd> open_end_;
  std::optional<Cycles> input_end_;
  std::string stopped_by_;
  SignalPlan signal_;
  std::optional<std::chrono::steady_clock::time_point> paced_from_;  // the wall time of virtual 0, when paced
  PacingLag pacing_;
};

}  // namespace

int run_simulation(const RunOptions& options) {
  try {
    check_options(options);
    if (!options.plot_file.empty()) plot::check_possible(options.plot_file);
    Scenario scenario = choose_scenario(options);
    Recordings recordings = load_recordings(scenario, std::filesystem::path(options.scenario_file).parent_path());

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
    bool faulted = false;
    {
      Run run(options, std::move(scenario), std::move(recordings), out);
      run.go(until);
      faulted = run.faulted();
    }
    if (file != nullptr) std::fclose(file);
    if (faulted) std::fprintf(stderr, "korvalt-sim: the device image faulted; its registers are on the fault: line\n");
    return faulted ? kExitFaulted : kExitRan;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "korvalt-sim: %s\n", e.what());
    return kExitBadInput;
  }
}

}  // namespace korvalt::sim
