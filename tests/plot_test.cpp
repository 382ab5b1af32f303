// Charts drawn by gnuplot: what the figure names reaches the picture, the
// format follows the extension, and every failure is a clear error that
// leaves no file behind.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/support/file_contents.h"
#include "tests/support/process_temp.h"
#include "tools/plot/plot.h"

namespace {

namespace fs = std::filesystem;
using korvalt::plot::Band;
using korvalt::plot::Figure;
using korvalt::plot::Format;
using korvalt::plot::Marker;
using korvalt::plot::PlotError;
using korvalt::plot::Plotter;
using korvalt::plot::Series;
using korvalt::plot::Style;
using korvalt::plot::Threshold;

fs::path temp(const std::string& name) { return korvalt::test::process_temp("plot_" + name); }

using korvalt::test::read_file;

// The figure most tests here share, built so that each awkward case is in it once: a title with
// quotes, a backslash and an underscore, a sample that is not a number, a stepped series, two
// bands of one name and a third band with a lane of its own. Tests take a fresh copy and may
// change it freely; the texts they look for in the SVG are the ones set here, so change both
// together.
Figure impact_figure() {
  Figure f;
  f.title = R"(Run "one" \ under_score)";
  f.y_label = "acceleration (g)";
  // The NaN sits between good samples, so drawing has to get past a missing value in mid-series.
  f.series.push_back({"magnitude", {{0.0, 1.0}, {0.5, 3.2}, {1.0, std::nan("")}, {1.5, 1.0}}});
  f.series.push_back({"light level", {{0.0, 3.0}, {0.7, 4.0}}, Style::Steps});
  f.thresholds.push_back({"severe threshold", 5.0});
  f.bands.push_back({"light alarm", 0.5, 0.9});
  f.bands.push_back({"light alarm", 1.2, 1.4});
  // The last two numbers are the band's lane, as fractions of the graph's height: this one fills
  // the upper half, from 0.5 to 1.
  f.bands.push_back({"severe alarm", 1.3, 1.45, "", 0.5, 1.0});
  f.markers.push_back({"knock z 3.5 150", 0.45});
  return f;
}

// Counts occurrences, overlapping ones too, because the search resumes one character after the
// last hit: "aa" is found twice in "aaa".
std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The extension is matched without regard to case, and a dot in a folder name does not count. A
// bare "png" has no dot, so it is refused as having no extension.
TEST(Plot, FormatFollowsTheExtension) {
  EXPECT_EQ(korvalt::plot::format_of("run.png"), Format::Png);
  EXPECT_EQ(korvalt::plot::format_of("dir.v2/RUN.SVG"), Format::Svg);
  for (const char* bad : {"run.pdf", "run", "png"}) {
    EXPECT_THROW(korvalt::plot::format_of(bad), PlotError) << bad;
  }
}

TEST(Plot, SvgHoldsEveryNamedElementAsWritten) {
  const auto out = temp("figure.svg");
  // A picture left by an earlier run would satisfy the checks below even if draw() wrote nothing.
  fs::remove(out);
  korvalt::plot::draw(impact_figure(), out);
  const std::string svg = read_file(out);
  ASSERT_NE(svg.find("<svg"), std::string::npos);
  // Text drawn literally: no gnuplot markup turns '_' into a subscript.
  EXPECT_NE(svg.find(R"(Run "one" \ under_score)"), std::string::npos);
  for (const char* text : {"magnitude", "light level", "severe threshold", "severe alarm", "knock z 3.5 150",
                           "acceleration (g)", "time (s)"})
    EXPECT_NE(svg.find(text), std::string::npos) << text;
  // The angle brackets make the name the whole content of an element. The figure has two bands
  // called "light alarm", so a key entry for each would count 2.
  EXPECT_EQ(count(svg, ">light alarm<"), 1u) << "bands of one name share one key entry";
  EXPECT_FALSE(fs::exists(out.string() + ".part"));

  // The lane is checked in the script, where its coordinates can be read directly; 1.0 is written
  // as "1".
  EXPECT_NE(korvalt::plot::script(impact_figure(), out, Format::Svg).find("rect from first 1.3, graph 0.5 to first 1.45, graph 1 "),
            std::string::npos)
      << "a band in its lane";
  // Fixed limits give a yrange command; without them the script has none, and gnuplot scales the
  // axis itself.
  auto ranged = impact_figure();
  ranged.y_min = -16;
  ranged.y_max = 16;
  EXPECT_NE(korvalt::plot::script(ranged, out, Format::Svg).find("set yrange [-16:16]"), std::string::npos);
  EXPECT_EQ(korvalt::plot::script(impact_figure(), out, Format::Svg).find("set yrange"), std::string::npos);
  fs::remove(out);
}

TEST(Plot, PngHasTheFiguresSize) {
  auto f = impact_figure();
  f.width = 640;
  f.height = 320;
  const auto out = temp("figure.png");
  fs::remove(out);
  korvalt::plot::draw(f, out);
  const std::string png = read_file(out);
  // Bytes 16 to 23 are read below: after the 8-byte signature and the 8 bytes of chunk length and
  // type come width and height, four bytes each.
  ASSERT_GT(png.size(), 24u);
  EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
  // PNG stores integers with the high byte first. The casts matter where char is signed: 640 is
  // 0x0280, and its low byte 0x80 would otherwise be extended to a negative number and set every
  // higher bit of the result.
  auto be32 = [&](std::size_t at) {
    return (static_cast<unsigned char>(png[at]) << 24) | (static_cast<unsigned char>(png[at + 1]) << 16) |
           (static_cast<unsigned char>(png[at + 2]) << 8) | static_cast<unsigned char>(png[at + 3]);
  };
  EXPECT_EQ(be32(16), 640);
  EXPECT_EQ(be32(20), 320);
  fs::remove(out);
}

TEST(Plot, FailuresAreClearAndLeaveNoFile) {
  const auto out = temp("failed.svg");
  fs::remove(out);
  // One way to fail: what to draw, where to, with which program, and a part of the message the
  // error must carry.
  struct Case {
    const char* what;
    Figure figure;
    fs::path output;
    Plotter plotter;
    const char* message;
  };
  // Each case spoils one thing and leaves the rest usable, so the message can be put down to that
  // one cause. The program "false" does start but exits with a failure, unlike the missing one.
  const Case cases[] = {
      {"missing program", impact_figure(), out, {"/nonexistent/gnuplot"}, "is not installed"},
      {"program fails", impact_figure(), out, {"false"}, "gnuplot could not draw the plot"},
      {"unwritable folder", impact_figure(), temp("no_such_dir") / "x.svg", {}, "cannot open file"},
      {"nothing to draw", Figure{}, out, {}, "nothing to plot"},
      {"bad colour", Figure{.series = {{"s", {{0, 1}}, Style::Lines, "red"}}}, out, {}, "#rrggbb"},
  };
  for (const auto& c : cases) {
    // Caught by hand, since EXPECT_THROW would not give the message to look into.
    try {
      korvalt::plot::draw(c.figure, c.output, c.plotter);
      ADD_FAILURE() << c.what << ": no error";
    } catch (const PlotError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.what << ": " << e.what();
    }
    // Neither the picture nor the ".part" file beside it may remain after an error.
    EXPECT_FALSE(fs::exists(c.output)) << c.what;
    EXPECT_FALSE(fs::exists(c.output.string() + ".part")) << c.what;
  }
  EXPECT_THROW(korvalt::plot::check_available({"/nonexistent/gnuplot"}), PlotError);
  // The default plotter is the real gnuplot, so this test and the drawing ones need it installed.
  EXPECT_NO_THROW(korvalt::plot::check_available());
}

// Refused before any work, and said in words: gnuplot, unable to open the
// file, writes the picture to its output instead, which is no message.
TEST(Plot, APlotThatCannotBeWrittenIsRefusedFirst) {
  const auto missing = temp("no_such_dir") / "x.png";
  try {
    korvalt::plot::check_possible(missing);
    ADD_FAILURE() << "took a missing folder";
  } catch (const PlotError& e) {
    EXPECT_NE(std::string(e.what()).find("the folder " + missing.parent_path().string() + " does not exist; make it first"),
              std::string::npos)
        << e.what();
  }
  EXPECT_THROW(korvalt::plot::check_possible(temp("x.pdf")), PlotError);
  const auto fine = temp("fine.png");
  EXPECT_NO_THROW(korvalt::plot::check_possible(fine));
  EXPECT_FALSE(fs::exists(fine)) << "nothing left behind";
  EXPECT_FALSE(fs::exists(fine.string() + ".part"));
  try {
    korvalt::plot::draw(impact_figure(), missing);
    ADD_FAILURE() << "drew into a missing folder";
  } catch (const PlotError& e) {
    const std::string what = e.what();
    // Only line feeds and printable ASCII pass, so picture bytes that slipped into the message
    // would show up, such as the 0x89 that starts a PNG. Taking the character as unsigned keeps
    // such bytes above 0x7f instead of negative.
    EXPECT_TRUE(std::all_of(what.begin(), what.end(), [](unsigned char c) { return c == '\n' || (c >= 0x20 && c < 0x7f); }))
        << what;
  }
}

// Traces at the edge of the data (an axis at 0 g, a threshold at the top)
// lie inside the frame, not on it: gnuplot's own ranges after drawing.
TEST(Plot, TheDataStaysOffTheFrame) {
  // Two flat traces at exactly 0 and 1 are the whole data, so any margin must come from the
  // script's range settings.
  Figure f;
  f.series.push_back({"x", {{0.0, 0.0}, {1.0, 0.0}}});
  f.series.push_back({"z", {{0.0, 1.0}, {1.0, 1.0}}});
  const auto out = temp("ranges.svg");
  const auto script_file = temp("ranges.gp");
  // The stream is a temporary: it is closed, and the script complete on disk, at the end of this
  // statement, before gnuplot is started. The added line reports the ranges after the plot has
  // been drawn.
  std::ofstream(script_file) << korvalt::plot::script(f, out, Format::Svg) << "print GPVAL_Y_MIN, GPVAL_Y_MAX\n";
  const auto said = temp("ranges.txt");
  // gnuplot's print writes to standard error by default, hence the redirection of stream 2.
  ASSERT_EQ(std::system(("gnuplot " + script_file.string() + " 2>" + said.string()).c_str()), 0);
  double low = 0, high = 0;
  ASSERT_EQ(std::sscanf(read_file(said).c_str(), "%lf %lf", &low, &high), 2) << read_file(said);
  // Strict on both sides: a range of exactly 0 to 1 would put the traces on the frame.
  EXPECT_LT(low, 0.0);
  EXPECT_GT(high, 1.0);
  fs::remove(out);
}

}  // namespace
