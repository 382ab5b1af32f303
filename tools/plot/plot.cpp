/*
 * Turns a Figure into one gnuplot script and feeds it to a gnuplot process through a pipe. draw
 * ties the parts together: script builds the text, run_program runs it and collects what the
 * process says, and the picture is drawn under a temporary name, then renamed over the output.
 * check_available and check_possible try the same steps on a small scale, so that a caller can
 * find out early. Failures found here are thrown as PlotError, and nothing is remembered from one
 * call to the next.
 */
#include "tools/plot/plot.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>

extern char** environ;

namespace korvalt::plot {

namespace {

// Told apart by people with the common forms of colour blindness.
constexpr const char* kPalette[] = {"#0072b2", "#d55e00", "#009e73", "#cc79a7",
                                    "#e69f00", "#56b4e9", "#000000", "#7f7f7f"};
constexpr std::size_t kPaletteSize = sizeof kPalette / sizeof kPalette[0];

// A gnuplot string in double quotes: only the backslash and the quote are
// special there.
std::string gp_string(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '\\' || c == '"') out.push_back('\\');
    // A raw line break would end the gnuplot command in the middle of the string; the two
    // characters \n are read by gnuplot as a break within the text.
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    out.push_back(c);
  }
  return out + "\"";
}

std::string number(double v) {
  // printf may write "nan" or "-nan" by the sign bit; one fixed spelling is written instead.
  if (std::isnan(v)) return "NaN";
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.9g", v);
  return buf;
}

bool valid_color(const std::string& c) {
  // The length is tested first, so that c[0] and begin() + 1 exist. The unsigned char matters
  // because isxdigit is undefined for negative values.
  return c.size() == 7 && c[0] == '#' &&
         std::all_of(c.begin() + 1, c.end(), [](unsigned char h) { return std::isxdigit(h) != 0; });
}

// Hands out palette colours in turn, the ninth pick starting again at the first. A colour named by
// the caller is checked and returned without using up a turn, so it does not shift the colours of
// what follows.
class Colors {
 public:
  std::string pick(const std::string& wanted) {
    if (!wanted.empty()) {
      if (!valid_color(wanted)) throw PlotError("colour '" + wanted + "' is not of the form #rrggbb");
      return wanted;
    }
    return kPalette[next_++ % kPaletteSize];
  }

 private:
  std::size_t next_ = 0;
};

std::string style_of(Style s) {
  switch (s) {
    case Style::Lines: return "lines";
    case Style::Steps: return "steps";
    case Style::Points: return "points pt 7 ps 0.4";
  }
  return "lines";
}

std::string title_of(const std::string& name) { return name.empty() ? "notitle" : "title " + gp_string(name); }

// Runs the program with the script on its standard input; returns its exit
// status and what it said on standard output and error.
struct Outcome {
  int status = 0;
  std::string said;
};

