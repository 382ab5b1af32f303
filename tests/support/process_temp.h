// A path in the test framework's temporary folder that belongs to this test
// process alone: suites of several builds (host, sanitize, other checkouts)
// may run on one machine at once and must not share files, and a process
// id comes round again, so a file an earlier process of the same id left
// behind must not be taken for this one's.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

namespace korvalt::test {

// "<tmp>/korvalt_<pid>_XXXXXX/<name>": the folder is made new, once a
// process, on first use.
inline std::string process_temp(const std::string& name) {
  static const std::string folder = [] {
    std::string pattern = ::testing::TempDir() + "korvalt_" + std::to_string(::getpid()) + "_XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a folder for " + pattern);
    return pattern;
  }();
  return folder + "/" + name;
}

}  // namespace korvalt::test
