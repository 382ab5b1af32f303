// The emulated EEPROM over the flash area: loading on first use, updates in
// RAM, commits that write the whole image only when a byte changed.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "board/sim/host/virtual_device.h"
#include "tests/support/stored_area.h"
#include "firmware/eeprom_flash.h"

namespace {

using board::sim::VirtualDevice;
using korvalt_test::committed_area;

// One area holds 1024 data bytes, the valid flag at 1024, three reserved bytes and the signature
// at 1028 to 1031. Those 1032 bytes need five rows of 256, hence 5 * 256 = 1280.
constexpr std::size_t kArea = 1280;

std::vector<std::uint8_t> area_of(std::span<const std::uint8_t> area) { return {area.begin(), area.end()}; }
std::vector<std::uint8_t> flash_of(const VirtualDevice& device) { return area_of(korvalt_test::primary_area(device)); }

TEST(Eeprom, FirstUseOfANewChipReadsErasedAndWritesNothingUntilACommit) {
  VirtualDevice device;  // powered, firmware not started: no other user
  for (int a = 0; a < 1024; ++a) ASSERT_EQ(EEPROM.read(a), 0xFF) << a;
  // The 1024 reads above include the load on first use, so a load that wrote anything back would
  // show here.
  EXPECT_EQ(device.flash_commands().operations(), 0u);

  EEPROM.update(5, 7);
  EXPECT_EQ(EEPROM.read(5), 7);
  EXPECT_EQ(device.flash_commands().operations(), 0u) << "updates stay in RAM";
  EXPECT_TRUE(EEPROM.commit());

  std::vector<std::uint8_t> image(1024, 0xFF);
  image[5] = 7;
  // committed_area supplies the flag, the signature and what follows them. Its data bytes are then
  // replaced by the erased image with byte 5 changed, since this chip was never given any data.
  auto expected = committed_area({});
  std::copy(image.begin(), image.end(), expected.begin());
  std::fill_n(expected.begin() + 1025, 3, 0xFF);  // reserved bytes as loaded
  EXPECT_EQ(area_of(korvalt_test::primary_area(device)), expected);
  EXPECT_EQ(area_of(korvalt_test::copy_area(device)), expected) << "the copy, byte for byte";
  // Of each area only the rows that change: the first, and the last with
  // the valid flag and the signature; of their pages those that hold
  // something, byte 5's and the last.
  const auto& n = device.flash_commands();
  // Per area, rows 0 and 4 are erased and two pages are written: page 0 with byte 5, and page 16
  // (1024 / 64) with the flag and the signature. A buffer clear goes with each page write. Two
  // areas double it to 4, 4 and 4.
  EXPECT_EQ(n.row_erases, 4u);
  EXPECT_EQ(n.page_writes, 4u);
  EXPECT_EQ(n.buffer_clears, 4u);
}

TEST(Eeprom, OnlyAChangedByteMakesACommitWriteAndThenOnlyOnce) {
  VirtualDevice device;
  // A vector of one area's size lands in the primary; the copy stays erased. That is why the first
  // real commit below has to write the copy in full.
  device.set_flash_area(committed_area({}));
  EXPECT_TRUE(EEPROM.commit());  // loads, nothing to write
  EXPECT_EQ(device.flash_commands().operations(), 0u);
  EEPROM.update(100, 0);  // the value already there
  EEPROM.commit();
  EXPECT_EQ(device.flash_commands().operations(), 0u);
  EEPROM.update(100, 1);
  EEPROM.commit();
  EEPROM.commit();
  // 5 + 17 for the copy and 2 + 5 for the primary make 29, so operations() counts erases and page
  // writes but not buffer clears. The 17 pages are the 16 of data and the one with the flag and
  // the signature. The second commit adds nothing, because the first left the image unchanged.
  EXPECT_EQ(device.flash_commands().operations(), 29u)
      << "once: the erased copy whole (5 erases, 17 page writes), of the primary the changed row and the last (2, 5)";
}

TEST(Eeprom, TheFirstOperationOfAnyKindLoadsAndFlashIsNeverReadAgain) {
  VirtualDevice device;
  // Filled with 0x11 the primary has no signature, and the copy is erased, so the primary is
  // loaded as it stands. The commit itself is the first operation here; had it not loaded, the
  // reads below would return 0x22.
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
  // 251 does not divide the row size, so the same position in neighbouring rows holds different
  // values: byte 0 is 0, byte 256 is 5. Data loaded or written one row off would show.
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
  // The flag goes from 0 to 1 and the four signature bytes are replaced, while the reserved bytes
  // between them keep what the load found.
  EXPECT_EQ(tail, (std::vector<std::uint8_t>{1, 0xAB, 0xCD, 0xEF, 0x55, 0xDA, 0xBA, 0x00}));
}

TEST(Eeprom, AddressesOutsideTheStoreTouchNothing) {
  VirtualDevice device;
  // In the image, 1024 is the valid flag and 1031 the last signature byte. An update that got
  // through there would damage the marks by which an area is judged whole.
  for (int a : {-1, 1024, 1031, 5000}) {
    EEPROM.update(a, 0x42);
    EXPECT_EQ(EEPROM.read(a), 0xFF) << a;
  }
  EEPROM.commit();
  EXPECT_EQ(device.flash_commands().operations(), 0u) << "not dirty: the image in RAM is untouched";
}

// ---- Two areas ------------------------------------------------------------------

// The data area from its two parts: the copy, then the primary.
std::vector<std::uint8_t> data_area(const std::vector<std::uint8_t>& copy, const std::vector<std::uint8_t>& primary) {
  std::vector<std::uint8_t> area(copy);
  area.insert(area.end(), primary.begin(), primary.end());
  return area;
}

// The area is taken by value, so the caller's stays whole. Changing the last of the four signature
// bytes, 0x00 in a whole area, is enough to make the signature wrong; the valid flag stays on.
std::vector<std::uint8_t> without_signature(std::vector<std::uint8_t> area) {
  area[1031] = 0xFF;
  return area;
}
std::vector<std::uint8_t> flag_off(std::vector<std::uint8_t> area) {
  area[1024] = 0x00;
  return area;
}

// Byte 0 tells which area was loaded: 0xA1 stands in the primary, 0xB2 in the copy. With neither
// whole the result is 0xA1, so a damaged primary is still preferred to a damaged copy.
TEST(Eeprom, LoadsThePrimaryIfWholeElseTheCopyIfWholeElseThePrimaryAsItStands) {
  const auto a = committed_area({0xA1});
  const auto b = committed_area({0xB2});
  const std::vector<std::uint8_t> erased(kArea, 0xFF);
  struct Case {
    const char* what;
    std::vector<std::uint8_t> copy, primary;
    std::uint8_t byte0;
  };
  const Case cases[] = {
      {"both whole", b, a, 0xA1},
      {"primary without its signature", b, without_signature(a), 0xB2},
      {"primary with its valid flag off", b, flag_off(a), 0xB2},
      {"primary erased", b, erased, 0xB2},
      {"neither whole", without_signature(b), flag_off(a), 0xA1},
      {"both erased", erased, erased, 0xFF},
  };
  for (const auto& c : cases) {
    // EEPROM loads once and then stays with its RAM image, so each case needs a device of its own
    // to load again.
    VirtualDevice device;
    device.set_flash_area(data_area(c.copy, c.primary));
    EXPECT_EQ(EEPROM.read(0), c.byte0) << c.what;
    EXPECT_EQ(device.flash_commands().operations(), 0u) << c.what << ": loading writes nothing";
  }
}

TEST(Eeprom, ACommitWritesTheAreaNotInUseFirst) {
  const auto a = committed_area({0xA1});
  const auto b = committed_area({0xB2});
  struct Case {
    const char* what;
    std::vector<std::uint8_t> copy, primary;
    bool primary_first;
  };
  const Case cases[] = {{"loaded from the primary", b, a, false},
                        {"loaded from the copy", b, without_signature(a), true}};
  for (const auto& c : cases) {
    VirtualDevice device;
    device.set_flash_area(data_area(c.copy, c.primary));
    // The history keeps an image of the whole data area, copy and primary, after each erase or
    // page write, which makes the order of the writes visible.
    korvalt_test::FlashHistory history(device);
    EEPROM.update(1, 0x77);
    EXPECT_TRUE(EEPROM.commit());
    ASSERT_EQ(history.steps.size(), 14u) << "each area: 2 erases, row 0's 4 pages and the last page";
    // After the first area's operations.
    const std::span<const std::uint8_t> step(history.steps[6]);
    const auto copy = area_of(step.first(kArea));
    const auto primary = area_of(step.last(kArea));
    // The area that was loaded must not be touched until the other one is complete. At this point
    // both are whole, so a power cut during the second half still leaves an image to load.
    const auto& written = c.primary_first ? primary : copy;
    const auto& kept = c.primary_first ? copy : primary;
    EXPECT_EQ(written[1], 0x77) << c.what;
    EXPECT_EQ(written[1031], 0x00) << c.what << ": whole, signature in place";
    EXPECT_EQ(kept, c.primary_first ? c.copy : c.primary) << c.what << ": the image in use, untouched";
  }
}

TEST(Eeprom, ACommitThatFailsReportsItAndHoldsWhatIsStored) {
  VirtualDevice device;
  device.set_flash_area(committed_area({0x11}));
  EEPROM.update(0, 0x22);
  device.chip().nvmctrl.lock_all_regions();
  // With the regions locked the commit fails and loads the stored image again, dropping the
  // update. That also leaves nothing pending, which is why the next commit succeeds although the
  // regions are still locked.
  EXPECT_FALSE(EEPROM.commit());
  EXPECT_EQ(EEPROM.read(0), 0x11) << "the RAM image is the stored one again";
  EXPECT_EQ(flash_of(device), committed_area({0x11}));
  EXPECT_GT(device.flash_commands().refused, 0u);
  EXPECT_TRUE(EEPROM.commit()) << "nothing left to write";
}

// NVMCTRL has no reset of its own: a STATUS error bit that a write of one
// no longer clears must not fail every later commit, and a new error must
// still fail one.
TEST(Eeprom, AnErrorBitThatWillNotClearFailsNoLaterCommit) {
  VirtualDevice device;
  device.set_flash_area(committed_area({0x11}));
  // From here NVME reads as set before the commit has issued any command, so the bit alone cannot
  // be taken as a sign that the commit failed.
  device.chip().nvmctrl.stick_status_errors(NVMCTRL_STATUS_NVME);
  EEPROM.update(0, 0x22);
  EXPECT_TRUE(EEPROM.commit());
  EXPECT_EQ(flash_of(device)[0], 0x22);
  EXPECT_NE(NVMCTRL->STATUS & NVMCTRL_STATUS_NVME, 0) << "still set";
  device.chip().nvmctrl.lock_all_regions();
  EEPROM.update(0, 0x33);
  EXPECT_FALSE(EEPROM.commit()) << "LOCKE, newly set, still counts";
  // The value to fall back to is the one stored by the first commit, 0x22, neither the 0x11 set at
  // the start nor the refused 0x33.
  EXPECT_EQ(EEPROM.read(0), 0x22);
}

}  // namespace
