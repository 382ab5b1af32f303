// The README section a benchmark's figures go to, with `--figure FILE`
// (bench/readme_figures.py registers each benchmark that has one and
// checks the README against it).
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

namespace korvalt::bench {

// Takes `NAME VALUE` out of the command line, wherever it stands, so that
// the rest reads as before; nullopt when it is not there.
inline std::optional<std::string> take_option(int& argc, char** argv, std::string_view name) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string_view(argv[i]) != name) continue;
    std::string value = argv[i + 1];
    for (int j = i; j + 2 <= argc; ++j) argv[j] = argv[j + 2];
    argc -= 2;
    return value;
  }
  return std::nullopt;
}

// `--figure FILE`, taken out as take_option does.
inline std::optional<std::string> take_figure_option(int& argc, char** argv) {
  return take_option(argc, argv, "--figure");
}

// Writes the section's text; false (with the reason on standard error) when
// the file cannot be written.
inline bool write_figure(const std::optional<std::string>& file, const std::string& text) {
  if (!file) return true;
  std::FILE* out = std::fopen(file->c_str(), "w");
  bool written = out != nullptr && std::fputs(text.c_str(), out) >= 0;
  if (out != nullptr) written = std::fclose(out) == 0 && written;
  if (!written) std::fprintf(stderr, "cannot write the figure to %s\n", file->c_str());
  return written;
}

}  // namespace korvalt::bench
