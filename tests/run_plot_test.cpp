// The picture of a run: long runs thinned to what a picture shows with
// their peaks kept, alarm periods as bands, events marked.
#include <gtest/gtest.h>

#include <algorithm>

#include "tools/sim/run_plot.h"

namespace {

using korvalt::sim::PeakSeries;
using korvalt::sim::RunPlot;
using korvalt::sim::TraceRow;

// The limit of 1000 points is given up front and 200,000 samples follow, so the series has to thin
// by about 200 to 1.
TEST(RunPlot, ALongSeriesIsThinnedAndKeepsItsPeaks) {
  PeakSeries series(1000);
  // The background stays between 1.00 and 1.06, so both peaks stand out; sample 31,337 falls at
  // 313.37 s.
  for (int i = 0; i < 200'000; ++i) series.add(i * 0.01, i == 31'337 ? 9.0 : i == 150'001 ? 7.5 : 1.0 + (i % 7) * 0.01);
  const auto points = series.points();
  EXPECT_LE(points.size(), 1000u);
  EXPECT_GE(points.size(), 500u);
  EXPECT_TRUE(std::is_sorted(points.begin(), points.end()));
  // Points are compared exactly, so a peak must come back with its own time and value, not
  // averaged with its neighbours.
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
  // No later row ends these alarms, so their bands take their end from the 4.0 s passed to
  // figure().
  row(3.0, true, true);
  const auto f = plot.figure(board::sim::from_seconds(4.0));
  ASSERT_EQ(f.bands.size(), 3u);
  EXPECT_EQ(f.bands[0].name, "light alarm");
  EXPECT_DOUBLE_EQ(f.bands[0].from, 1.0);
  EXPECT_DOUBLE_EQ(f.bands[0].to, 2.0);
  EXPECT_DOUBLE_EQ(f.bands[1].to, 4.0) << "an alarm on at the end lasts to the end";
  // Bands are grouped by level: both light bands come before the severe one.
  EXPECT_EQ(f.bands[2].name, "severe alarm");
  EXPECT_LE(f.bands[0].top, f.bands[2].bottom) << "lanes apart: a knock that raises both shows both";

  // Events are added after a figure was taken, so figure() must leave the plot open for more.
  for (int i = 0; i < 41; ++i) plot.event(board::sim::from_seconds(i), "knock");
  const auto many = plot.figure(board::sim::from_seconds(50.0));
  ASSERT_EQ(many.markers.size(), 41u);
  EXPECT_TRUE(many.markers[0].label.empty());
}

}  // namespace