// Writes the script and reads the output in one poll loop. Writing it all first could lock both
// sides: the child stuck on a full output pipe, this process on a full input pipe.
Outcome run_program(const Plotter& plotter, const std::string& input) {
  int in[2];
  int out[2];
  // Close-on-exec keeps these descriptors out of the child. If it inherited the write end of its
  // own input, it would never see that input end. The copies made by dup2 below do not carry the
  // flag.
  if (::pipe2(in, O_CLOEXEC) != 0) throw PlotError(std::string("cannot start gnuplot: ") + std::strerror(errno));
  if (::pipe2(out, O_CLOEXEC) != 0) {
    ::close(in[0]);
    ::close(in[1]);
    throw PlotError(std::string("cannot start gnuplot: ") + std::strerror(errno));
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDERR_FILENO);
  std::string program = plotter.program;
  char* argv[] = {program.data(), nullptr};
  pid_t pid = -1;
  // Returns the error number itself and leaves errno out of it, hence strerror(spawned) below.
  const int spawned = ::posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv, environ);
  // The child's ends are then closed here too: while this process held out[1] open, reading out[0]
  // would never come to an end.
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  if (spawned != 0) {
    ::close(in[1]);
    ::close(out[0]);
    if (spawned == ENOENT)
      throw PlotError("'" + plotter.program + "' is not installed; install it (Debian: apt-get install gnuplot-nox)");
    throw PlotError("cannot start '" + plotter.program + "': " + std::strerror(spawned));
  }

  // A program that stops reading early must not end this one: SIGPIPE is
  // held for this thread while writing and a pending one is taken back.
  sigset_t pipe_signal;
  sigset_t previous;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_signal, &previous);

  ::fcntl(in[1], F_SETFL, O_NONBLOCK);
  Outcome outcome;
  std::size_t written = 0;
  bool input_open = true;
  bool output_open = true;
  while (output_open) {
    // poll skips an entry whose descriptor is -1, so once the script is sent only the output is
    // waited for.
    pollfd fds[2] = {{out[0], POLLIN, 0}, {input_open ? in[1] : -1, POLLOUT, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // An error or hang-up also leads to the write, which then fails with EPIPE and so closes the
    // input below.
    if (input_open && (fds[1].revents & (POLLOUT | POLLERR | POLLHUP)) != 0) {
      // The pipe does not block, so a large script goes out in pieces: each write takes what fits,
      // and written marks where the next begins.
      const ssize_t n = ::write(in[1], input.data() + written, input.size() - written);
      if (n > 0) written += static_cast<std::size_t>(n);
      // Closing the pipe is what tells the child that the script is complete. EAGAIN and EINTR
      // only mean trying again on a later round.
      if ((n < 0 && errno != EAGAIN && errno != EINTR) || written == input.size()) {
        ::close(in[1]);
        input_open = false;
      }
    }
    // A hang-up can come with output still in the pipe, so reading goes on until read returns 0.
    if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      char buf[4096];
      const ssize_t n = ::read(out[0], buf, sizeof buf);
      if (n > 0) {
        outcome.said.append(buf, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        output_open = false;
      }
    }
  }
  if (input_open) ::close(in[1]);
  ::close(out[0]);
  int status = 0;
  // Collects the exit status, which also keeps the ended child from staying behind as a zombie.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // This has to come before the old mask is restored: a SIGPIPE still pending would be delivered
  // at that moment, and its default action ends the process. The zero timeout makes it a look, not
  // a wait.
  const timespec no_wait{0, 0};
  while (sigtimedwait(&pipe_signal, nullptr, &no_wait) > 0) {
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  // A program ended by a signal gets 128 plus its number, as in a shell: SIGKILL (9) gives 137. It
  // is thus never taken for success.
  outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  return outcome;
}

}  // namespace

Format format_of(const std::filesystem::path& output) {
  std::string ext = output.extension().string();
  // "Impact.PNG" is taken as .png. A file named just ".png" has no extension by the library's
  // rules and is refused.
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  if (ext == ".png") return Format::Png;
  if (ext == ".svg") return Format::Svg;
  throw PlotError(output.string() + ": a plot is written as .png or .svg, not '" + output.extension().string() + "'");
}

void check_available(const Plotter& plotter) {
  // The shortest script that shows the program both starts and ends with status 0.
  const Outcome o = run_program(plotter, "exit\n");
  if (o.status != 0) throw PlotError("'" + plotter.program + "' does not run: " + o.said);
}

// Settings, data blocks, rectangles and arrows are written out as they are met, while the clauses
// of the plot command gather in plots: gnuplot wants them in one command, after what they refer
// to.
std::string script(const Figure& figure, const std::filesystem::path& output, Format format) {
  std::ostringstream s;
  const std::string size = std::to_string(figure.width) + "," + std::to_string(figure.height);
  if (format == Format::Png)
    s << "set terminal pngcairo size " << size << " noenhanced font \"sans,10\"\n";
  else
    s << "set terminal svg size " << size << " noenhanced font \"sans,10\" background \"#ffffff\"\n";
  s << "set output " << gp_string(output.string()) << "\n";
  if (!figure.title.empty()) s << "set title " << gp_string(figure.title) << "\n";
  s << "set xlabel " << gp_string(figure.x_label) << "\nset ylabel " << gp_string(figure.y_label) << "\n";
  s << "set grid lc rgb \"#dddddd\"\nset key below\nset border lc rgb \"#444444\"\n";
  // Room above and below the data, so that a threshold at the top and a
  // trace at the bottom (an axis at 0 g) show rather than lie on the frame.
  s << "set offsets graph 0, graph 0, graph 0.06, graph 0.06\n";
  if (figure.x_max > figure.x_min)
    s << "set xrange [" << number(figure.x_min) << ":" << number(figure.x_max) << "]\n";
  if (figure.y_max > figure.y_min)
    s << "set yrange [" << number(figure.y_min) << ":" << number(figure.y_max) << "]\n";

  // The data first, as named blocks; then the decorations; then one plot.
  std::vector<std::string> plots;
  Colors colors;
  for (std::size_t i = 0; i < figure.series.size(); ++i) {
    const Series& series = figure.series[i];
    // Picked before the test for points, so that a series without any still uses its turn and the
    // others keep their colours from one drawing to the next.
    const std::string color = colors.pick(series.color);
    if (series.points.empty()) continue;
    // Named by position rather than by the series' name, which may repeat or hold characters that
    // a block name cannot.
    const std::string block = "$series" + std::to_string(i);
    s << block << " << EOD\n";
    for (const auto& [t, v] : series.points) s << number(t) << ' ' << number(v) << '\n';
    s << "EOD\n";
    plots.push_back(block + " using 1:2 with " + style_of(series.style) + (series.dashed ? " dt 2" : "") + " lw " +
                    number(series.width) +
                    " lc rgb " + gp_string(color) + " " + title_of(series.name));
  }
  for (const Threshold& t : figure.thresholds)
    plots.push_back(number(t.value) + " with lines dt 2 lw 1.5 lc rgb " + gp_string(colors.pick(t.color)) + " " +
                    title_of(t.name));

  std::map<std::string, std::string> band_colors;  // one colour and key entry per name
  std::vector<std::string> band_names;
  int object = 1;
  for (const Band& b : figure.bands) {
    // try_emplace adds an entry only for a new name, so the first band of a name settles the
    // colour and later ones' own colours are ignored. band_names keeps the order of first
    // appearance, which the map, sorted by name, would lose.
    auto [it, fresh] = band_colors.try_emplace(b.name);
    if (fresh) {
      it->second = colors.pick(b.color);
      band_names.push_back(b.name);
    }
    // Left and right are in data units, bottom and top in fractions of the graph, so a band keeps
    // its lane whatever the value range turns out to be.
    s << "set object " << object++ << " rect from first " << number(b.from) << ", graph " << number(b.bottom)
      << " to first " << number(b.to) << ", graph " << number(b.top) << " behind fc rgb " << gp_string(it->second)
      << " fs transparent solid 0.18 noborder\n";
  }
  // Rectangles do not appear in the key by themselves; keyentry adds a line there without drawing
  // data. Bands with an empty name are shaded only.
  for (const auto& name : band_names)
    if (!name.empty())
      plots.push_back("keyentry with boxes fs transparent solid 0.18 noborder fc rgb " + gp_string(band_colors[name]) +
                      " " + title_of(name));

  for (const Marker& m : figure.markers) {
    s << "set arrow from first " << number(m.time) << ", graph " << number(m.from) << " to first " << number(m.time)
      << ", graph 1 nohead dt 3 lc rgb \"#666666\"\n";
    if (!m.label.empty())
      s << "set label " << gp_string(m.label) << " at first " << number(m.time)
        << ", graph 0.98 rotate by 90 right offset character -0.6,0 font \",8\" tc rgb \"#444444\"\n";
  }
  if (plots.empty()) throw PlotError("nothing to plot: no series with points and no threshold");
  s << "plot ";
  for (std::size_t i = 0; i < plots.size(); ++i) s << (i == 0 ? "" : ", \\\n     ") << plots[i];
  // Without a name this closes the file, so that the picture is written out in full before gnuplot
  // ends.
  s << "\nset output\n";
  return s.str();
}

void check_possible(const std::filesystem::path& output, const Plotter& plotter) {
  // Called only for its exception; the cheapest test comes first.
  format_of(output);
  check_available(plotter);
  // The file drawn beside the output, made and removed here.
  std::filesystem::path partial = output;
  partial += ".part";
  // The same name that draw uses, so this tries the very file that will be created later.
  const int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    // Copied at once, because the folder test below may change errno.
    const std::string why = std::strerror(errno);
    // A bare file name such as "impact.svg" has an empty parent path, which stands for the current
    // folder.
    const auto folder = output.parent_path().empty() ? std::filesystem::path(".") : output.parent_path();
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec))
      throw PlotError(output.string() + ": the folder " + folder.string() + " does not exist; make it first");
    throw PlotError(output.string() + ": cannot write there (" + why + ")");
  }
  ::close(fd);
  ::unlink(partial.c_str());
}

