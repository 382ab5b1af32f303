// The flash controller and the flash on the virtual board, driven at
// register level as the firmware drives them, and FlashClass on top.
#include <Arduino.h>
#include <chip/flash_area.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "board/sim/host/virtual_device.h"
#include "tests/support/stored_area.h"
#include "firmware/eeprom_flash.h"

namespace {

using board::sim::cycles;
using board::sim::Cycles;
using board::sim::Timing;
using board::sim::VirtualDevice;

constexpr std::uint32_t kArea = 1280;
constexpr std::uint32_t kRow = 256;
// Four pages make a row: erases work on 256 bytes, writes on 64.
constexpr std::uint32_t kPage = 64;
// The main array's top rows, outside every image: where a main-array
// command may go.
constexpr std::uint32_t kMainRows = 0x1F600;

const volatile void* area() { return eeprom_storage.flash.flash_address; }
const volatile std::uint8_t* area_at(std::uint32_t offset) {
  return static_cast<const volatile std::uint8_t*>(area()) + offset;
}
// The offset is in bytes and must be a multiple of 4. A store through the result programs nothing
// by itself: it fills the page buffer and moves ADDR.
FlashWord* word_at(std::uint32_t offset) {
  return static_cast<FlashWord*>(const_cast<void*>(static_cast<const volatile void*>(area_at(offset))));
}
std::uint32_t area_bus_address() { return bus_address(area()); }
// What the RWWEE commands take in ADDR: the offset from the section's start
// in 16-bit units.
std::uint32_t rwwee_addr(std::uint32_t bus) { return (bus - RWWEE_BASE) / 2; }

// Key and command have to go in one 16-bit write; with another key nothing runs. The function does
// not wait, so a caller that needs the result follows it with wait_ready.
void command(std::uint16_t cmd) { NVMCTRL->CTRLA = static_cast<std::uint16_t>(NVMCTRL_CTRLA_CMDEX_KEY | cmd); }
// Returns the cycles spent waiting, 0 or nearly so if nothing is running. The loop body is empty:
// reading INTFLAG is what moves the virtual time on.
Cycles wait_ready(VirtualDevice& device) {
  const Cycles start = device.now();
  while ((NVMCTRL->INTFLAG & NVMCTRL_INTFLAG_READY) == 0) {
  }
  return device.now() - start;
}

// The whole data area programmed to 0x00, so that erases show.
void program_zeros(VirtualDevice& device) {
  device.set_flash_area(std::vector<std::uint8_t>(device.flash_area().size(), 0x00));
}

// The range is half open, from included and to excluded, and an empty range gives true. Offsets
// are not checked against the span.
bool all_of(std::span<const std::uint8_t> bytes, std::uint32_t from, std::uint32_t to, std::uint8_t v) {
  return std::all_of(bytes.begin() + from, bytes.begin() + to, [v](std::uint8_t b) { return b == v; });
}

TEST(FlashController, GeometryFromParamAndTheAreaOnARow) {
  VirtualDevice device;
  EXPECT_EQ(NVMCTRL->PARAM & NVMCTRL_PARAM_NVMP_Msk, 2048u);
  // PSZ is an exponent: a page has 8 << PSZ bytes, and 8 << 3 is 64. With the 2048 pages above,
  // the main array has 128 KB.
  EXPECT_EQ((NVMCTRL->PARAM & NVMCTRL_PARAM_PSZ_Msk) >> NVMCTRL_PARAM_PSZ_Pos, 3u);
  const FlashClass& f = eeprom_storage.flash;
  EXPECT_EQ(f.PAGE_SIZE, 64u);
  EXPECT_EQ(f.PAGES, 64u) << "the RWWEE section's pages";
  EXPECT_EQ(f.MAX_FLASH, 4096u);
  EXPECT_EQ(f.ROW_SIZE, 256u);
  // The size is that of the stored image, not rounded up to rows. The 248 bytes up to 1280 are the
  // unused rest of the fifth row.
  EXPECT_EQ(f.flash_size, 1032u);
  EXPECT_EQ(bus_address(eeprom_copia.flash.flash_address), 0x00400000u) << "the copy starts the RWWEE section";
  EXPECT_EQ(area_bus_address(), 0x00400000u + kArea) << "the primary just after it, on a row";
  EXPECT_EQ(device.flash_area().size(), 2 * kArea);
  EXPECT_TRUE(all_of(device.flash_area(), 0, 2 * kArea, 0xFF)) << "a new chip: outside the program, erased";
}

TEST(FlashController, RowEraseTakesItsTimeAndReachesTheFlashOnlyAtTheEnd) {
  VirtualDevice device;
  program_zeros(device);
  // The primary is at offset 0x500 in the section, so its second row is at 0x600 and ADDR gets
  // 0x300.
  NVMCTRL->ADDR = rwwee_addr(area_bus_address() + kRow);
  command(NVMCTRL_CTRLA_CMD_RWWEEER);
  EXPECT_EQ(NVMCTRL->INTFLAG & NVMCTRL_INTFLAG_READY, 0) << "busy";
  EXPECT_TRUE(all_of(korvalt_test::primary_area(device), 0, kArea, 0x00)) << "a cut now would leave the row as it was";
  const Cycles waited = wait_ready(device);
  // The erase was already running during the READY check above, before the wait began to count, so
  // the wait may come out a couple of cycles short.
  EXPECT_GE(waited + 2, cycles(Timing::FlashRowErase));
  EXPECT_LE(waited, cycles(Timing::FlashRowErase) + 400) << "polling, with the SysTick taken meanwhile";
  const auto flash = korvalt_test::primary_area(device);
  EXPECT_TRUE(all_of(flash, 0, kRow, 0x00));
  EXPECT_TRUE(all_of(flash, kRow, 2 * kRow, 0xFF)) << "the second row, from ADDR in 16-bit units";
  EXPECT_TRUE(all_of(flash, 2 * kRow, kArea, 0x00));
  EXPECT_EQ(device.flash_commands().row_erases, 1u);
}

// The RWWEE commands take ADDR as the offset from the section's start in
// 16-bit units; the bus address halved points beyond the 4 KB section.
TEST(FlashController, RwweeCommandsTakeTheOffsetInTheSectionAndRefuseOneBeyondIt) {
  VirtualDevice device;
  program_zeros(device);
  // The bus address 0x00400600 halved is 0x00200300. Taken as an offset in 16-bit units it means
  // byte 0x00400600 of a section that is 0x1000 long.
  NVMCTRL->ADDR = (area_bus_address() + kRow) / 2;  // 0x00400000 + x halved: 0x00800000 + x
  command(NVMCTRL_CTRLA_CMD_RWWEEER);
  EXPECT_NE(NVMCTRL->INTFLAG & NVMCTRL_INTFLAG_READY, 0) << "nothing started";
  EXPECT_NE(NVMCTRL->STATUS & NVMCTRL_STATUS_PROGE, 0);
  EXPECT_TRUE(all_of(device.flash_area(), 0, 2 * kArea, 0x00));

  // Writing one clears the bit. Without this the check after the second command would still see
  // the error of the first.
  NVMCTRL->STATUS = NVMCTRL_STATUS_PROGE;
  NVMCTRL->ADDR = rwwee_addr(area_bus_address() + kRow);
  command(NVMCTRL_CTRLA_CMD_RWWEEER);
  wait_ready(device);
  EXPECT_EQ(NVMCTRL->STATUS & NVMCTRL_STATUS_PROGE, 0);
  const auto primary = korvalt_test::primary_area(device);
  EXPECT_TRUE(all_of(primary, kRow, 2 * kRow, 0xFF)) << "the primary's second row";
  EXPECT_TRUE(all_of(primary, 0, kRow, 0x00));
  EXPECT_TRUE(all_of(primary, 2 * kRow, kArea, 0x00));

  // FlashClass erases with the offset: the same row.
  program_zeros(device);
  EXPECT_TRUE(eeprom_storage.flash.erase(area_at(kRow)));
  EXPECT_TRUE(all_of(korvalt_test::primary_area(device), kRow, 2 * kRow, 0xFF));
  // One erase by register and one by FlashClass. The command refused at the start is not counted.
  EXPECT_EQ(device.flash_commands().row_erases, 2u);
}

TEST(FlashController, AWrongKeyRunsNothingAndSetsProge) {
  VirtualDevice device;
  program_zeros(device);
  NVMCTRL->ADDR = rwwee_addr(area_bus_address());
  NVMCTRL->CTRLA = static_cast<std::uint16_t>(0xA400 | NVMCTRL_CTRLA_CMD_RWWEEER);
  EXPECT_NE(NVMCTRL->INTFLAG & NVMCTRL_INTFLAG_READY, 0) << "nothing started";
  EXPECT_NE(NVMCTRL->STATUS & NVMCTRL_STATUS_PROGE, 0);
  EXPECT_NE(NVMCTRL->INTFLAG & NVMCTRL_INTFLAG_ERROR, 0);
  // Twice the time of an erase goes by, so one that had started in spite of the flags would have
  // reached the flash before the check.
  device.board().spend(cycles(Timing::FlashRowErase) * 2);
  EXPECT_TRUE(all_of(korvalt_test::primary_area(device), 0, kArea, 0x00));
  EXPECT_EQ(device.flash_commands().operations(), 0u);
  NVMCTRL->STATUS = NVMCTRL_STATUS_PROGE;  // write one to clear
  EXPECT_EQ(NVMCTRL->STATUS & NVMCTRL_STATUS_PROGE, 0);
}

TEST(FlashController, ALockedRegionTakesNoEraseOrWriteAndSetsLocke) {
  VirtualDevice device;
  program_zeros(device);
  // A set bit in LOCK means an unlocked region, so 0 below means that all 16 are locked.
  EXPECT_EQ(NVMCTRL->LOCK, 0xFFFF) << "every region unlocked";
  device.chip().nvmctrl.lock_all_regions();
  EXPECT_EQ(NVMCTRL->LOCK, 0);
  // The RWWEE commands take the offset in their section, the main-array commands the address from
  // 0, both in 16-bit units. That is why kMainRows is simply halved.
  const struct {
    std::uint16_t cmd;
    std::uint32_t addr;
  } commands[] = {{NVMCTRL_CTRLA_CMD_RWWEEER, rwwee_addr(area_bus_address())},
                  {NVMCTRL_CTRLA_CMD_RWWEEWP, rwwee_addr(area_bus_address())},
                  {NVMCTRL_CTRLA_CMD_ER, kMainRows / 2},
                  {NVMCTRL_CTRLA_CMD_WP, kMainRows / 2}};
  for (const auto [cmd, addr] : commands) {
    // Both flags stay set until one is written to them. They are cleared in each round so that the
    // checks see this command's error and not the one before.
    NVMCTRL->STATUS = NVMCTRL_STATUS_LOCKE;
    NVMCTRL->INTFLAG = NVMCTRL_INTFLAG_ERROR;
    NVMCTRL->ADDR = addr;
    command(cmd);
    EXPECT_NE(NVMCTRL->INTFLAG & NVMCTRL_INTFLAG_READY, 0) << cmd << ": nothing started";
    EXPECT_NE(NVMCTRL->STATUS & NVMCTRL_STATUS_LOCKE, 0) << cmd;
    EXPECT_NE(NVMCTRL->INTFLAG & NVMCTRL_INTFLAG_ERROR, 0) << cmd;
  }
  EXPECT_TRUE(all_of(device.flash_area(), 0, 2 * kArea, 0x00));
  EXPECT_EQ(device.flash_commands().operations(), 0u);
  device.power_cycle();
  EXPECT_EQ(NVMCTRL->LOCK, 0) << "the lock stays across resets";
}

TEST(FlashClass, ReportsAFailedCommandAndIssuesNoMore) {
  VirtualDevice device;
  FlashClass flash(area(), 70);
  EXPECT_TRUE(flash.erase(area(), 70));
  std::uint8_t source[70] = {};
  EXPECT_TRUE(flash.write(area(), source));
  device.chip().nvmctrl.lock_all_regions();
  // 600 bytes are three rows and 70 bytes are two pages. Going on after a refusal would give 3 + 2
  // = 5 refused commands; stopping at the first of each gives 2.
  EXPECT_FALSE(flash.erase(area(), 600));
  EXPECT_FALSE(flash.write(area(), source));
  EXPECT_EQ(device.flash_commands().refused, 2u) << "one refused erase, one refused write; no command after them";
}

TEST(FlashClass, EraseGoesFromTheLastRowDown) {
  VirtualDevice device;
  program_zeros(device);
  korvalt_test::FlashHistory history(device);
  FlashClass flash(area(), 1032);
  EXPECT_TRUE(flash.erase(area(), 1032));
  ASSERT_EQ(history.steps.size(), 5u);
  // A step holds the copy and then the primary, so the last 1280 bytes are the primary.
  const std::span<const std::uint8_t> first(history.steps[0].end() - kArea, kArea);  // the primary
  EXPECT_TRUE(all_of(first, 0, 4 * kRow, 0x00));
  // An area counts as whole by its flag and signature. With their row erased first, an erase cut
  // short later cannot leave a half-erased area that still passes as whole.
  EXPECT_TRUE(all_of(first, 4 * kRow, 5 * kRow, 0xFF)) << "the row of the valid flag and the signature first";
}

TEST(FlashController, PageBufferProgramsOnlyClearedBitsAndIsEmptiedByEachWrite) {
  VirtualDevice device;
  std::vector<std::uint8_t> content(kArea, 0xF0);
  device.set_flash_area(content);
  EXPECT_EQ(NVMCTRL->CTRLB & NVMCTRL_CTRLB_MANW, NVMCTRL_CTRLB_MANW) << "manual write from reset";

  // The clear sets the whole buffer to 0xFF, which changes nothing when programmed. So the write
  // below affects just the one word loaded after it.
  command(NVMCTRL_CTRLA_CMD_PBC);
  *word_at(kPage) = 0x3C3C3C3Cu;  // second page, first word
  EXPECT_NE(NVMCTRL->STATUS & NVMCTRL_STATUS_LOAD, 0);
  // Offset 1280 + 64 = 1344 halved is 672. Because the store has set ADDR, the page write below
  // needs no address of its own.
  EXPECT_EQ(NVMCTRL->ADDR, rwwee_addr(area_bus_address() + kPage)) << "a buffer write moves ADDR";
  EXPECT_EQ(korvalt_test::primary_area(device)[kPage], 0xF0) << "nothing programmed before WP";
  command(NVMCTRL_CTRLA_CMD_RWWEEWP);
  const Cycles waited = wait_ready(device);
  EXPECT_GE(waited + 2, cycles(Timing::FlashPageWrite));
  auto flash = korvalt_test::primary_area(device);
  // Programming can turn ones into zeros but not back: 0xF0 AND 0x3C is 0x30. Getting the other
  // bits to one takes a row erase.
  EXPECT_TRUE(all_of(flash, kPage, kPage + 4, 0x30)) << "AND of old and new";
  EXPECT_TRUE(all_of(flash, kPage + 4, kArea, 0xF0)) << "the rest of the page took 0xFF from the buffer";
  EXPECT_EQ(*word_at(kPage), 0x30303030u) << "read back through the bus";

  // The buffer was cleared by the write: a second WP changes nothing.
  command(NVMCTRL_CTRLA_CMD_RWWEEWP);
  wait_ready(device);
  EXPECT_TRUE(std::equal(flash.begin(), flash.end(), korvalt_test::primary_area(device).begin()));

  // A page-buffer clear drops what was written before it.
  *word_at(2 * kPage) = 0u;
  command(NVMCTRL_CTRLA_CMD_PBC);
  command(NVMCTRL_CTRLA_CMD_RWWEEWP);
  wait_ready(device);
  EXPECT_EQ(korvalt_test::primary_area(device)[2 * kPage], 0xF0);
  // The two writes with an empty buffer count as well, although they left the flash as it was.
  EXPECT_EQ(device.flash_commands().page_writes, 3u);
}

TEST(FlashController, WithoutManualWriteTheLastWordOfAPageProgramsIt) {
  VirtualDevice device;
  program_zeros(device);
  // Clears MANW, so filling the last word of a page, at offset 60, starts the page write without a
  // command.
  NVMCTRL->CTRLB = 0;
  *word_at(0) = 0x11111111u;
  EXPECT_EQ(device.flash_commands().page_writes, 0u);
  *word_at(kPage - 4) = 0x22222222u;
  EXPECT_EQ(device.flash_commands().page_writes, 1u);
  wait_ready(device);
  // The area was zero already and no write can raise a bit, so the content cannot show that the
  // page was programmed. The page_writes count is the evidence.
  EXPECT_EQ(korvalt_test::primary_area(device)[0], 0x00) << "0x00 AND anything";
}

TEST(FlashController, ReadsOfTheRwweeSectionStallUntilItsOperationEnds) {
  VirtualDevice device;
  NVMCTRL->ADDR = rwwee_addr(area_bus_address());
  command(NVMCTRL_CTRLA_CMD_RWWEEER);
  const Cycles start = device.now();
  // The chip is new, so the row reads 0xFF before the erase as well; what matters is how long the
  // read takes. The few cycles allowed below passed between the command and the reading of the
  // clock.
  EXPECT_EQ(*word_at(0), 0xFFFFFFFFu);
  EXPECT_GE(device.now() - start, cycles(Timing::FlashRowErase) - 4);
}

// A main-array erase holds every fetch, so the CPU and its interrupts wait
// it out; an erase in the RWWEE section leaves them running.
TEST(FlashController, OnlyAMainArrayEraseHoldsTheCpuAndItsInterrupts) {
  struct Case {
    const char* what;
    std::uint16_t cmd;
    std::uint32_t addr;
    bool holds;
  };
  const Case cases[] = {{"main array", NVMCTRL_CTRLA_CMD_ER, kMainRows / 2, true},
                        {"RWWEE section", NVMCTRL_CTRLA_CMD_RWWEEER, rwwee_addr(area_bus_address()), false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    VirtualDevice device;
    device.run_for(0.3);  // start-up (its SysTick) and a first start's flash writes done
    const std::uint32_t ms = millis();
    // A first start writes flash too, so the erase is counted from here and not from zero.
    const auto erases = device.flash_commands().row_erases;
    const Cycles start = device.now();
    NVMCTRL->ADDR = c.addr;
    command(c.cmd);
    // In the main array the store to CTRLA itself lasts the whole erase. In the RWWEE section it
    // returns at once and wait_ready below does the waiting.
    EXPECT_EQ(device.now() - start >= cycles(Timing::FlashRowErase), c.holds) << "the command's write returns at the end";
    wait_ready(device);
    EXPECT_GE(device.now() - start, cycles(Timing::FlashRowErase));
    // SysTick has a single pending bit, so the milliseconds that pass while the CPU is held merge
    // into one interrupt and millis() falls behind by the rest.
    if (c.holds)
      EXPECT_EQ(millis() - ms, 1u) << "the SysTick's requests wait: one is taken once the flash reads again";
    else
      EXPECT_GE(millis() - ms, 5u) << "a SysTick each millisecond of the erase";
    EXPECT_EQ(device.flash_commands().row_erases, erases + 1);
  }
}

// erase(ptr, size) covers ceil(size / ROW_SIZE) rows, and one row for 0.
struct EraseCase {
  std::uint32_t size;
  std::uint32_t rows;
};
// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of EraseCase. Without it a failure would print the raw bytes of the struct.
void PrintTo(const EraseCase& c, std::ostream* os) { *os << c.size << " bytes"; }
class FlashClassErase : public testing::TestWithParam<EraseCase> {};

TEST_P(FlashClassErase, RowsCovered) {
  VirtualDevice device;
  program_zeros(device);
  // The 16 given here plays no part: the erase below passes its own size, and the rows follow that
  // one.
  FlashClass flash(area(), 16);
  flash.erase(area(), GetParam().size);
  const auto bytes = korvalt_test::primary_area(device);
  EXPECT_EQ(device.flash_commands().row_erases, GetParam().rows);
  EXPECT_TRUE(all_of(bytes, 0, GetParam().rows * kRow, 0xFF));
  // Shows that no row too many went. 257 bytes take two rows, so 512 to 1280 must still be zero;
  // with five rows the range is empty and the check passes by itself.
  EXPECT_TRUE(all_of(bytes, GetParam().rows * kRow, kArea, 0x00));
}

INSTANTIATE_TEST_SUITE_P(Sizes, FlashClassErase,
                         testing::Values(EraseCase{0, 1}, EraseCase{1, 1}, EraseCase{256, 1}, EraseCase{257, 2},
                                         EraseCase{1032, 5}, EraseCase{1280, 5}),
                         [](const auto& info) { return "bytes" + std::to_string(info.param.size); });

TEST(FlashClass, WriteProgramsWholeWordsPageByPageFromAnUnalignedSource) {
  VirtualDevice device;
  FlashClass flash(area(), 70);
  flash.erase(area(), 70);
  std::uint8_t source[80];
  // source[i] is i + 1 and the write starts at source + 1, so flash byte i has to be i + 2.
  for (unsigned i = 0; i < sizeof source; ++i) source[i] = static_cast<std::uint8_t>(i + 1);
  flash.write(area(), source + 1);  // odd address: assembled byte by byte
  const auto bytes = korvalt_test::primary_area(device);
  for (unsigned i = 0; i < 70; ++i) ASSERT_EQ(bytes[i], i + 2) << i;
  EXPECT_TRUE(all_of(bytes, 70, kRow, 0xFF)) << "the partial last word and the rest stay erased";
  // 70 / 4 rounded up is 18 words, 16 in the first page and 2 in the second. The last word has two
  // source bytes, 68 and 69; bytes 70 and 71 stay 0xFF.
  EXPECT_EQ(device.flash_commands().page_writes, 2u) << "18 words: a full page and one of 2 words";
  EXPECT_EQ(device.flash_commands().buffer_clears, 2u);

  std::uint8_t back[70] = {};
  flash.read(area(), back);
  EXPECT_TRUE(std::equal(back, back + 70, source + 1));
}

TEST(Flash, ContentSurvivesEveryReset) {
  VirtualDevice device;
  std::vector<std::uint8_t> content(kArea);
  // 7 is odd, so the 256 bytes of a row take each value once, and a reset that erased or changed
  // even one byte would show.
  for (unsigned i = 0; i < kArea; ++i) content[i] = static_cast<std::uint8_t>(i * 7 + 1);
  device.set_flash_area(content);
  device.power_cycle();
  EXPECT_TRUE(std::equal(content.begin(), content.end(), korvalt_test::primary_area(device).begin()));
  device.board().reset(board::sim::ResetCause::Watchdog);
  EXPECT_TRUE(std::equal(content.begin(), content.end(), korvalt_test::primary_area(device).begin()));
}

}  // namespace

// A power cut in the middle of an erase or a page write leaves that row or
// page undefined: each bit either as it was or as the operation was making
// it, drawn from the seed; the rest of the area untouched. A watchdog reset
// in the middle loses the operation whole.
struct CutCase {
  const char* what;
  std::uint16_t command;
  std::uint32_t size;  // of what the operation covers
};
const CutCase kCuts[] = {{"row erase", NVMCTRL_CTRLA_CMD_RWWEEER, kRow}, {"page write", NVMCTRL_CTRLA_CMD_RWWEEWP, kPage}};

// Stops the given operation at half its time and returns the primary as the reset leaves it.
// PowerOn goes through power_cycle, any other cause through a reset of the board.
std::vector<std::uint8_t> cut_halfway(const CutCase& c, std::uint64_t seed, board::sim::ResetCause cause) {
  VirtualDevice device(board::sim::DeviceOptions{.seed = seed});
  std::vector<std::uint8_t> content(kArea);
  // The test below builds its old content with the same formula; the two must be changed together.
  for (unsigned i = 0; i < kArea; ++i) content[i] = static_cast<std::uint8_t>(0x5A ^ (i * 13));
  device.set_flash_area(content);
  command(NVMCTRL_CTRLA_CMD_PBC);
  // Fills the page buffer for the page write; the row erase makes no use of it. The stores leave
  // ADDR at the last word of the page, and the next line sets it to the start.
  for (std::uint32_t w = 0; w < kPage; w += 4) *word_at(kRow + w) = 0x0F0F0F0Fu;
  NVMCTRL->ADDR = rwwee_addr(area_bus_address() + kRow);  // the second row, its first page
  command(c.command);
  device.board().spend(cycles(c.command == NVMCTRL_CTRLA_CMD_RWWEEER ? Timing::FlashRowErase : Timing::FlashPageWrite) / 2);
  if (cause == board::sim::ResetCause::PowerOn)
    device.power_cycle();
  else
    device.board().reset(cause);
  const auto after = korvalt_test::primary_area(device);
  // A copy is needed, since the device is destroyed on return and the span would refer to its
  // flash.
  return {after.begin(), after.end()};
}

TEST(FlashController, APowerCutInsideAnOperationLeavesItsRowOrPageAMixOfOldAndNewBits) {
  std::vector<std::uint8_t> old(kArea);
  for (unsigned i = 0; i < kArea; ++i) old[i] = static_cast<std::uint8_t>(0x5A ^ (i * 13));
  for (const auto& c : kCuts) {
    SCOPED_TRACE(c.what);
    const auto after = cut_halfway(c, 1, board::sim::ResetCause::PowerOn);
    unsigned kept = 0, changed = 0, moving_bits = 0;
    for (std::uint32_t i = 0; i < kArea; ++i) {
      const bool inside = i >= kRow && i < kRow + c.size;
      if (!inside) {
        ASSERT_EQ(after[i], old[i]) << "outside the cut operation, byte " << i;
        continue;
      }
      // The value the byte would have had at the end: all ones after an erase, the old value AND
      // the buffer's 0x0F after a page write.
      const std::uint8_t target = c.command == NVMCTRL_CTRLA_CMD_RWWEEER ? 0xFF : (old[i] & 0x0F);
      // For byte 256 the old value is 0x5A. An erase aims at 0xFF and moves the bits 0xA5; a page
      // write aims at 0x0A and moves the bits 0x50. The other bits must be the same before and
      // after.
      const std::uint8_t moving = old[i] ^ target;  // the bits the operation changes
      ASSERT_EQ(after[i] & ~moving & 0xFF, old[i] & ~moving & 0xFF) << "a bit it would not change, byte " << i;
      moving_bits += __builtin_popcount(moving);
      // Each moving bit falls into exactly one of the two sums, so kept + changed equals
      // moving_bits. The mask with 0xFF drops the high bits that ~ sets when the byte is widened
      // to int.
      kept += __builtin_popcount(~(after[i] ^ old[i]) & moving & 0xFF);
      changed += __builtin_popcount((after[i] ^ old[i]) & moving);
    }
    // Asking for more than a quarter on both sides rules out a cut that leaves everything old or
    // completes the operation, without tying the test to the exact draw.
    EXPECT_GT(kept, moving_bits / 4) << "many bits still old";
    EXPECT_GT(changed, moving_bits / 4) << "many bits already new";
    EXPECT_EQ(cut_halfway(c, 1, board::sim::ResetCause::PowerOn), after) << "the same seed, the same bits";
    EXPECT_NE(cut_halfway(c, 2, board::sim::ResetCause::PowerOn), after) << "another seed, other bits";
    // The operation was half done here too, yet no bit may have moved: the mix of bits belongs to
    // a loss of power, not to a reset as such.
    EXPECT_EQ(cut_halfway(c, 1, board::sim::ResetCause::Watchdog), old) << "a watchdog reset loses it whole";
  }
}
