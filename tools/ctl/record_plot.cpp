// The picture of a record, drawn by the plotting library korvalt-sim uses.
#include <cstdio>
#include <stdexcept>
#include <string>

#include "tools/ctl/recording.h"
#include "tools/ctl/setting_values.h"
#include "tools/plot/plot.h"

namespace korvalt::ctl {

namespace {

// The number is rounded to one decimal for the legend: 3.5 gives "light threshold 3.5 g".
std::string threshold_name(const char* level, double g) {
  char text[64];
  std::snprintf(text, sizeof text, "%s threshold %.1f g", level, g);
  return text;
}

}  // namespace

// A plot that cannot be drawn is here a fault of the --plot argument, so it becomes a ValueError,
// which main reports as bad input. The same PlotError in plot_recording becomes a plain runtime
// error, which main reports as not done.
void check_plot_possible(const std::filesystem::path& path) {
  try {
    plot::check_possible(path);
  } catch (const plot::PlotError& e) {
    throw ValueError("--plot " + path.string() + ": " + e.what());
  }
}

void plot_recording(const Recording& r, const std::filesystem::path& path) {
  plot::Figure f;
  f.title = "korvalt-ctl record: the diagnostic stream";
  f.x_label = "time since the record began (s, host clock)";
  f.y_label = "acceleration (g)";
  // The magnitude first and wide, so that the axes are drawn over it.
  plot::Series m, x, y, z;
  m.name = "magnitude";
  x.name = "x";
  y.name = "y";
  z.name = "z";
  m.width = 3;
  m.color = "#b0b0b0";
  for (const auto& s : r.samples) {
    x.points.emplace_back(s.time_s, s.x_g);
    y.points.emplace_back(s.time_s, s.y_g);
    z.points.emplace_back(s.time_s, s.z_g);
    m.points.emplace_back(s.time_s, s.magnitude_g());
  }
  // The order of this list is the drawing order. The series are moved because each holds a point
  // for every sample.
  f.series = {std::move(m), std::move(x), std::move(y), std::move(z)};
  // The line is drawn at the unrounded threshold; only its label is rounded.
  f.thresholds.push_back({threshold_name("light", r.light_threshold_g), r.light_threshold_g, "#ff7f0e"});
  f.thresholds.push_back({threshold_name("severe", r.severe_threshold_g), r.severe_threshold_g, "#d62728"});
  try {
    plot::draw(f, path);
  } catch (const plot::PlotError& e) {
    throw std::runtime_error("cannot draw " + path.string() + ": " + e.what());
  }
}

}  // namespace korvalt::ctl