namespace {

// What gnuplot said, as text: it may also write the picture's bytes to its
// standard output when it cannot open the file, which are no message.
std::string readable(const std::string& said) {
  std::string out;
  std::istringstream in(said);
  for (std::string line; std::getline(in, line);) {
    // Only tabs and printable ASCII pass; a line with any other byte is dropped whole, messages
    // with accented letters included.
    const bool text = std::all_of(line.begin(), line.end(), [](unsigned char ch) { return ch == '\t' || (ch >= 0x20 && ch < 0x7F); });
    if (text && !line.empty()) out += (out.empty() ? "" : "\n") + line;
  }
  return out;
}

}  // namespace

void draw(const Figure& figure, const std::filesystem::path& output, const Plotter& plotter) {
  // Taken from the final name, since the partial one ends in .part: impact.svg is drawn as
  // impact.svg.part.
  const Format format = format_of(output);
  // Drawn beside the file and moved over it when complete.
  std::filesystem::path partial = output;
  partial += ".part";
  const Outcome o = run_program(plotter, script(figure, partial, format));
  std::error_code ec;
  // Status 0 alone is not taken as success; a file that is missing or empty counts as a failure
  // too.
  if (o.status != 0 || !std::filesystem::exists(partial, ec) || std::filesystem::file_size(partial, ec) == 0) {
    std::filesystem::remove(partial, ec);
    std::string said = readable(o.said);
    while (!said.empty() && std::isspace(static_cast<unsigned char>(said.back()))) said.pop_back();
    throw PlotError(output.string() + ": gnuplot could not draw the plot" + (said.empty() ? "" : ":\n" + said));
  }
  // Both names lie in the same folder, so the rename replaces an older picture in one step, and a
  // failed drawing leaves that older one as it was.
  std::filesystem::rename(partial, output, ec);
  if (ec) {
    std::filesystem::remove(partial, ec);
    throw PlotError(output.string() + ": cannot write the plot: " + ec.message());
  }
}

}  // namespace korvalt::plot
