// The emulated EEPROM over the flash area: loading on first use, updates in
// RAM, commits that write the whole image only when a byte changed.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "board/sim/virtual_device.h"
#include "firmware/eeprom_flash.h"

namespace {

using board::sim::VirtualDevice;

constexpr std::size_t kArea = 1280;

std::vector<std::uint8_t> flash_of(const VirtualDevice& device) {
  return {device.flash_area().begin(), device.flash_area().end()};
}

TEST(Eeprom, FirstUseOfAFreshDeviceReadsZerosAndWritesNothingUntilACommit) {
  VirtualDevice device;  // powered, firmware not started: no other user
  for (int a = 0; a < 1024; ++a) ASSERT_EQ(EEPROM.read(a), 0) << a;
  EXPECT_EQ(device.flash_commands().operations(), 0u);

  EEPROM.update(5, 7);
  EXPECT_EQ(EEPROM.read(5), 7);
  EXPECT_EQ(device.flash_commands().operations(), 0u) << "updates stay in RAM";
  EEPROM.commit();

  const auto flash = flash_of(device);
  EXPECT_EQ(flash[5], 7);
  EXPECT_TRUE(std::all_of(flash.begin(), flash.begin() + 5, [](auto b) { return b == 0; }));
  EXPECT_TRUE(std::all_of(flash.begin() + 6, flash.begin() + 1024, [](auto b) { return b == 0; }));
  const std::vector<std::uint8_t> tail(flash.begin() + 1024, flash.begin() + 1032);
  EXPECT_EQ(tail, (std::vector<std::uint8_t>{1, 0, 0, 0, 0x55, 0xDA, 0xBA, 0x00}))
      << "valid flag, reserved bytes as loaded, signature little-endian";
  EXPECT_TRUE(std::all_of(flash.begin() + 1032, flash.end(), [](auto b) { return b == 0xFF; }));
  const auto& n = device.flash_commands();
  EXPECT_EQ(n.row_erases, 5u);
  EXPECT_EQ(n.page_writes, 17u);
  EXPECT_EQ(n.buffer_clears, 17u);
}

TEST(Eeprom, OnlyAChangedByteMakesACommitWriteAndThenOnlyOnce) {
  VirtualDevice device;
  EEPROM.commit();  // loads, nothing to write
  EXPECT_EQ(device.flash_commands().operations(), 0u);
  EEPROM.update(100, 0);  // the value already there
  EEPROM.commit();
  EXPECT_EQ(device.flash_commands().operations(), 0u);
  EEPROM.update(100, 1);
  EEPROM.commit();
  EEPROM.commit();
  EXPECT_EQ(device.flash_commands().operations(), 22u) << "5 row erases and 17 page writes, once";
}

TEST(Eeprom, TheFirstOperationOfAnyKindLoadsAndFlashIsNeverReadAgain) {
  VirtualDevice device;
  std::vector<std::uint8_t> first(kArea, 0x11);
  device.set_flash_area(first);
  EEPROM.commit();
  std::vector<std::uint8_t> second(kArea, 0x22);
  device.set_flash_area(second);
  EXPECT_EQ(EEPROM.read(0), 0x11);
  EXPECT_EQ(EEPROM.read(1023), 0x11);
}

TEST(Eeprom, AForeignImageKeepsItsDataAndReservedBytesAndGetsFlagAndSignature) {
  VirtualDevice device;
  std::vector<std::uint8_t> area(kArea, 0xFF);
  for (int a = 0; a < 1024; ++a) area[a] = static_cast<std::uint8_t>(a % 251);
  area[1024] = 0x00;  // valid flag off
  area[1025] = 0xAB;
  area[1026] = 0xCD;
  area[1027] = 0xEF;
  area[1028] = 0x78;  // another signature
  area[1029] = 0x56;
  area[1030] = 0x34;
  area[1031] = 0x12;
  device.set_flash_area(area);
  for (int a = 0; a < 1024; ++a) ASSERT_EQ(EEPROM.read(a), a % 251) << a;

  EEPROM.update(0, 0x99);
  EEPROM.commit();
  const auto flash = flash_of(device);
  EXPECT_EQ(flash[0], 0x99);
  EXPECT_TRUE(std::equal(flash.begin() + 1, flash.begin() + 1024, area.begin() + 1));
  const std::vector<std::uint8_t> tail(flash.begin() + 1024, flash.begin() + 1032);
  EXPECT_EQ(tail, (std::vector<std::uint8_t>{1, 0xAB, 0xCD, 0xEF, 0x55, 0xDA, 0xBA, 0x00}));
}

TEST(Eeprom, AddressesOutsideTheStoreTouchNothing) {
  VirtualDevice device;
  for (int a : {-1, 1024, 1031, 5000}) {
    EEPROM.update(a, 0x42);
    EXPECT_EQ(EEPROM.read(a), 0xFF) << a;
  }
  EEPROM.commit();
  EXPECT_EQ(device.flash_commands().operations(), 0u) << "not dirty: the image in RAM is untouched";
}

}  // namespace
