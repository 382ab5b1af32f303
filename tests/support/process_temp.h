// A path in the test framework's temporary folder that belongs to this test
// process alone: suites of several builds (host, sanitize, other checkouts)
// may run on one machine at once and must not share files.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

namespace korvalt::test {

// "<tmp>/korvalt_<pid>_<name>"
inline std::string process_temp(const std::string& name) {
  return ::testing::TempDir() + "korvalt_" + std::to_string(::getpid()) + "_" + name;
}

}  // namespace korvalt::test
