// Signal sources for the accelerometer: rest, knocks, seeded noise, and
// recordings replayed from CSV and SisFall files, with their errors.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "board/sim/parts/recording_reader.h"
#include "board/sim/parts/signal_knocks.h"
#include "board/sim/parts/signal_noise.h"
#include "board/sim/parts/signal_recording.h"
#include "tests/support/process_temp.h"

namespace {

using namespace board::sim;

// The simulated CPU runs at 8 MHz, so 8000 cycles are one millisecond.
constexpr Cycles kMs = 8000;

// A knock's peak is the reading on its axis at the top, not an amount added to rest: the 3 g
// half-sine on Z, over a rest of 1 g, tops out at 3 g and not at 4 g.
TEST(Signal, KnocksOverRest) {
  const KnockSource s(std::make_unique<RestSource>(Axis::Z),
                      {{.start = 10 * kMs, .duration = 4 * kMs, .axis = Axis::X, .peak_g = 6.0, .shape = KnockShape::Square},
                       {.start = 20 * kMs, .duration = 4 * kMs, .axis = Axis::Z, .peak_g = 3.0,
                        .shape = KnockShape::HalfSine}});
  struct Case {
    Cycles t;
    double x, z;
  };
  // A knock covers its start but not its end: at 14 ms, 10 plus 4, X is back at rest. The
  // half-sine rises by peak minus rest, here 2 g, so a quarter of the way through it reads 1 + 2 x
  // sin(45°), about 2.41 g.
  const Case cases[] = {
      {10 * kMs - 1, 0.0, 1.0},  // before
      {10 * kMs, 6.0, 1.0},       // square: the peak from the first instant
      {14 * kMs - 1, 6.0, 1.0},   // to the last
      {14 * kMs, 0.0, 1.0},       // over
      {20 * kMs, 0.0, 1.0},       // half-sine starts at the rest value
      {21 * kMs, 0.0, 1.0 + 2.0 * std::sin(M_PI / 4)},
      {22 * kMs, 0.0, 3.0},       // peak halfway
      {24 * kMs, 0.0, 1.0},
  };
  for (const auto& c : cases) {
    const Vec3 v = s.at(c.t);
    EXPECT_NEAR(v.x, c.x, 1e-9) << c.t;
    EXPECT_DOUBLE_EQ(v.y, 0.0) << c.t;
    EXPECT_NEAR(v.z, c.z, 1e-9) << c.t;
  }
}

// A long knock still reads under the many short ones that started and
// ended after it: the knocks a sample skips are the ended ones only.
TEST(Signal, ALongKnockLastsThroughLaterShortOnes) {
  std::vector<Knock> knocks = {{.start = 1 * kMs, .duration = 1000 * kMs, .axis = Axis::Y, .peak_g = 2.0}};
  // The short knocks start at 10, 15, ... 755 ms and the last ends at 756 ms, all inside the long
  // one, which runs from 1 to 1001 ms. At 900 ms the long one is therefore the sole knock left;
  // 705 ms is the first instant of short knock 139.
  for (int i = 0; i < 150; ++i)
    knocks.push_back({.start = (10 + 5 * i) * kMs, .duration = 1 * kMs, .axis = Axis::Z, .peak_g = 3.0});
  const KnockSource s(std::make_unique<RestSource>(Axis::Z), knocks);
  EXPECT_DOUBLE_EQ(s.at(900 * kMs).y, 2.0);
  EXPECT_DOUBLE_EQ(s.at(900 * kMs).z, 1.0);
  EXPECT_DOUBLE_EQ(s.at(705 * kMs).z, 3.0);
  EXPECT_DOUBLE_EQ(s.at(1001 * kMs).y, 0.0);
}

TEST(Signal, NoiseIsSeededAndHasItsSpread) {
  const NoisySource a(std::make_unique<RestSource>(), 0.05, 7);
  const NoisySource b(std::make_unique<RestSource>(), 0.05, 7);
  const NoisySource other(std::make_unique<RestSource>(), 0.05, 8);
  double sum = 0, sum2 = 0;
  int differs = 0;
  const int n = 20000;
  for (int i = 0; i < n; ++i) {
    const Cycles t = 5000ull * i;
    const Vec3 v = a.at(t);
    // `a` is asked once per step and `b` twice, so equal values also show that asking again for
    // the same time does not draw new noise.
    ASSERT_EQ(v.x, b.at(t).x) << "same seed, same value";
    ASSERT_EQ(v.z, b.at(t).z);
    if (v.x != other.at(t).x) ++differs;
    sum += v.z - 1.0;
    sum2 += (v.z - 1.0) * (v.z - 1.0);
  }
  // Up to nine chance matches between the two seeds are let through.
  EXPECT_GT(differs, n - 10);
  // With 20000 samples the mean strays by about 0.05 / sqrt(20000) = 0.00035, so the 0.002 margin
  // is more than five times the expected error and does not depend on a lucky seed.
  EXPECT_NEAR(sum / n, 0.0, 0.002);
  EXPECT_NEAR(std::sqrt(sum2 / n), 0.05, 0.002);
}

TEST(Signal, RecordingIsInterpolatedAndHeldAtItsEnds) {
  Recording r{"r", 200.0, {{0, 0, 1}, {1, -1, 1}, {2, 0, 0}}};
  const Cycles start = 100 * kMs;
  const RecordingSource s(std::move(r), start);
  // 8 MHz / 200 Hz is 40000 cycles between samples. The fractions of a step used below are exact
  // in binary, so the interpolated values can be compared without a margin.
  const Cycles step = kCpuHz / 200;  // 5 ms
  EXPECT_DOUBLE_EQ(s.at(0).x, 0.0);
  EXPECT_DOUBLE_EQ(s.at(start + step / 4).x, 0.25);
  EXPECT_DOUBLE_EQ(s.at(start + step / 2).y, -0.5);
  EXPECT_DOUBLE_EQ(s.at(start + step + step / 2).x, 1.5);
  EXPECT_DOUBLE_EQ(s.at(start + 2 * step).x, 2.0);
  EXPECT_DOUBLE_EQ(s.at(start + 100 * step).x, 2.0);
  // The end is the time of the last sample, not one period after it: three samples span two steps.
  EXPECT_EQ(s.end(), start + 2 * step);
}

// Gives each test a directory named after it, so that tests with equal file names do not overwrite
// each other's recordings.
class RecordingFiles : public ::testing::Test {
 protected:
  std::filesystem::path file(const std::string& name, const std::string& text) {
    const auto p = dir / name;
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the caller reads it.
    std::ofstream(p) << text;
    return p;
  }
  void SetUp() override {
    dir = korvalt::test::process_temp("recording_" +
                                      std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    std::filesystem::create_directories(dir);
  }
  // GoogleTest runs this after a failed assertion too, so no directory is left behind by a failing
  // test.
  void TearDown() override { std::filesystem::remove_all(dir); }
  std::filesystem::path dir;
};

TEST_F(RecordingFiles, CsvInGAndInCounts) {
  // One text gathers what the reader must tolerate: comments on their own line and after values, a
  // column header, a CR before the line end, spaces around fields, a plus sign, an exponent and an
  // empty last line.
  const auto g = read_recording(
      file("g.csv", "# a knock\nrate_hz,1600  # per second\nx,y,z\n0,0,1\r\n 0.5 , -0.25 ,+1e0 # peak\n\n"));
  EXPECT_EQ(g.rate_hz, 1600.0);
  ASSERT_EQ(g.samples_g.size(), 2u);
  EXPECT_EQ(g.samples_g[1].x, 0.5);
  EXPECT_EQ(g.samples_g[1].y, -0.25);
  EXPECT_EQ(g.samples_g[1].z, 1.0);
  // Counts are taken at 256 to the g, so 256 becomes 1 g and -512 becomes -2 g.
  const auto c = read_recording(file("c.csv", "units,counts\nrate_hz,50\n256,-512,0\n"));
  EXPECT_EQ(c.rate_hz, 50.0);
  EXPECT_EQ(c.samples_g[0].x, 1.0);
  EXPECT_EQ(c.samples_g[0].y, -2.0);
}

TEST_F(RecordingFiles, ErrorsNameTheFileAndTheLine) {
  struct Case {
    const char* text;
    const char* message;  // after "<file>"
  };
  // Line numbers start at 1; faults of the whole file, such as having no samples, carry none. Each
  // case is saved as .txt, so the reader has to tell CSV from SisFall by the content, not by the
  // extension.
  const Case cases[] = {
      {"rate_hz,200\n0,0,1\n0,0\n", ":3: expected three numbers x,y,z, got 2 fields"},
      {"rate_hz,200\n0,zero,1\n", ":2: not a number: 'zero'"},
      {"rate_hz,200\n0,0,1,\n", ":2: expected three numbers x,y,z, got 4 fields"},
      {"rate_hz,-5\n", ":1: rate_hz must be a positive number, got '-5'"},
      {"units,mg\n", ":1: units must be g or counts, got 'mg'"},
      {"0,0,1\n", ":1: a rate_hz line must come before the first sample"},
      {"rate_hz,200\n0,0,1\nrate_hz,100\n", ":3: rate_hz must come before the first sample"},
      {"rate_hz,200\n# nothing\n", ": no samples"},
      {"units,g\n", ": no rate_hz line"},
      {"   3,-262, -22;\n   8,-261;\n", ":2: expected at least three comma-separated counts"},
      {"   3,-262, -22;\n   8,-261, -2.5;\n", ":2: not an integer count: '-2.5'"},
      {"   3,-262, -22;\n   8,-261, -28\n", ":2: a SisFall line ends with ';'"},
  };
  int i = 0;
  for (const auto& c : cases) {
    const auto p = file("bad" + std::to_string(i++) + ".txt", c.text);
    try {
      read_recording(p);
      // Records the failure without leaving the loop, so one accepted text does not hide the cases
      // after it.
      ADD_FAILURE() << "accepted: " << c.text;
    } catch (const RecordingError& e) {
      EXPECT_EQ(std::string(e.what()), p.string() + c.message);
    }
  }
  // Both entry points must give the same message, whether the format is detected or fixed to CSV.
  for (const auto& read : {read_recording, read_csv_recording}) {
    try {
      read(dir / "missing.csv");
      ADD_FAILURE() << "a missing file was read";
    } catch (const RecordingError& e) {
      EXPECT_EQ(std::string(e.what()), (dir / "missing.csv").string() + ": cannot open the recording");
    }
  }
}

TEST(SisFall, RawTrialReadsAsCountsAt200Hz) {
  // The macro must expand to a string literal, since it is joined to the file name at compile
  // time.
  const std::filesystem::path trial = KORVALT_SISFALL_DIR "/D19_SA01_R01.txt";
  const auto r = read_recording(trial);
  EXPECT_EQ(r.rate_hz, 200.0);
  // 2400 samples at 200 Hz are 12 s. A wrong count stops the test here, before the first sample is
  // indexed.
  ASSERT_EQ(r.samples_g.size(), 2400u);
  // First line: "   3,-262, -22, -42,  -8,  -1,  20,-1012,  31;"
  EXPECT_EQ(r.samples_g[0].x * 256, 3.0);
  // Multiplying by 256, a power of two, gives back the file's integers exactly. Of the nine
  // columns in a row, the first three become x, y and z.
  EXPECT_EQ(r.samples_g[0].y * 256, -262.0);
  EXPECT_EQ(r.samples_g[0].z * 256, -22.0);
  double peak = 0;
  // The peak is the length of the whole vector, so it does not depend on how the sensor was
  // turned.
  for (const auto& v : r.samples_g) peak = std::max(peak, std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z));
  EXPECT_NEAR(peak, 3.4, 0.05) << "the data's own notes give 3.4 g";
}

}  // namespace
