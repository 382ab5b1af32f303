// korvalt-sim --image as its users run it: a device image whose vector
// table has a cleared entry stops with a fault line and exit status 3 at
// once, not at the end of the run; a file that is no image is refused.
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

TEST(ImageProgram, AFileThatIsNoImageIsRefused) {
  std::ofstream(temp("not.elf")) << "hello\n";
  EXPECT_EQ(run("--image " + temp("not.elf")), 2);
  EXPECT_EQ(read_file(temp("err")), "korvalt-sim: " + temp("not.elf") + ": not a usable Cortex-M image: truncated\n");
}

}  // namespace
