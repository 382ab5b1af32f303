// The global check behind tests/support/unmodelled.h: an access no model
// implements fails the test under way where it happens, named, unless the
// test allowed that register.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "board/sim/host/unmodelled_log.h"
#include "tests/support/unmodelled.h"

namespace board::sim::test {

namespace {

std::vector<std::string>& allowed() {
  static std::vector<std::string> names;
  return names;
}

void fail_unless_allowed(const UnmodelledAccess& access) {
  const std::string name = access.peripheral + " " + access.reg;
  if (std::find(allowed().begin(), allowed().end(), name) != allowed().end()) return;
  ADD_FAILURE() << "unmodelled register access: " << access.line() << " (a test that means it: allow_unmodelled(\""
                << name << "\"))";
}

class ForgetAllowed : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo&) override { allowed().clear(); }
};

const bool installed = [] {
  UnmodelledLog::set_observer(&fail_unless_allowed);
  ::testing::UnitTest::GetInstance()->listeners().Append(new ForgetAllowed);
  return true;
}();

}  // namespace

void allow_unmodelled(std::string peripheral_and_register) { allowed().push_back(std::move(peripheral_and_register)); }

}  // namespace board::sim::test
