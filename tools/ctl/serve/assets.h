// The page's files, built into the program: its HTML, CSS and JavaScript,
// and Debian's Chart.js, so that the page needs no network.
#pragma once

#include <span>
#include <string_view>

namespace korvalt::ctl::serve {

struct Asset {
  std::string_view path;  // "/", "/page.js"
  std::string_view type;  // its media type, all UTF-8 text
  std::string_view body;
};

std::span<const Asset> assets();

}  // namespace korvalt::ctl::serve
