// The flash across runs of the virtual device (an image file) and a power
// cut at a chosen flash operation.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

#include "tests/support/process_temp.h"
#include "board/sim/host/virtual_device.h"
#include "tests/support/stored_area.h"
#include "firmware/eeprom_flash.h"
#include "firmware/globals.h"
#include "firmware/procesado.h"

namespace {

namespace fs = std::filesystem;
using board::sim::DeviceOptions;
using board::sim::ResetCause;
using board::sim::VirtualDevice;

constexpr std::size_t kArea = 1280;
constexpr std::size_t kRow = 256;

class FlashImage : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = korvalt::test::process_temp("flash_" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  DeviceOptions with_file() const { return {.flash_image = file().string()}; }
  fs::path file() const { return dir_ / "flash.bin"; }
  std::vector<std::uint8_t> file_bytes() const {
    std::ifstream in(file(), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

 private:
  fs::path dir_;
};

bool same(const std::vector<std::uint8_t>& a, std::span<const std::uint8_t> b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

TEST_F(FlashImage, AMissingFileIsCreatedAsANewChipHasTheArea) {
  VirtualDevice device(with_file());
  const auto bytes = file_bytes();
  ASSERT_EQ(bytes.size(), 2 * kArea) << "the copy and the primary";
  EXPECT_TRUE(std::all_of(bytes.begin(), bytes.end(), [](auto b) { return b == 0xFF; }));
}

// A file of an older firmware holds the primary area alone.
TEST_F(FlashImage, AFileOfThePrimaryAloneLoadsAndIsWrittenWholeFromThenOn) {
  auto older = korvalt_test::committed_area({2, 1, 0, 25, 0x01, 0xF4, 20, 1, 1, 80, 0x03, 0xE8, 30, 1});
  {
    std::ofstream out(file(), std::ios::binary);
    out.write(reinterpret_cast<const char*>(older.data()), static_cast<std::streamsize>(older.size()));
  }
  {
    VirtualDevice device(with_file());
    device.run_for(0.3);
    EXPECT_EQ(cmuestras_filtro, 15);
    EXPECT_EQ(config_impacto.fumbral_impacto_grave, 8.0f);
    EXPECT_EQ(device.flash_commands().operations(), 0u) << "a valid image is loaded, not rewritten";
    EXPECT_TRUE(std::all_of(device.flash_area().begin(), device.flash_area().begin() + kArea,
                            [](auto b) { return b == 0xFF; }))
        << "the copy below it reads erased";
  }
  EXPECT_EQ(file_bytes().size(), 2 * kArea) << "rewritten whole as it is loaded";
  EXPECT_TRUE(std::equal(older.begin(), older.end(), file_bytes().begin() + kArea));
}

TEST_F(FlashImage, AConfigurationWrittenInOneRunIsThereInTheNext) {
  {
    VirtualDevice device(with_file());
    device.run_for(0.3);  // first start: the defaults are committed
    config_impacto.ceje = 1;
    config_impacto.iretardo_impacto_grave = 1234;
    grabar_configuracion();
    EXPECT_TRUE(same(file_bytes(), device.flash_area())) << "kept up to date after each operation";
  }
  VirtualDevice device(with_file());
  device.run_for(0.3);
  EXPECT_EQ(config_impacto.ceje, 1);
  EXPECT_EQ(config_impacto.iretardo_impacto_grave, 1234);
  EXPECT_EQ(device.flash_commands().operations(), 0u) << "a valid image is loaded, not rewritten";
}

TEST_F(FlashImage, AFileOfTheWrongSizeIsRefusedAndLeftAsItIs) {
  {
    std::ofstream out(file(), std::ios::binary);
    out << "not a flash image";
  }
  try {
    VirtualDevice device(with_file());
    FAIL() << "accepted";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("holds 17 bytes; the data area has 2560 (or fewer whole rows of 256 bytes"),
              std::string::npos)
        << e.what();
  }
  EXPECT_EQ(file_bytes().size(), 17u);
  VirtualDevice device;  // the bench is free again
}

// The image is written through to the file the path names: a link stays a
// link, the file keeps its inode (so its other names) and its mode.
TEST_F(FlashImage, WritesGoThroughToTheNamedFileKeepingLinkInodeAndMode) {
  const fs::path target = file();
  const fs::path link = file().parent_path() / "link.bin";
  {
    VirtualDevice device(with_file());
  }
  fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  fs::create_symlink(target, link);
  struct stat before{};
  ASSERT_EQ(::stat(target.c_str(), &before), 0);
  {
    VirtualDevice device({.flash_image = link.string()});
    device.run_for(0.3);  // first start: the defaults are committed
    EXPECT_TRUE(same(file_bytes(), device.flash_area()));
    EXPECT_EQ(korvalt_test::primary_area(device)[3], 30);
  }
  EXPECT_TRUE(fs::is_symlink(link));
  struct stat after{};
  ASSERT_EQ(::stat(target.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mode & 0777, 0640u);

  // A link to a file not there yet: the file is made where the link points.
  const fs::path later = file().parent_path() / "later.bin";
  const fs::path dangling = file().parent_path() / "dangling.bin";
  fs::create_symlink(later, dangling);
  {
    VirtualDevice device({.flash_image = dangling.string()});
  }
  EXPECT_TRUE(fs::is_symlink(dangling));
  EXPECT_EQ(fs::file_size(later), 2 * kArea);
}

TEST_F(FlashImage, AnImageThatCannotBeWrittenIsRefusedAtTheStartAndLeftAsItIs) {
  {
    VirtualDevice device(with_file());
  }
  fs::permissions(file(), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  struct Case {
    const char* what;
    fs::path path;
    const char* message;
  };
  const Case cases[] = {
      {"read-only image", file(), "is read-only"},
      {"folder that does not exist", file().parent_path() / "none" / "flash.bin", "cannot create the flash image"},
      {"a folder", file().parent_path(), "is not a regular file"},
  };
  for (const auto& c : cases) {
    try {
      VirtualDevice device({.flash_image = c.path.string()});
      ADD_FAILURE() << c.what << ": accepted";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.what << ": " << e.what();
      EXPECT_NE(std::string(e.what()).find(c.path.string()), std::string::npos) << c.what << ": " << e.what();
    }
  }
  EXPECT_EQ(fs::status(file()).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  const auto bytes = file_bytes();
  EXPECT_TRUE(std::all_of(bytes.begin(), bytes.end(), [](auto b) { return b == 0xFF; })) << "as a new chip has it";
  fs::permissions(file(), fs::perms::owner_write, fs::perm_options::add);
}

TEST_F(FlashImage, APowerCutLeavesEveryEarlierOperationAndNotTheCutOne) {
  VirtualDevice device(with_file());
  device.set_flash_area(std::vector<std::uint8_t>(2 * kArea, 0x00));  // blank, so that erases show
  device.cut_power_at_flash_operation(3);  // the first page write of the first-start commit
  ASSERT_TRUE(device.run_until([&] { return device.resets().size() == 2; }, 1.0));
  EXPECT_FALSE(device.power_cut_pending());
  EXPECT_EQ(device.resets().back().cause, ResetCause::PowerOn);
  const auto flash = device.flash_area();
  // The copy first, its last row, then the one row that changes (rows 1 to
  // 3 already hold the image's zeros): rows 4 and 0 erased, nothing programmed.
  EXPECT_TRUE(std::all_of(flash.begin(), flash.begin() + kRow, [](auto b) { return b == 0xFF; }));
  EXPECT_TRUE(std::all_of(flash.begin() + kRow, flash.begin() + 4 * kRow, [](auto b) { return b == 0x00; }));
  EXPECT_TRUE(std::all_of(flash.begin() + 4 * kRow, flash.begin() + 5 * kRow, [](auto b) { return b == 0xFF; }));
  EXPECT_TRUE(std::all_of(flash.begin() + kArea, flash.end(), [](auto b) { return b == 0x00; }));
  EXPECT_TRUE(same(file_bytes(), flash));

  // Powered on again, the device finds a blank image and starts afresh.
  device.run_for(0.3);
  const auto primary = korvalt_test::primary_area(device);
  EXPECT_EQ(primary[3], 30);
  EXPECT_EQ(primary[1024], 1);
  EXPECT_TRUE(same(file_bytes(), device.flash_area()));
}

// A plain power cut at a time that falls inside an erase cuts the erase
// there: its row is left a mix of old and erased bits, in the image file
// too, and the device starts again.
TEST_F(FlashImage, APowerCutAtATimeInsideAnEraseCutsItThere) {
  VirtualDevice device(with_file());
  device.set_flash_area(std::vector<std::uint8_t>(2 * kArea, 0x00));  // blank, so that an erase shows
  while (!device.chip().nvmctrl.busy()) device.run_for(0.0001);  // the first-start commit's first erase
  device.run_for(0.003);                                          // half of its 6 ms
  device.power_cycle();
  // That erase is the copy's last row, bytes 1024 to 1279 of the area.
  const auto flash = device.flash_area();
  const auto row = flash.begin() + 4 * kRow;
  const auto mixed = std::count_if(row, row + kRow, [](auto b) { return b != 0x00 && b != 0xFF; });
  EXPECT_GT(mixed, 128) << "most bytes of the row hold old and erased bits";
  EXPECT_TRUE(std::all_of(flash.begin(), row, [](auto b) { return b == 0x00; }));
  EXPECT_TRUE(std::all_of(row + kRow, flash.end(), [](auto b) { return b == 0x00; }));
  EXPECT_TRUE(same(file_bytes(), flash));
  EXPECT_TRUE(device.run_until([&] { return device.passes() > 10; }, 1.0)) << "the device runs again";
}

// The image file cannot be saved after an erase, inside the firmware's
// commit: the run ends there with the file's message, and does not go on.
TEST_F(FlashImage, AnImageThatCannotBeSavedEndsTheRunWithItsMessage) {
  VirtualDevice device(with_file());
  // No file of this process may hold a byte for now: the next save fails.
  rlimit before{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
  const rlimit none{0, before.rlim_max};
  const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);  // the write fails with EFBIG instead
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &none), 0);
  std::string message;
  try {
    device.run_for(0.3);
  } catch (const std::runtime_error& e) {
    message = e.what();
  }
  setrlimit(RLIMIT_FSIZE, &before);
  std::signal(SIGXFSZ, old_handler);
  EXPECT_NE(message.find("cannot write the flash image " + file().string() + ": File too large"), std::string::npos)
      << (message.empty() ? "the run went on" : message);
  EXPECT_LT(device.seconds(), 0.05) << "ended at the first erase of the first-start commit";
  EXPECT_THROW(device.run_for(0.1), std::runtime_error);
}

}  // namespace
