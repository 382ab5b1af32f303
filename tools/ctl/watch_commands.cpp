// monitor and record: watching what the device sends.
#include <algorithm>
#include <atomic>
#include <csignal>
#include <signal.h>
#include <cstdio>
#include <ostream>

#include "tools/ctl/commands.h"
#include "tools/ctl/event_text.h"
#include "tools/ctl/recording.h"
#include "tools/ctl/setting_values.h"
#include "tools/protocol/config_map.h"

namespace korvalt::ctl {

namespace {

// The handler only sets this flag, as little else may be done inside a signal handler; watch looks
// at it between two listens.
std::atomic<bool> g_stop{false};
extern "C" void on_interrupt(int) { g_stop = true; }

// The longest single listen asked for, so that a stop request is noticed soon even when the device
// is silent.
constexpr std::chrono::milliseconds kLook{100};

// Listens until the time is up (none: until Ctrl-C).
void watch(Context& c, std::optional<Clock::time_point> until) {
  while (!stop_requested()) {
    auto step = kLook;
    if (until) {
      const auto now = Clock::now();
      if (now >= *until) break;
      // The cast drops fractions of a millisecond, so one is added: with 0.4 ms left the step is 1
      // ms rather than 0, which could have the loop spin until the deadline.
      step = std::min(step, std::chrono::duration_cast<std::chrono::milliseconds>(*until - now) + std::chrono::milliseconds(1));
    }
    c.link().listen(step);
  }
}

// The store holds tenths of a g: a stored 30 is 3.0 g. The key must be one that find_setting
// knows, as its result is used unchecked.
double threshold_g(std::span<const std::uint8_t> block, std::string_view key) {
  return stored_in(*protocol::find_setting(key), block) / 10.0;
}

}  // namespace

bool stop_requested() { return g_stop; }

void catch_interrupt() {
  // A stop left over from an earlier command would otherwise end the next watch at once.
  g_stop = false;
  // Without SA_RESTART, so that a wait for the technician's answer ends too.
  struct sigaction a {};
  a.sa_handler = on_interrupt;
  sigemptyset(&a.sa_mask);
  sigaction(SIGINT, &a, nullptr);
  sigaction(SIGTERM, &a, nullptr);
}

int monitor(Context& c, std::optional<double> seconds) {
  catch_interrupt();
  c.link().on_event([&](const protocol::LinkEvent& e, Clock::time_point at) {
    // Flushed per event, so that a line shows at once even when the output goes to a pipe.
    c.out << wall_clock_text(at) << "  " << describe_event(e) << "\n" << std::flush;
  });
  c.err << "watching the device";
  if (seconds) c.err << " for " << *seconds << " s";
  c.err << " (Ctrl-C ends)\n";
  std::optional<Clock::time_point> until;
  // Fractions of a second count down to the millisecond: 2.5 becomes 2500 ms.
  if (seconds) until = Clock::now() + std::chrono::milliseconds(static_cast<long>(*seconds * 1000));
  watch(c, until);
  return kExitDone;
}

int record(Context& c, const std::filesystem::path& csv, double seconds, const std::optional<std::filesystem::path>& plot) {
  // The plot and the CSV file are tried before the device is asked for anything, so that a bad
  // path costs no recording.
  if (plot) check_plot_possible(*plot);
  std::optional<CsvRecorder> out;
  try {
    out.emplace(csv);
  } catch (const std::runtime_error& e) {
    throw ValueError(e.what());
  }
  const auto block = c.link().read_store(0, protocol::kConfigBytes);
  Recording rec;
  rec.light_threshold_g = threshold_g(block, "light_threshold");
  rec.severe_threshold_g = threshold_g(block, "severe_threshold");

  catch_interrupt();
  // Time zero is taken before diagnostic mode is requested, so the wait for that answer counts
  // towards the seconds asked for and the first sample lies a little after 0.
  const Clock::time_point start = Clock::now();
  const Clock::time_point end = start + std::chrono::milliseconds(static_cast<long>(seconds * 1000));
  // Set before the mode request, so that lines arriving before watch begins are kept as well.
  // After an early Ctrl-C the end still lies ahead, and lines that come in until normal mode is
  // confirmed are recorded too.
  c.link().on_event([&](const protocol::LinkEvent& e, Clock::time_point at) {
    const auto* t = std::get_if<protocol::TextLine>(&e);
    // Lines still on their way while normal mode is asked for are past the
    // time asked for.
    if (t == nullptr || at > end) return;
    if (const auto v = parse_diagnostic_line(t->text)) {
      rec.samples.push_back({std::chrono::duration<double>(at - start).count(), (*v)[0], (*v)[1], (*v)[2]});
      out->add(rec.samples.back());
    }
  });
  const auto on = c.link().request(protocol::mode_request(protocol::Action::SelectMode, protocol::kModeDiagnostic));
  if (!on.done()) {
    c.err << "record: " << c.link().refusal("diagnostic mode", kOtherFirmware, kCheckFirmware).what() << "\n";
    return kExitNotDone;
  }
  c.err << "recording for " << seconds << " s (Ctrl-C ends it early)\n";
  std::optional<protocol::Response> off;
  try {
    watch(c, end);
    off = c.link().request(protocol::mode_request(protocol::Action::SelectMode, protocol::kModeNormal));
  } catch (const std::exception&) {
    c.link().on_event({});
    c.err << "record: cut short; the " << rec.samples.size() << " samples recorded are in " << csv.string() << "\n";
    // Passed on after the note, so that the caller still learns what broke the recording off.
    throw;
  }
  c.link().on_event({});
  // A refusal here does not discard the samples: the summary and the plot still follow, and only
  // the exit code at the end tells of it.
  if (!off->done())
    c.err << "record: " << c.link().refusal("normal mode", kOtherFirmware, kCheckFirmware).what()
          << "; send korvalt-ctl mode normal\n";

  out->close();
  // Past this point there is at least one sample, which the peak search and back() below rely on.
  if (rec.samples.empty()) {
    c.err << "record: no diagnostic line came from the device; " << csv.string() << " holds the header only\n";
    return kExitNotDone;
  }
  const auto peak = std::max_element(rec.samples.begin(), rec.samples.end(), [](const auto& a, const auto& b) {
    return a.magnitude_g() < b.magnitude_g();
  });
  char summary[160];
  std::snprintf(summary, sizeof summary, "recorded %zu samples in %.1f s to %s; peak magnitude %.2f g at %.2f s\n",
                rec.samples.size(), rec.samples.back().time_s, csv.c_str(), peak->magnitude_g(), peak->time_s);
  c.out << summary;
  if (plot) {
    plot_recording(rec, *plot);
    c.out << "plot: " << plot->string() << "\n";
  }
  return off->done() ? kExitDone : kExitNotDone;
}

}  // namespace korvalt::ctl
