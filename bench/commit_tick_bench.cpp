// The 1 ms tick while the flash is erased and programmed, in virtual time,
// so the figures are exact: how long one row erase and one page write hold
// the tick back and how many ticks they lose, and the same for a whole
// settings write. Twice: with the settings in the main array, as older
// firmware kept them (the bench issues the commands a commit issues, there:
// each erase and write stalls every fetch, so the CPU and its interrupts
// wait it out), and in the RWWEE section, where they live now (the settings
// write is the firmware's own, requested over the link). Exits 1 when that
// settings write loses a tick or holds one back a whole period.
#include <chip/flash_area.h>

#include <cstdio>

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

void erase_row(std::uint16_t cmd, std::uint32_t address) {
  NVMCTRL->ADDR = address / 2;  // 16-bit units
  nvm_command(cmd);
}

void write_page(std::uint16_t cmd, std::uint32_t address) {
  nvm_command(NVMCTRL_CTRLA_CMD_PBC);
  NVMCTRL->ADDR = address / 2;
  nvm_command(cmd);
}

void print(const char* what, const Held& h) {
  std::printf("  %-42s held back %7llu cycles (%5.2f ms), %3llu ticks lost\n", what,
              static_cast<unsigned long long>(h.longest), board::sim::to_seconds(h.longest) * 1e3,
              static_cast<unsigned long long>(h.lost));
}

void print_commit(const board::sim::NvmCommandCounts& before,
                  const board::sim::NvmCommandCounts& after, const Held& h) {
  char what[96];
  std::snprintf(what, sizeof what, "settings write (%llu erases, %llu page writes)",
                static_cast<unsigned long long>(after.row_erases - before.row_erases),
                static_cast<unsigned long long>(after.page_writes - before.page_writes));
  print(what, h);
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

void measure_main_array() {
  std::printf("settings in the main array (before): the CPU waits while the flash is busy\n");
  VirtualDevice device;
  device.run_for(0.3);  // start-up, a first start's flash writes included
  // The main array's top rows, where older firmware kept its settings:
  // outside every image of this firmware.
  const std::uint32_t old_area = device.chip().main_rows.base();
  print("one row erase", during(device, [&] { erase_row(NVMCTRL_CTRLA_CMD_ER, old_area); }));
  print("one page write", during(device, [&] { write_page(NVMCTRL_CTRLA_CMD_WP, old_area); }));
  const auto before = device.flash_commands();
  const Held commit = during(device, [&] { old_commit(old_area); });
  print_commit(before, device.flash_commands(), commit);
}

// True when the firmware's settings write lost no tick and held none back
// a whole period.
bool measure_rwwee() {
  std::printf("settings in the RWWEE section (now): the CPU runs on while it is busy\n");
  VirtualDevice device;
  device.run_for(0.3);
  const std::uint32_t area = bus_address(eeprom_storage.flash.flash_address);
  print("one row erase", during(device, [&] { erase_row(NVMCTRL_CTRLA_CMD_RWWEEER, area); }));
  print("one page write", during(device, [&] { write_page(NVMCTRL_CTRLA_CMD_RWWEEWP, area); }));
  const auto before = device.flash_commands();
  const std::uint8_t axis_y[] = {2};
  const Held commit = during(device, [&] {
    device.send(korvalt::protocol::write_request(1, axis_y));
    device.run_for(0.3);
  });
  print_commit(before, device.flash_commands(), commit);
  return commit.lost == 0 && commit.longest < device.chip().tc0.period_cycles();
}

}  // namespace

int main() {
  measure_main_array();
  if (measure_rwwee()) return 0;
  std::printf("the settings write in the RWWEE section lost a tick or held one back a whole period\n");
  return 1;
}
