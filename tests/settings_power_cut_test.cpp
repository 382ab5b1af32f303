// Power cuts in the middle of a commit of the settings: at every flash
// operation of the first-start save, of a write from the PC and of a repair
// save (as it is issued, and halfway through it), and at random cycles of
// random writes, the next boot holds the whole old image or the whole new
// one, every byte 0 to 1023, and a write answered "done" is never lost.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <variant>
#include <vector>

#include "board/sim/host/virtual_device.h"
#include "firmware/eeprom_flash.h"
#include "firmware/globals.h"
#include "tests/support/stored_area.h"
#include "tools/protocol/frames.h"
#include "tools/protocol/link_splitter.h"

namespace {

namespace proto = korvalt::protocol;
using board::sim::VirtualDevice;
using Bytes = std::vector<std::uint8_t>;

constexpr double kBoot = 0.3;  // s: start-up with a commit, well over

// The 1024 bytes the firmware's load gives, as the next boot will see them.
Bytes loaded_image() {
  Bytes image(EEPROM_EMULATION_SIZE);
  for (int a = 0; a < EEPROM_EMULATION_SIZE; ++a) image[a] = EEPROM.read(a);
  return image;
}

// The store bytes 0 to 1023 of an area built by committed_area().
Bytes store_of(const Bytes& area) { return {area.begin(), area.begin() + EEPROM_EMULATION_SIZE}; }

// A write response "done" whose last byte reached the PC by now.
bool write_answered_done(const VirtualDevice& device) {
  proto::LinkSplitter splitter;
  for (const auto& b : device.received()) {
    if (b.time > device.now()) break;
    for (auto& e : splitter.feed(std::span(&b.byte, 1))) {
      const auto* r = std::get_if<proto::Response>(&e);
      if (r && r->command == static_cast<std::uint8_t>(proto::Command::Write) && r->done()) return true;
    }
  }
  return false;
}

struct Commit {
  const char* name;
  Bytes area;  // the data area before, or one area of an older firmware
  // Brings the device, powered with `area`, to the point where what sets
  // the commit off is sent (nothing for a commit at start-up), and sends it.
  std::function<void(VirtualDevice&)> prepare, trigger;
  Bytes old_image, new_image;
};

void nothing(VirtualDevice&) {}
void boot(VirtualDevice& device) { device.run_for(kBoot); }
void write_with_one_out_of_range(VirtualDevice& device) {
  // Sample-count code 3, repaired to 1 by the load after the write; axis 2 (Z).
  const Bytes code_and_axis = {3, 2};
  device.send(proto::write_request(0, code_and_axis));
}
void write_threshold(VirtualDevice& device) {
  const Bytes threshold = {80};  // severe threshold 8.0 g
  device.send(proto::write_request(9, threshold));
}

// Where a run is cut: as the n-th flash operation is issued (it never
// starts), or at a time (an operation under way is left undefined); none
// when both are 0.
struct Cut {
  unsigned operation = 0;
  board::sim::Cycles time = 0;
};

// Runs the commit, cut or not; true once a cut has happened (the device
// then stands right after its power-on, before the firmware starts again).
bool run_commit(VirtualDevice& device, const Commit& c, Cut cut = {}) {
  device.set_flash_area(c.area);
  c.prepare(device);
  if (cut.operation != 0) device.cut_power_at_flash_operation(cut.operation);
  c.trigger(device);
  if (cut.time != 0) {
    device.run_until(cut.time);
    device.power_cycle();
    return true;
  }
  if (cut.operation == 0) {
    device.run_for(kBoot);
    return false;
  }
  return device.run_until([&] { return device.resets().size() == 2; }, 2 * kBoot);
}

// The middle of each erase and page write of an uncut run of the commit.
std::vector<board::sim::Cycles> operation_middles(const Commit& c) {
  VirtualDevice device;
  std::vector<board::sim::Cycles> middles;
  std::uint64_t erases = 0;
  device.chip().nvmctrl.on_flash_change([&] {
    const bool erase = device.flash_commands().row_erases != erases;
    erases = device.flash_commands().row_erases;
    const auto duration = board::sim::cycles(erase ? board::sim::Timing::FlashRowErase : board::sim::Timing::FlashPageWrite);
    middles.push_back(device.now() - duration / 2);
  });
  run_commit(device, c);
  return middles;
}

// The data area a first start leaves: both areas whole.
Bytes after_first_start() {
  VirtualDevice device;
  device.run_for(kBoot);
  return {device.flash_area().begin(), device.flash_area().end()};
}

Bytes image_with(const Bytes& base, std::size_t address, std::uint8_t value) {
  Bytes image = base;
  image[address] = value;
  return image;
}

Bytes first_start_image() {
  Bytes image(EEPROM_EMULATION_SIZE, 0xFF);
  const Bytes defaults = {1, 3, 1, 30, 0, 100, 10, 0, 1, 50, 0, 100, 10, 0, 2, 0, 45, 0, 100, 0, 0};
  std::copy(defaults.begin(), defaults.end(), image.begin());
  return image;
}

// The primary erased, as a cut after its erase leaves it.
Bytes with_primary_cut(Bytes area) {
  std::fill(area.end() - korvalt_test::kStoreArea, area.end(), 0xFF);
  return area;
}

std::vector<Commit> commits() {
  // A user's configuration with a sample-count code out of range (3),
  // repaired to 1 (10 samples) and saved back by the load.
  const Bytes user = {3, 1, 0, 25, 0x01, 0xF4, 20, 1, 1, 80, 0x03, 0xE8, 30, 1, 9, 9, 9, 9, 9, 9, 9};
  const Bytes user_area = korvalt_test::committed_area(user);
  return {
      {"first-start save", Bytes(2 * korvalt_test::kStoreArea, 0xFF), nothing, nothing,
       Bytes(EEPROM_EMULATION_SIZE, 0xFF), first_start_image()},
      {"user write", after_first_start(), boot, write_threshold, first_start_image(),
       image_with(first_start_image(), 9, 80)},
      {"repair save", user_area, nothing, nothing, store_of(user_area), image_with(store_of(user_area), 0, 1)},
      // A cut left the primary erased: the copy is in use, and the write
      // goes to the primary first.
      {"write from copy", with_primary_cut(after_first_start()), boot, write_threshold, first_start_image(),
       image_with(first_start_image(), 9, 80)},
  };
}

TEST(SettingsPowerCut, EveryCutOfACommitLeavesTheWholeOldImageOrTheWholeNewOne) {
  std::string table = "commit            cut points  old image kept  new image whole  anything else\n";
  for (const auto& c : commits()) {
    SCOPED_TRACE(c.name);
    unsigned operations = 0;
    {
      VirtualDevice device;
      run_commit(device, c);
      operations = static_cast<unsigned>(device.flash_commands().operations());
      ASSERT_EQ(loaded_image(), c.new_image) << "uncut";
    }
    ASSERT_GE(operations, 8u) << "two areas, each of 2 row erases and 2 page writes at least";

    // Each operation cut twice: as it is issued, and halfway through it.
    std::vector<Cut> cuts;
    for (unsigned n = 1; n <= operations; ++n) cuts.push_back({.operation = n});
    for (const auto t : operation_middles(c)) cuts.push_back({.time = t});
    ASSERT_EQ(cuts.size(), 2 * operations);

    unsigned kept = 0, whole = 0, other = 0;
    for (const auto& cut : cuts) {
      SCOPED_TRACE(cut.operation != 0 ? "cut as operation " + std::to_string(cut.operation) + " is issued"
                                      : "cut at cycle " + std::to_string(cut.time));
      VirtualDevice device;
      ASSERT_TRUE(run_commit(device, c, cut));
      const Bytes image = loaded_image();
      if (image == c.old_image) {
        ++kept;
      } else if (image == c.new_image) {
        ++whole;
      } else {
        ++other;
        ADD_FAILURE() << "neither the old image nor the new";
      }
    }
    EXPECT_EQ(other, 0u);
    char row[128];
    std::snprintf(row, sizeof row, "%-17s %10zu  %14u  %15u  %13u\n", c.name, cuts.size(), kept, whole, other);
    table += row;
  }
  std::printf("%s", table.c_str());
}

// A write with a value out of range is stored and answered, then repaired
// by the load that follows: a cut anywhere in the two commits never loses an
// answered write.
TEST(SettingsPowerCut, AWriteAnsweredDoneSurvivesACutInTheRepairSaveAfterIt) {
  const Commit c{"write, then repair", after_first_start(), boot, write_with_one_out_of_range, {}, {}};
  const Bytes before = first_start_image();
  const Bytes written = image_with(image_with(before, 0, 3), 1, 2);
  const Bytes repaired = image_with(written, 0, 1);
  // The operations of the write's commit, then of the repair save's.
  unsigned write_operations = 0, operations = 0;
  {
    VirtualDevice device;
    run_commit(device, c);
    operations = static_cast<unsigned>(device.flash_commands().operations());
  }
  {
    VirtualDevice device;
    const Bytes answer_only = {2};  // axis Z alone: no repair follows
    device.set_flash_area(c.area);
    c.prepare(device);
    device.send(proto::write_request(1, answer_only));
    device.run_for(kBoot);
    write_operations = static_cast<unsigned>(device.flash_commands().operations());
  }
  ASSERT_GT(operations, write_operations);
  unsigned answered_cuts = 0;
  for (unsigned cut = 1; cut <= operations; ++cut) {
    SCOPED_TRACE("cut at operation " + std::to_string(cut));
    VirtualDevice device;
    ASSERT_TRUE(run_commit(device, c, {.operation = cut}));
    const bool answered = write_answered_done(device);
    answered_cuts += answered;
    const Bytes image = loaded_image();
    if (answered)
      EXPECT_TRUE(image == written || image == repaired) << "the answered write is there";
    else
      EXPECT_TRUE(image == before || image == written) << "the write's commit cut: old or new";
  }
  // The repair save's operations follow the answer, whose last bytes may
  // still be on the line as its first erase is issued.
  const unsigned repair_operations = operations - write_operations;
  EXPECT_GE(answered_cuts + 4, repair_operations);
  EXPECT_LE(answered_cuts, repair_operations);
}

// Plain power cuts at random cycles of random writes, from the request to
// the end of the last flash operation it causes (its commit, and the repair
// save when a value is out of range); a cut inside an erase or a page write
// leaves that row or page undefined, drawn from the run's seed. 50 writes,
// each cut at 20 random cycles.
TEST(SettingsPowerCut, WritesCutAtRandomCyclesNeverLoseAnAnsweredWrite) {
  constexpr double kConfiguredBoot = 0.1;  // s: start-up on a stored configuration, no commit
  std::mt19937 random(1014);
  const Bytes start_area = after_first_start();
  const Bytes before = first_start_image();
  unsigned writes = 0, cuts = 0, kept = 0, whole = 0, answered = 0, other = 0;
  while (writes < 50) {
    const std::uint32_t address = random() % 21;
    Bytes data(1 + random() % 4);
    for (auto& b : data) b = static_cast<std::uint8_t>(random() % 4 == 0 ? random() : random() % 3);
    Bytes written = before;
    std::copy(data.begin(), data.end(), written.begin() + address);

    // Uncut: where the write's flash work ends, and what it leaves.
    board::sim::Cycles sent = 0, last_change = 0;
    Bytes uncut;
    {
      VirtualDevice device;
      device.set_flash_area(start_area);
      device.run_for(kConfiguredBoot);
      device.chip().nvmctrl.on_flash_change([&] { last_change = device.now(); });
      sent = device.now();
      device.send(proto::write_request(address, data));
      device.run_for(kBoot + kBoot);
      uncut = loaded_image();
    }
    if (last_change == 0) continue;  // the same bytes as stored: no flash work
    ++writes;

    for (int n = 0; n < 20; ++n) {
      const board::sim::Cycles cut = sent + random() % (last_change - sent + 1);
      SCOPED_TRACE("write " + std::to_string(writes) + " cut " + std::to_string(cut - sent) +
                   " cycles after the request");
      VirtualDevice device(board::sim::DeviceOptions{.seed = ++cuts});
      device.set_flash_area(start_area);
      device.run_for(kConfiguredBoot);
      ASSERT_EQ(device.now(), sent);
      device.send(proto::write_request(address, data));
      device.run_until(cut);
      const bool done = write_answered_done(device);
      device.power_cycle();
      const Bytes image = loaded_image();
      if (done) {
        ++answered;
        EXPECT_TRUE(image == written || image == uncut) << "an answered write is kept";
      }
      if (image == before) {
        ++kept;
      } else if (image == written || image == uncut) {
        ++whole;
      } else {
        ++other;
        ADD_FAILURE() << "neither the old image nor the new";
      }
    }
  }
  EXPECT_EQ(other, 0u);
  EXPECT_GT(answered, 0u) << "some cuts fall after the answer";
  std::printf("%u cuts at random cycles of %u writes: old image kept %u, new image whole %u (%u cut after the "
              "answer), anything else %u\n",
              cuts, writes, kept, whole, answered, other);
}

}  // namespace
