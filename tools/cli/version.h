// The version both tools report (--version) and korvalt-ctl writes into a
// backup: the project's, from CMakeLists.txt.
#pragma once

#include <string>

namespace korvalt::cli {

inline std::string version_of(const std::string& tool) { return tool + " " + KORVALT_VERSION; }

}  // namespace korvalt::cli
