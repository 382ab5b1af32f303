// Debug messages of the whole device over its serial line: what is printed
// while debug output is on, and that nothing is while it is off.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board/sim/virtual_device.h"
#include "firmware/globals.h"

namespace {

using board::sim::VirtualDevice;

std::vector<std::string> texts_since(const VirtualDevice& device, std::size_t from) {
  std::vector<std::string> out;
  const auto all = device.lines();
  for (std::size_t i = from; i < all.size(); ++i) out.push_back(all[i].text);
  return out;
}

TEST(DebugScenario, CodeLeftPendingWhileOffIsPrintedWhenSwitchedOn) {
  VirtualDevice device;
  device.run_for(0.2);
  // An alarm end posted while debug was on, then debug switched off.
  cmensaje_debug = 2;
  cdebug = 0;
  const auto before = device.lines().size();
  device.run_for(2.0);
  for (const auto& line : texts_since(device, before))
    EXPECT_EQ(line, "Acelerometro no responde") << "no debug text while off";
  EXPECT_EQ(cmensaje_debug, 2);

  const auto on = device.lines().size();
  cdebug = 1;
  device.run_for(0.01);
  const std::vector<std::string> expected = {"Fin alarma impacto grave", ""};
  EXPECT_EQ(texts_since(device, on), expected);
}

}  // namespace
