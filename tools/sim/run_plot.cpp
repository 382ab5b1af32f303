#include "tools/sim/run_plot.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace korvalt::sim {

namespace {
constexpr const char* kSignalColor = "#7fb8e0";
constexpr const char* kMeasureColor = "#0a4f8a";
constexpr const char* kLightColor = "#e69f00";
constexpr const char* kSevereColor = "#c8102e";
// The alarms' lanes, as fractions of the height: the light one below, the
// severe one above, so that a knock that raises both shows both.
constexpr double kLightTop = 0.5;
// Beyond these the events are drawn as short unlabelled ticks along the
// top, then not at all: a long soak's hundreds of knocks as full-height
// lines would hide the run and its alarm bands.
constexpr std::size_t kLabelledEvents = 40;
constexpr std::size_t kMarkedEvents = 400;
constexpr double kTickFrom = 0.95;

// Samples come every 10 ms or so (the signal's far more often): a tenth of
// a second without one is an interruption, drawn as one.
constexpr double kGapSeconds = 0.1;

// Keeps a point only where the value changes: 0.5, 0.5, 0.7 leaves two points.
void step_point(std::vector<std::pair<double, double>>& steps, double t, double v) {
  if (steps.empty() || steps.back().second != v) steps.emplace_back(t, v);
}
}  // namespace

void PeakSeries::add(double t, double v) {
  // The peak keeps its own time within the stretch. A count of zero means pending_ is left over
  // from the last stretch, so the first value replaces it even if lower.
  if (pending_count_ == 0 || v > pending_.second) pending_ = {t, v};
  if (++pending_count_ < merge_) return;
  kept_.push_back(pending_);
  pending_count_ = 0;
  if (kept_.size() >= limit_) thin();
}

void PeakSeries::gap(double t) {
  if (pending_count_ > 0) kept_.push_back(pending_);
  pending_count_ = 0;
  kept_.emplace_back(t, std::numeric_limits<double>::quiet_NaN());
}

void PeakSeries::thin() {
  std::vector<std::pair<double, double>> half;
  half.reserve(kept_.size() / 2 + 1);
  for (std::size_t i = 0; i + 1 < kept_.size(); i += 2) {
    const auto& a = kept_[i];
    const auto& b = kept_[i + 1];
    if (std::isnan(a.second) || std::isnan(b.second)) {  // a gap stays, with the point beside it
      half.push_back(a);
      half.push_back(b);
    } else {
      half.push_back(a.second >= b.second ? a : b);
    }
  }
  if (kept_.size() % 2 != 0) half.push_back(kept_.back());
  kept_ = std::move(half);
  merge_ *= 2;
}

std::vector<std::pair<double, double>> PeakSeries::points() const {
  auto out = kept_;
  // The unfinished stretch counts too, or the newest peak would be absent from the picture.
  if (pending_count_ > 0) out.push_back(pending_);
  return out;
}

RunPlot::RunPlot(std::string title) : title_(std::move(title)) {}

void RunPlot::add(const TraceRow& r) {
  const double t = board::sim::to_seconds(r.time);
  last_time_ = t;
  if (last_row_ && t - *last_row_ > kGapSeconds) measure_.gap((*last_row_ + t) / 2);
  last_row_ = t;
  measure_.add(t, r.measure_g);
  step_point(light_threshold_, t, r.light_threshold_g);
  step_point(severe_threshold_, t, r.severe_threshold_g);
  auto band = [&](bool on, std::optional<double>& from, const char* name, const char* color, double bottom,
                  double top) {
    if (on && !from) from = t;
    if (!on && from) {
      bands_.push_back({name, *from, t, color, bottom, top});
      from.reset();
    }
  };
  band(r.light_alarm, light_from_, "light alarm", kLightColor, 0, kLightTop);
  band(r.severe_alarm, severe_from_, "severe alarm", kSevereColor, kLightTop, 1);
}

void RunPlot::signal(board::sim::Cycles t, double magnitude_g) {
  const double at = board::sim::to_seconds(t);
  if (last_signal_ && at - *last_signal_ > kGapSeconds) signal_.gap((*last_signal_ + at) / 2);
  last_signal_ = at;
  signal_.add(at, magnitude_g);
}

void RunPlot::event(board::sim::Cycles t, std::string what) {
  // Events past the limit are still counted, which is how figure() knows to leave all markers out.
  if (++events_ <= kMarkedEvents) markers_.push_back({std::move(what), board::sim::to_seconds(t)});
}

plot::Figure RunPlot::figure(board::sim::Cycles end) const {
  plot::Figure f;
  f.title = title_;
  f.x_label = "virtual time (s)";
  f.y_label = "acceleration (g)";
  f.x_min = 0;
  f.x_max = board::sim::to_seconds(end);
  f.series.push_back({"signal |a| (each sample read)", signal_.points(), plot::Style::Lines, kSignalColor, 1.0});
  f.series.push_back({"measure", measure_.points(), plot::Style::Lines, kMeasureColor, 1.8});
  auto thresholds = [&](std::vector<std::pair<double, double>> steps, const char* name, const char* color) {
    if (!steps.empty()) steps.emplace_back(std::max(last_time_, f.x_max), steps.back().second);
    f.series.push_back({name, std::move(steps), plot::Style::Steps, color, 1.5, true});
  };
  thresholds(light_threshold_, "light threshold", kLightColor);
  thresholds(severe_threshold_, "severe threshold", kSevereColor);
  f.bands = bands_;
  if (light_from_) f.bands.push_back({"light alarm", *light_from_, f.x_max, kLightColor, 0, kLightTop});
  if (severe_from_) f.bands.push_back({"severe alarm", *severe_from_, f.x_max, kSevereColor, kLightTop, 1});
  if (events_ <= kMarkedEvents) {
    f.markers = markers_;
    if (events_ > kLabelledEvents)
      for (auto& m : f.markers) {
        m.label.clear();
        m.from = kTickFrom;
      }
  }
  return f;
}

}  // namespace korvalt::sim
