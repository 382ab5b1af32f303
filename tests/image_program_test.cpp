// korvalt-sim --image as its users run it: a device image whose vector
// table has a cleared entry stops with a fault line and exit status 3 at
// once, not at the end of the run; an access no model implements shows; a
// file that is no image is refused.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/file_contents.h"
#include "tests/support/process_temp.h"

namespace {

const std::string kProgram = KORVALT_SIM_PROGRAM;
const std::string kImages = KORVALT_CORE_IMAGES;

std::string temp(const std::string& name) { return korvalt::test::process_temp("image_" + name); }

using korvalt::test::read_file;

int run(const std::string& args) {
  const int status = std::system((kProgram + " " + args + " >" + temp("out") + " 2>" + temp("err")).c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(ImageProgram, AClearedVectorStopsTheRunWithItsFaultLine) {
  EXPECT_EQ(run("--image " + kImages + "/cleared_vector.elf --until 100"), 3);
  const std::string out = read_file(temp("out"));
  EXPECT_NE(out.find("] reset: power-on\n"), std::string::npos) << out;
  const auto fault = out.find("] fault: hard fault: vector 16 (IRQ 0) is 0x00000000, not Thumb code (address 0x00000040) at pc 0x00000044");
  EXPECT_NE(fault, std::string::npos) << out;
  EXPECT_NE(out.find(" sp=", fault), std::string::npos) << "with the registers";
  EXPECT_NE(out.find("summary: virtual time 0.0000"), std::string::npos) << "stops at the fault, not at 100 s: " << out;
  EXPECT_EQ(read_file(temp("err")), "korvalt-sim: the device image faulted; its registers are on the fault: line\n");
}

TEST(ImageProgram, AnAccessNoModelImplementsIsOnTheTimelineAndCountedInTheSummary) {
  EXPECT_EQ(run("--image " + kImages + "/unmodelled.elf --until 1"), 3) << "stops at its breakpoint";
  const std::string out = read_file(temp("out"));
  EXPECT_NE(out.find("] unmodelled: TC0 CC1: write of 0x1234 not modelled, ignored\n"), std::string::npos) << out;
  EXPECT_NE(out.find("] unmodelled: TC0 CC1: read not modelled, reads 0x0000\n"), std::string::npos) << out;
  EXPECT_NE(out.find("] summary: 2 register accesses no model implements"), std::string::npos) << out;
  // A run inside the models says nothing of them.
  EXPECT_EQ(run("--image " + kImages + "/countdown.elf --until 1"), 3);
  EXPECT_EQ(read_file(temp("out")).find("unmodelled"), std::string::npos);
}

TEST(ImageProgram, AFileThatIsNoImageIsRefused) {
  std::ofstream(temp("not.elf")) << "hello\n";
  EXPECT_EQ(run("--image " + temp("not.elf")), 2);
  EXPECT_EQ(read_file(temp("err")), "korvalt-sim: " + temp("not.elf") + ": not a usable Cortex-M image: truncated\n");
}

}  // namespace
