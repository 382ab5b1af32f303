// Charts of values against time, drawn by gnuplot (Debian: gnuplot-nox),
// which reads a script and its data through a pipe. One figure a call: any
// number of named series, horizontal threshold lines, shaded bands (periods
// such as alarms), event markers (vertical lines with a label), a title and
// axis labels. The output format follows the file's extension: .png
// (cairo, anti-aliased) or .svg.
//
//   korvalt::plot::Figure f;
//   f.title = "Recorded impact";
//   f.x_label = "time (s)";
//   f.y_label = "acceleration (g)";
//   f.series.push_back({"magnitude", {{0.0, 1.0}, {0.01, 3.2}}});
//   f.thresholds.push_back({"light threshold", 3.0});
//   f.bands.push_back({"light alarm", 0.01, 3.01});
//   f.markers.push_back({"knock", 0.01});
//   korvalt::plot::draw(f, "impact.svg");  // throws PlotError
//
// Text is drawn as given (no gnuplot markup). Colours are chosen from one
// palette by position unless a series, threshold or band names its own
// ("#rrggbb"). Points need not be sorted; NaN values leave a gap.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace korvalt::plot {

enum class Style {
  Lines,  // straight lines from point to point
  Steps,  // each value held until the next point's time (settings, levels)
  Points,
};

struct Series {
  std::string name;  // in the key; empty: not in the key
  std::vector<std::pair<double, double>> points;  // (time, value)
  Style style = Style::Lines;
  std::string color;  // "#rrggbb"; empty: the palette's next colour
  double width = 1.5;  // line width in points
  bool dashed = false;  // lines and steps: dashed, as thresholds and limits
};

// A horizontal line across the whole time range, dashed.
struct Threshold {
  std::string name;
  double value = 0;
  std::string color;
};

// A period shaded behind the series, over the full height or a part of it
// (bottom and top as fractions of the height: two kinds of period that
// overlap in time stay apart in lanes). Bands of one name share one key
// entry and one colour.
struct Band {
  std::string name;
  double from = 0;
  double to = 0;
  std::string color;
  double bottom = 0;
  double top = 1;
};

// A vertical dotted line at a time, its label written along it; from a
// fraction of the height up (near 1: a tick along the top, which leaves
// what lies behind it in view when markers are many).
struct Marker {
  std::string label;
  double time = 0;
  double from = 0;
};

struct Figure {
  std::string title;
  std::string x_label = "time (s)";
  std::string y_label;
  std::vector<Series> series;
  std::vector<Threshold> thresholds;
  std::vector<Band> bands;
  std::vector<Marker> markers;
  int width = 1100;   // pixels (png) or points (svg)
  int height = 500;
  // The time and value ranges; where min is not below max: from the data.
  double x_min = 0;
  double x_max = 0;
  double y_min = 0;
  double y_max = 0;
};

enum class Format { Png, Svg };

// A missing gnuplot, a failed drawing, an unknown extension: the message
// says what happened and what to do.
class PlotError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Plotter {
  std::string program = "gnuplot";  // name looked up in PATH, or a path
};

// The format for an output file by its extension (case-insensitive); throws
// PlotError for anything but .png and .svg.
Format format_of(const std::filesystem::path& output);

// Throws PlotError unless the plotting program can be started; lets a
// caller refuse a plot before long work rather than after it.
void check_available(const Plotter& plotter = {});

// Throws PlotError unless the picture can be drawn into `output`: a known
// format, the plotting program present, and a folder that exists and takes
// the file. For a caller to refuse a plot before long work.
void check_possible(const std::filesystem::path& output, const Plotter& plotter = {});

// The gnuplot script that draws the figure into the file, data included.
std::string script(const Figure& figure, const std::filesystem::path& output, Format format);

// Draws the figure into the file. Throws PlotError if the extension is not
// known, the program is missing, or it reports an error (its own message is
// included); the file is then not left behind half written.
void draw(const Figure& figure, const std::filesystem::path& output, const Plotter& plotter = {});

}  // namespace korvalt::plot
