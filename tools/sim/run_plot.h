// --plot FILE.png|svg: a picture of the run. The measure and the signal
// (the magnitude of each sample the firmware read) against both thresholds,
// the alarm periods as bands, the scenario's events as marked lines.
//
// Where no sample came for a while (a bus hang, a reset), the lines break
// rather than run straight across the time nothing was measured.
//
// Long runs stay small: a series of more points than a picture can show is
// thinned by keeping the higher of each pair of neighbours, so peaks (what
// matters against a threshold) survive.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tools/plot/plot.h"
#include "tools/sim/sample_trace.h"

namespace korvalt::sim {

// Points in time order, at most `limit` (then each point is the peak of
// its stretch of the run).
class PeakSeries {
 public:
  explicit PeakSeries(std::size_t limit = 4000) : limit_(limit) {}
  void add(double t, double v);
  // No point between the last one and the next: the line breaks (NaN).
  void gap(double t);
  std::vector<std::pair<double, double>> points() const;

 private:
  void thin();
  std::size_t limit_;
  std::size_t merge_ = 1;  // raw points per kept point
  std::size_t pending_count_ = 0;
  std::pair<double, double> pending_{};
  std::vector<std::pair<double, double>> kept_;
};

class RunPlot {
 public:
  explicit RunPlot(std::string title);
  void add(const TraceRow& row);
  void signal(board::sim::Cycles t, double magnitude_g);
  void event(board::sim::Cycles t, std::string what);
  // The figure as it stands at the run's end.
  plot::Figure figure(board::sim::Cycles end) const;

 private:
  std::string title_;
  PeakSeries measure_, signal_;
  std::vector<std::pair<double, double>> light_threshold_, severe_threshold_;  // at changes
  std::vector<plot::Band> bands_;
  std::optional<double> light_from_, severe_from_;
  std::vector<plot::Marker> markers_;
  std::size_t events_ = 0;
  double last_time_ = 0;
  std::optional<double> last_row_, last_signal_;  // for the gaps where no sample came
};

}  // namespace korvalt::sim
