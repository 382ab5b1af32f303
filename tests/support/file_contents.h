// The whole content of a file the program under test wrote, as bytes in a
// string (empty when the file is missing: the test's own check says so).
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace korvalt::test {

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace korvalt::test
