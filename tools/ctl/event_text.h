// What the device sent, one line for people: its text lines as they are,
// response frames decoded, anything else as bytes.
#pragma once

#include <chrono>
#include <string>

#include "tools/protocol/link_splitter.h"

namespace korvalt::ctl {

std::string describe_event(const protocol::LinkEvent& event);

// "14:03:27.512": local wall-clock time of a host time point.
std::string wall_clock_text(std::chrono::steady_clock::time_point at);

}  // namespace korvalt::ctl
