// The timeline's text of what the device sent: control characters shown
// escaped, everything printable (and TAB) as it came.
#include <gtest/gtest.h>

#include <string>

#include "tools/sim/timeline.h"

namespace {

TEST(TimelineText, ControlCharactersAreEscapedAndPlainRunsKeptWhole) {
  struct Case {
    std::string sent;
    std::string shown;
  };
  const Case cases[] = {
      {"Impacto;0.00;0.00;1.00;", "Impacto;0.00;0.00;1.00;"},
      {"a\tb", "a\tb"},
      {"\r", "\\r"},
      {"x\ny", "x\\ny"},
      {std::string("\0", 1), "\\x00"},
      {"ab\x7F" "cd\r", "ab\\x7Fcd\\r"},
      {"\x1B[0m", "\\x1B[0m"},
      {"\xC3\xA9t\xC3\xA9", "\\xC3\\xA9t\\xC3\\xA9"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(korvalt::sim::printable(c.sent), c.shown) << c.shown;
}

}  // namespace
