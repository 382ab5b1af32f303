// The 1 ms tick while the flash is erased and programmed, in virtual time,
// so the figures are exact: how long one row erase and one page write hold
// the tick back and how many ticks they lose, and the same for a whole
// settings write. Twice: with the settings in the main array, as older
// firmware kept them (the bench issues the commands a commit issues, there:
// each erase and write stalls every fetch, so the CPU and its interrupts
// wait it out), and in the RWWEE section, where they live now (the settings
// write is the firmware's own, requested over the link). Then how long the
// main loop, blocked in the firmware's commit, reads no sample: a settings
// write, and one whose reload repairs a setting and saves it again. Prints
// the README's table (bench/commit_figures.py puts it there). Exits 1 when
// the settings write loses a tick or holds one back a whole period.
#include <chip/flash_area.h>

#include <algorithm>
#include <cstdio>
#include <span>
#include <string>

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

std::string held(const Held& h) {
  char text[48];
  if (h.longest < 8000)
    std::snprintf(text, sizeof text, "%llu cycles, %llu", static_cast<unsigned long long>(h.longest),
                  static_cast<unsigned long long>(h.lost));
  else
    std::snprintf(text, sizeof text, "%.2f ms, %llu", board::sim::to_seconds(h.longest) * 1e3,
                  static_cast<unsigned long long>(h.lost));
  return text;
}

struct Row {
  Held erase, page, commit;
  board::sim::NvmCommandCounts commands;  // of the settings write
  Cycles period = 0;                      // of the tick
};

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
  VirtualDevice device;
  device.run_for(0.3);  // start-up, a first start's flash writes included
  // The main array's top rows, where older firmware kept its settings:
  // outside every image of this firmware.
  const std::uint32_t old_area = device.chip().main_rows.base();
  Row r;
  r.erase = during(device, [&] { erase_row(NVMCTRL_CTRLA_CMD_ER, old_area); });
  r.page = during(device, [&] { write_page(NVMCTRL_CTRLA_CMD_WP, old_area); });
  const auto before = device.flash_commands();
  r.commit = during(device, [&] { old_commit(old_area); });
  r.commands = device.flash_commands();
  r.commands.row_erases -= before.row_erases;
  r.commands.page_writes -= before.page_writes;
  return r;
}

// The firmware's own settings write: the light alarm's time, one byte.
const std::uint8_t kAlarmTime[] = {7};

Row measure_rwwee() {
  VirtualDevice device;
  device.run_for(0.3);
  const std::uint32_t area = bus_address(eeprom_storage.flash.flash_address);
  Row r;
  r.erase = during(device, [&] { erase_row(NVMCTRL_CTRLA_CMD_RWWEEER, area); });
  r.page = during(device, [&] { write_page(NVMCTRL_CTRLA_CMD_RWWEEWP, area); });
  const auto before = device.flash_commands();
  r.commit = during(device, [&] {
    device.send(korvalt::protocol::write_request(6, kAlarmTime));
    device.run_for(0.3);
  });
  r.commands = device.flash_commands();
  r.commands.row_erases -= before.row_erases;
  r.commands.page_writes -= before.page_writes;
  r.period = device.chip().tc0.period_cycles();
  return r;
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

int main() {
  const Row before = measure_main_array();
  const Row now = measure_rwwee();
  std::printf("| settings in | one row erase: held back, ticks lost | one page write | a settings write |\n");
  std::printf("|---|---:|---:|---:|\n");
  std::printf("| the main array (before; the CPU waits; both areas whole: %llu erases, %llu page writes) | %s | %s | %s |\n",
              static_cast<unsigned long long>(before.commands.row_erases),
              static_cast<unsigned long long>(before.commands.page_writes), held(before.erase).c_str(),
              held(before.page).c_str(), held(before.commit).c_str());
  std::printf("| the RWWEE section (now; the CPU runs on; the rows that change: %llu erases, %llu page writes) | %s | %s | %s |\n",
              static_cast<unsigned long long>(now.commands.row_erases),
              static_cast<unsigned long long>(now.commands.page_writes), held(now.erase).c_str(),
              held(now.page).c_str(), held(now.commit).c_str());
  const std::uint8_t repaired[] = {3};  // a sample-count code out of range, repaired and saved again
  std::printf("\nNo sample is read while the main loop is in a commit: a settings write of one byte leaves "
              "detection blind for %.1f ms at most, one whose reload repairs a setting and saves it again for "
              "%.1f ms (the longest span without a sample read, in steps of 0.1 ms; a batch every 6.2 ms at rest).\n",
              blind_ms(6, kAlarmTime), blind_ms(0, repaired));
  if (now.commit.lost == 0 && now.commit.longest < now.period) return 0;
  std::printf("the settings write in the RWWEE section lost a tick or held one back a whole period\n");
  return 1;
}
