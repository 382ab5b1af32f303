// The picture of a run: long runs thinned to what a picture shows with
// their peaks kept, alarm periods as bands, events marked.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "tools/sim/run_plot.h"

namespace {

using korvalt::sim::PeakSeries;
using korvalt::sim::RunPlot;
using korvalt::sim::TraceRow;

// Checks how a run's samples become a figure that can be drawn. PeakSeries takes time and value
// pairs and returns a thinned list, while RunPlot gathers rows, signal samples and events, and
// figure() turns them into series, bands and markers up to the end time it is given. Asking for a
// figure does not close the plot: more events can be added and another figure taken.
TEST(RunPlot, ALongSeriesIsThinnedAndKeepsItsPeaks) {
  PeakSeries series(1000);
  // 2000 s of samples between 1.00 and 1.06, with two lone peaks: sample 31337 falls at 313.37 s
  // and sample 150001 at 1500.01 s.
  for (int i = 0; i < 200'000; ++i) series.add(i * 0.01, i == 31'337 ? 9.0 : i == 150'001 ? 7.5 : 1.0 + (i % 7) * 0.01);
  const auto points = series.points();
  EXPECT_LE(points.size(), 1000u);
  EXPECT_GE(points.size(), 500u);
  EXPECT_TRUE(std::is_sorted(points.begin(), points.end()));
  // Compared as exact pairs, so a peak must keep its own time and value rather than an average.
  for (const auto peak : {std::pair{313.37, 9.0}, std::pair{1500.01, 7.5}})
    EXPECT_NE(std::find(points.begin(), points.end(), peak), points.end()) << peak.second;
}

TEST(RunPlot, AlarmPeriodsBecomeBandsAndManyEventsLoseTheirLabels) {
  RunPlot plot("run");
  auto row = [&](double t, bool light, bool severe) {
    TraceRow r;
    r.time = board::sim::from_seconds(t);
    r.light_alarm = light;
    r.severe_alarm = severe;
    plot.add(r);
  };
  row(0.5, false, false);
  row(1.0, true, false);
  row(2.0, false, false);
  row(3.0, true, true);
  const auto f = plot.figure(board::sim::from_seconds(4.0));
  // Light from 1 to 2 s, light from 3 to 4 s and severe from 3 to 4 s, with the light bands listed
  // first.
  ASSERT_EQ(f.bands.size(), 3u);
  EXPECT_EQ(f.bands[0].name, "light alarm");
  EXPECT_DOUBLE_EQ(f.bands[0].from, 1.0);
  EXPECT_DOUBLE_EQ(f.bands[0].to, 2.0);
  EXPECT_DOUBLE_EQ(f.bands[1].to, 4.0) << "an alarm on at the end lasts to the end";
  EXPECT_EQ(f.bands[2].name, "severe alarm");
  EXPECT_LE(f.bands[0].top, f.bands[2].bottom) << "lanes apart: a knock that raises both shows both";

  for (int i = 0; i < 40; ++i) plot.event(board::sim::from_seconds(i), "knock");
  const auto few = plot.figure(board::sim::from_seconds(50.0));
  EXPECT_EQ(few.markers[0].label, "knock");
  EXPECT_EQ(few.markers[0].from, 0.0) << "full height";
  // The 41st event crosses the limit: 40 markers keep their labels, 41 lose them all.
  plot.event(board::sim::from_seconds(40), "knock");
  const auto many = plot.figure(board::sim::from_seconds(50.0));
  ASSERT_EQ(many.markers.size(), 41u);
  EXPECT_TRUE(many.markers[0].label.empty());
  EXPECT_GE(many.markers[0].from, 0.9) << "ticks along the top, the bands below them in view";
}

// No sample for a while (a bus hang, a reset): both lines break there
// instead of running straight across, also once the run is thinned.
TEST(RunPlot, TimeWithoutSamplesIsAGap) {
  RunPlot plot("hang");
  auto sample = [&](double t) {
    TraceRow r;
    r.time = board::sim::from_seconds(t);
    r.measure_g = 1.0;
    plot.add(r);
    plot.signal(r.time, 1.0);
  };
  for (double t = 0; t < 1.0; t += 0.01) sample(t);
  for (double t = 3.0; t < 4.0; t += 0.01) sample(t);
  const auto f = plot.figure(board::sim::from_seconds(4.0));
  // Both the measure and the signal must hold a single NaN point, placed inside the silence of
  // about 1 to 3 s.
  for (const auto& series : {f.series[0], f.series[1]}) {
    std::vector<double> gaps;
    for (const auto& [t, v] : series.points)
      if (std::isnan(v)) gaps.push_back(t);
    ASSERT_EQ(gaps.size(), 1u) << series.name;
    EXPECT_GT(gaps[0], 1.0);
    EXPECT_LT(gaps[0], 3.0);
  }

  PeakSeries thinned(100);
  for (int i = 0; i < 10'000; ++i) {
    // Halfway between sample 4999 at 49.99 s and sample 5000 at 50.00 s, so the times stay in
    // order.
    if (i == 5000) thinned.gap(49.995);
    thinned.add(i * 0.01, 1.0);
  }
  const auto points = thinned.points();
  EXPECT_LE(points.size(), 110u);
  EXPECT_EQ(std::count_if(points.begin(), points.end(), [](const auto& p) { return std::isnan(p.second); }), 1);
}

}  // namespace
