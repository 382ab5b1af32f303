// Serial1's receive errors as the link sees them: an error bit that will
// not clear (a chip whose STATUS bits do not take the write of 1) resets
// the USART instead of dropping every byte from then on.
#include <gtest/gtest.h>

#include "tests/support/scenario_timeline.h"

namespace {

using korvalt_test::lines_starting;
using korvalt_test::run_scenario;

TEST(SerialErrorScenario, AnErrorBitThatWillNotClearResetsTheUsartAndTheLinkAnswersAgain) {
  // The first byte after the fault meets the stuck bit and is dropped with
  // it, and with it the request it began; the next request is answered.
  const auto lines = run_scenario("uart_error_stuck",
                                  "1.0 fault uart-error-stuck\n"
                                  "1.5 read 12 1\n"
                                  "5.0 read 12 1\n"
                                  "6 end\n");
  const auto answers = lines_starting(lines, "frame: read sub 0 position 12 result done");
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_GT(answers[0].seconds, 5.0);
  EXPECT_EQ(lines_starting(lines, "reset: ").size(), 1u);
}

}  // namespace
