// The picture of a record: gnuplot (Debian's gnuplot-nox) reads a script
// with the data inline through a pipe and draws a png or an svg.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "tools/ctl/recording.h"
#include "tools/ctl/setting_values.h"

namespace korvalt::ctl {

namespace {

std::string extension_of(const std::filesystem::path& path) {
  std::string e = path.extension().string();
  std::transform(e.begin(), e.end(), e.begin(), [](unsigned char c) { return std::tolower(c); });
  return e;
}

bool gnuplot_found() {
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path ? path : "");
  for (std::string dir; std::getline(dirs, dir, ':');)
    if (!dir.empty() && ::access((std::filesystem::path(dir) / "gnuplot").c_str(), X_OK) == 0) return true;
  return false;
}

// A gnuplot string in single quotes, where only a quote needs doubling.
std::string quoted(const std::string& text) {
  std::string q = "'";
  for (char c : text) q += c == '\'' ? std::string("''") : std::string(1, c);
  return q + "'";
}

std::string script(const Recording& r, const std::filesystem::path& output) {
  std::ostringstream s;
  s << (extension_of(output) == ".svg" ? "set terminal svg size 1100,500 dynamic background '#ffffff'\n"
                                       : "set terminal pngcairo size 1100,500\n");
  s << "set output " << quoted(output.string()) << "\n"
    << "set title 'korvalt-ctl record: the diagnostic stream'\n"
    << "set xlabel 'time since the record began (s, host clock)'\n"
    << "set ylabel 'acceleration (g)'\n"
    << "set grid\nset key outside right top\n";
  // Both thresholds always in sight, even when nothing reached them.
  double low = 0, high = r.severe_threshold_g;
  for (const auto& p : r.samples) {
    low = std::min({low, p.x_g, p.y_g, p.z_g});
    high = std::max({high, p.x_g, p.y_g, p.z_g, p.magnitude_g()});
  }
  s << "set yrange [" << low - 0.5 << ":" << high + 0.5 << "]\n"
    << "set xrange [0:" << (r.samples.empty() ? 1.0 : r.samples.back().time_s) << "]\n"
    << "$record << EOD\n";
  char row[96];
  for (const auto& p : r.samples) {
    std::snprintf(row, sizeof row, "%.3f %.2f %.2f %.2f %.3f\n", p.time_s, p.x_g, p.y_g, p.z_g, p.magnitude_g());
    s << row;
  }
  char light[64], severe[64];
  std::snprintf(light, sizeof light, "light threshold %.1f g", r.light_threshold_g);
  std::snprintf(severe, sizeof severe, "severe threshold %.1f g", r.severe_threshold_g);
  s << "EOD\n"
    // The magnitude first, so that the axes are drawn over it.
    << "plot $record using 1:5 with lines lw 3 lc rgb '#b0b0b0' title 'magnitude', \\\n"
    << "     $record using 1:2 with lines lw 1.5 lc rgb '#1f77b4' title 'x', \\\n"
    << "     $record using 1:3 with lines lw 1.5 lc rgb '#2ca02c' title 'y', \\\n"
    << "     $record using 1:4 with lines lw 1.5 lc rgb '#9467bd' title 'z', \\\n"
    << "     " << r.light_threshold_g << " with lines dt 2 lw 1.5 lc rgb '#ff7f0e' title " << quoted(light) << ", \\\n"
    << "     " << r.severe_threshold_g << " with lines dt 2 lw 1.5 lc rgb '#d62728' title " << quoted(severe) << "\n";
  return s.str();
}

}  // namespace

void check_plot_possible(const std::filesystem::path& path) {
  const auto e = extension_of(path);
  if (e != ".png" && e != ".svg") throw ValueError("--plot " + path.string() + ": the picture is FILE.png or FILE.svg");
  if (!gnuplot_found()) throw ValueError("--plot needs gnuplot: install it (apt-get install gnuplot-nox) or leave out --plot");
}

void plot_recording(const Recording& r, const std::filesystem::path& path) {
  check_plot_possible(path);
  // Drawn beside the target and renamed over it: a failed drawing leaves
  // no half picture.
  auto part = path;
  part += ".part" + path.extension().string();
  // gnuplot's messages go to a file of our own naming, so that no part of a
  // path the person gave reaches the shell.
  std::string errors = (std::filesystem::temp_directory_path() / "korvalt-ctl-gnuplot-XXXXXX").string();
  const int fd = ::mkstemp(errors.data());
  if (fd < 0) throw std::runtime_error("cannot make a temporary file for gnuplot's messages");
  ::close(fd);
  std::FILE* gnuplot = ::popen(("gnuplot 2>" + errors).c_str(), "w");
  if (gnuplot == nullptr) throw std::runtime_error("cannot start gnuplot");
  const std::string text = script(r, part);
  std::fwrite(text.data(), 1, text.size(), gnuplot);
  const int status = ::pclose(gnuplot);
  std::ifstream err_in(errors);
  std::ostringstream said;
  said << err_in.rdbuf();
  std::filesystem::remove(errors);
  if (status != 0 || !std::filesystem::exists(part)) {
    std::filesystem::remove(part);
    throw std::runtime_error("gnuplot could not draw " + path.string() + ": " + said.str());
  }
  std::filesystem::rename(part, path);
}

}  // namespace korvalt::ctl
