// The 1 ms tick while the flash is erased and programmed, in virtual time,
// so the figures are exact: how long one row erase and one page write hold
// the tick back and how many ticks they lose, and the same for a whole
// settings write. Twice: with the settings in the main array, as older
// firmware kept them (the bench issues the commands a commit issues, there:
// each erase and write stalls every fetch, so the CPU and its interrupts
// wait it out), and in the RWWEE section, where they live now (the settings
// write is the firmware's own, requested over the link). Then how long the
// main loop, blocked in the firmware's commit, reads no sample: a settings
// write, and one whose reload repairs a setting and saves it again. Exits
// 1 when the settings write loses a tick or holds one back a whole period.
#include <chip/flash_area.h>

#include <algorithm>
#include <cstdio>
#include <span>
#include <string>
#include <utility>

#include "bench/figure_file.h"

#include "board/sim/host/virtual_device.h"
#include "firmware/eeprom_flash.h"
#include "tools/protocol/frames.h"

namespace {

using board::sim::Cycles;
using board::sim::VirtualDevice;

struct Held {
  Cycles longest;
  std::uint64_t lost;
};

// Runs `work` on the started device and reports what the tick suffered.
template <typename Work>
Held during(VirtualDevice& device, Work work) {
  auto& tc0 = device.chip().tc0;
  tc0.forget_longest_wait();
  const auto lost = tc0.lost_ticks();
  work();
  device.run_for(0.01);  // the tick after the work is taken too
  return {tc0.longest_wait(), tc0.lost_ticks() - lost};
}

void nvm_command(std::uint16_t cmd) {
  NVMCTRL->CTRLA = static_cast<std::uint16_t>(NVMCTRL_CTRLA_CMDEX_KEY | cmd);
  while ((NVMCTRL->INTFLAG & NVMCTRL_INTFLAG_READY) == 0) {
  }
}

// ADDR: the offset from the start of the command's section, in 16-bit
// units (the main array starts at 0).
std::uint32_t addr_for(std::uint16_t cmd, std::uint32_t address) {
  const bool rwwee = cmd == NVMCTRL_CTRLA_CMD_RWWEEER || cmd == NVMCTRL_CTRLA_CMD_RWWEEWP;
  return (rwwee ? address - RWWEE_BASE : address) / 2;
}

void erase_row(std::uint16_t cmd, std::uint32_t address) {
  NVMCTRL->ADDR = addr_for(cmd, address);
  nvm_command(cmd);
}

void write_page(std::uint16_t cmd, std::uint32_t address) {
  nvm_command(NVMCTRL_CTRLA_CMD_PBC);
  NVMCTRL->ADDR = addr_for(cmd, address);
  nvm_command(cmd);
}

void print(const char* what, const Held& h) {
  std::printf("  %-42s held back %7llu cycles (%5.2f ms), %3llu ticks lost\n", what,
              static_cast<unsigned long long>(h.longest), board::sim::to_seconds(h.longest) * 1e3,
              static_cast<unsigned long long>(h.lost));
}

// A cell of the README's table: what was held back (in cycles when under a
// tick, else in ms) and the ticks lost.
std::string cell(const Held& h) {
  char text[64];
  if (h.longest < board::sim::kCpuHz / 1000) {
    std::snprintf(text, sizeof text, "%llu cycles, %llu", static_cast<unsigned long long>(h.longest),
                  static_cast<unsigned long long>(h.lost));
  } else {
    std::snprintf(text, sizeof text, "%.2f ms, %llu", board::sim::to_seconds(h.longest) * 1e3,
                  static_cast<unsigned long long>(h.lost));
  }
  return text;
}

// One row of the README's table: a row erase, a page write, a settings write.
struct Row {
  std::string erase, page, commit;
};

// Prints a measurement and gives its cell.
std::string measured(const char* what, const Held& h) {
  print(what, h);
  return cell(h);
}

std::string measured_commit(const board::sim::NvmCommandCounts& before, const board::sim::NvmCommandCounts& after,
                            const Held& h) {
  char counts[64];
  std::snprintf(counts, sizeof counts, "%llu erases, %llu page writes",
                static_cast<unsigned long long>(after.row_erases - before.row_erases),
                static_cast<unsigned long long>(after.page_writes - before.page_writes));
  print(("settings write (" + std::string(counts) + ")").c_str(), h);
  return cell(h) + " (" + counts + ")";
}

// A commit's commands in the main array from `old_area` (the copy, then the
// primary): each area erased from its last row down, then programmed page
// by page.
void old_commit(std::uint32_t old_area) {
  constexpr std::uint32_t row = NVM_ROW_SIZE;
  constexpr std::uint32_t page = row / NVMCTRL_ROW_PAGES;
  constexpr std::uint32_t rows = (sizeof(EEPROM_EMULATION) + row - 1) / row;
  constexpr std::uint32_t pages = (sizeof(EEPROM_EMULATION) + page - 1) / page;
  for (const std::uint32_t area : {old_area, old_area + TAMANO_AREA_EEPROM}) {
    for (std::uint32_t r = rows; r > 0; --r) erase_row(NVMCTRL_CTRLA_CMD_ER, area + (r - 1) * row);
    for (std::uint32_t p = 0; p < pages; ++p) write_page(NVMCTRL_CTRLA_CMD_WP, area + p * page);
  }
}

Row measure_main_array() {
  std::printf("settings in the main array (before): the CPU waits while the flash is busy\n");
  VirtualDevice device;
  device.run_for(0.3);  // start-up, a first start's flash writes included
  // The main array's top rows, where older firmware kept its settings:
  // outside every image of this firmware.
  const std::uint32_t old_area = device.chip().main_rows.base();
  Row row;
  row.erase = measured("one row erase", during(device, [&] { erase_row(NVMCTRL_CTRLA_CMD_ER, old_area); }));
  row.page = measured("one page write", during(device, [&] { write_page(NVMCTRL_CTRLA_CMD_WP, old_area); }));
  const auto before = device.flash_commands();
  const Held commit = during(device, [&] { old_commit(old_area); });
  row.commit = measured_commit(before, device.flash_commands(), commit);
  return row;
}

// The row, and whether the firmware's settings write lost no tick and held
// none back a whole period.
std::pair<Row, bool> measure_rwwee() {
  std::printf("settings in the RWWEE section (now): the CPU runs on while it is busy\n");
  VirtualDevice device;
  device.run_for(0.3);
  const std::uint32_t area = bus_address(eeprom_storage.flash.flash_address);
  Row row;
  row.erase = measured("one row erase", during(device, [&] { erase_row(NVMCTRL_CTRLA_CMD_RWWEEER, area); }));
  row.page = measured("one page write", during(device, [&] { write_page(NVMCTRL_CTRLA_CMD_RWWEEWP, area); }));
  const auto before = device.flash_commands();
  const std::uint8_t axis_y[] = {2};
  const Held commit = during(device, [&] {
    device.send(korvalt::protocol::write_request(1, axis_y));
    device.run_for(0.3);
  });
  row.commit = measured_commit(before, device.flash_commands(), commit);
  return {row, commit.lost == 0 && commit.longest < device.chip().tc0.period_cycles()};
}

// The longest span with no sample read while a write request is served,
// in ms: the main loop is blocked in the commit meanwhile, and what is not
// read is not measured. Steps of 0.1 ms.
double blind_ms(std::uint32_t position, std::span<const std::uint8_t> data) {
  VirtualDevice device;
  device.run_for(0.3);
  device.send(korvalt::protocol::write_request(position, data));
  const auto& stats = device.accelerometer().stats();
  std::uint64_t popped = stats.popped;
  Cycles last = device.now(), longest = 0;
  for (int step = 0; step < 5000; ++step) {
    device.run_for(0.0001);
    if (stats.popped == popped) continue;
    popped = stats.popped;
    longest = std::max(longest, device.now() - last);
    last = device.now();
  }
  return board::sim::to_seconds(longest) * 1e3;
}

}  // namespace

