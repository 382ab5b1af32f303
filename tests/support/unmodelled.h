// Every test of the virtual board fails when a model meets a register
// access it does not model (tests/support/unmodelled_guard.cpp, linked into
// each device test program). A test that means to touch such a register
// says so by its name, as the failure names it: allow_unmodelled("TC0 CC1").
#pragma once

#include <string>

namespace board::sim::test {

// For the test under way only.
void allow_unmodelled(std::string peripheral_and_register);

}  // namespace board::sim::test
