// The 1 ms tick while the flash is erased and programmed: how long one row
// erase and one page write of the data area hold the tick back and how
// many ticks they lose, then the same for a settings write over the link
// (the store's whole commit). In virtual time, so the figures are exact.
// Each twice: with the CPU running on during the flash's operations, and
// with it waiting them out, as the chip does for its main array.
#include <chip/flash_area.h>

#include <cstdio>

#include "board/sim/virtual_device.h"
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

void print(const char* what, const Held& h) {
  std::printf("%-44s held back %7llu cycles (%5.2f ms), %3llu ticks lost\n", what,
              static_cast<unsigned long long>(h.longest), board::sim::to_seconds(h.longest) * 1e3,
              static_cast<unsigned long long>(h.lost));
}

void measure(bool fetch_stall) {
  std::printf("%s\n", fetch_stall ? "the CPU waits while the flash is busy:" : "the CPU runs on while the flash is busy:");
  VirtualDevice device;
  device.model_flash_fetch_stall(fetch_stall);
  device.run_for(0.3);  // start-up, a first start's flash writes included

  const std::uint32_t area = bus_address(eeprom_storage.flash.flash_address);
  print("one row erase of the data area", during(device, [&] {
          NVMCTRL->ADDR = area / 2;
          nvm_command(NVMCTRL_CTRLA_CMD_ER);
        }));
  print("one page write of the data area", during(device, [&] {
          NVMCTRL->ADDR = area / 2;
          nvm_command(NVMCTRL_CTRLA_CMD_PBC);
          nvm_command(NVMCTRL_CTRLA_CMD_WP);
        }));

  const auto before = device.flash_commands();
  const std::uint8_t axis_y[] = {2};
  const Held commit = during(device, [&] {
    device.send(korvalt::protocol::write_request(1, axis_y));
    device.run_for(0.3);
  });
  const auto after = device.flash_commands();
  char what[80];
  std::snprintf(what, sizeof what, "settings write (%llu erases, %llu page writes)",
                static_cast<unsigned long long>(after.row_erases - before.row_erases),
                static_cast<unsigned long long>(after.page_writes - before.page_writes));
  print(what, commit);
}

}  // namespace

int main() {
  measure(false);
  measure(true);
  return 0;
}