int main(int argc, char** argv) {
  const auto figure = korvalt::bench::take_figure_option(argc, argv);
  if (argc != 1) {
    std::fprintf(stderr, "usage: commit_tick_bench [--figure FILE]\n");
    return 2;
  }
  const Row before = measure_main_array();
  const auto [now, kept] = measure_rwwee();
  std::string table =
      "| settings in | one row erase: held back, ticks lost | one page write | a settings write |\n"
      "|---|---:|---:|---:|\n";
  for (const auto& [name, row] : {std::pair{"the main array (before; the CPU waits)", before},
                                  std::pair{"the RWWEE section (now; the CPU runs on)", now}}) {
    table += std::string("| ") + name + " | " + row.erase + " | " + row.page + " | " + row.commit + " |\n";
  }
  const std::uint8_t axis_y[] = {2};
  const std::uint8_t repaired[] = {3};  // a sample-count code out of range, repaired and saved again
  char blind[400];
  std::snprintf(blind, sizeof blind,
                "\nNo sample is read while the main loop is in a commit: a settings write of one byte leaves "
                "detection blind for %.1f ms at most, one whose reload repairs a setting and saves it again for "
                "%.1f ms (the longest span without a sample read, in steps of 0.1 ms; a batch every 6.2 ms at "
                "rest).\n",
                blind_ms(1, axis_y), blind_ms(0, repaired));
  std::printf("%s", blind);
  table += blind;
  if (!korvalt::bench::write_figure(figure, table)) return 2;
  if (kept) return 0;
  std::printf("the settings write in the RWWEE section lost a tick or held one back a whole period\n");
  return 1;
}
