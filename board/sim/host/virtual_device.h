// The test bench: the firmware on a fresh virtual board, powered on, with
// the PC side of its serial line, its pins and its chip at hand. Scenario
// tests and korvalt-sim both drive the device through this one object.
//
// The firmware's globals exist once per process, so only one device may
// exist at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "board/sim/parts/accelerometer.h"
#include "board/sim/parts/board_wiring.h"
#include "board/sim/peripherals/chip.h"
#include "board/sim/core/cortex_m0plus.h"
#include "board/sim/core/elf_image.h"
#include "board/sim/host/flash_image_file.h"
#include "board/sim/host/virtual_board.h"

namespace board::sim {

struct DeviceOptions {
  std::uint32_t start_millis = 0;  // millis() at power-on
  // File that keeps the flash's data area across runs; empty for none. A
  // missing file is created as a new chip has the area (erased).
  std::string flash_image;
  bool log_bus = false;  // keep a log of the I2C transfers from power-on
  std::uint64_t seed = 1;  // of the bits a power cut leaves in a flash row or page it interrupts
  // A device image (ELF) to run instruction by instruction on the same
  // board instead of the host build of the firmware; empty for the host
  // build. An image that cannot be read throws std::runtime_error.
  std::string image;
};

struct TextLine {
  Cycles time;  // when the line's LF reached the PC
  std::string text;  // without CR LF
};

class VirtualDevice {
 public:
  explicit VirtualDevice(DeviceOptions options = {});
  ~VirtualDevice();
  VirtualDevice(const VirtualDevice&) = delete;
  VirtualDevice& operator=(const VirtualDevice&) = delete;

  VirtualBoard& board() { return *board_; }
  Chip& chip() { return *chip_; }
  Cycles now() const { return board_->now(); }
  double seconds() const { return to_seconds(board_->now()); }

  // Runs the firmware until virtual time reaches t, wherever the firmware
  // is then (a wait, an interrupt handler); the next run goes on from
  // there. Throws std::runtime_error with its message when a host model
  // fails inside a firmware call (the flash image cannot be saved); the
  // device cannot run on after that.
  void run_until(Cycles t);
  void run_for(double seconds) { run_until(now() + from_seconds(seconds)); }
  // Runs until the condition holds, looked at before the run, after each
  // pass of loop() and after each reset; false on the time-out.
  bool run_until(const std::function<bool()>& done, double timeout_seconds);
  // Runs to the end of the pass of loop() under way, or of the next pass
  // when the firmware stands between two; false if a reset ended it or it
  // has not ended within the time-out (a stalled pass).
  bool run_pass(double timeout_seconds = 10.0);
  // True when the firmware waits between two passes (after run_pass or a
  // condition met in run_until), not inside one.
  bool between_passes() const { return board_->between_passes(); }

  // Power off and on again: RAM and chip reset, the parts on the board too.
  // An erase or page write under way is cut where it stands.
  void power_cycle();

  // Lets the serial port finish sending what the firmware has given it,
  // without running the main loop (interrupts are taken as they come), as
  // a test that calls the firmware's functions directly needs before it
  // looks at what the PC received. Gives up after `limit_seconds`.
  void flush_serial(double limit_seconds = 1.0);

  // For tests that call the firmware's functions without its setup(): the
  // board layer's start-up (clocks to 8 MHz, SysTick, 1 ms), then Serial1
  // and Wire begun as setup() begins them.
  void start_board();

  // The flash's data area (2560 bytes at the start of the RWWEE section:
  // the settings' copy, then their primary area), as it stands after the last completed
  // erase or page write.
  std::span<const std::uint8_t> flash_area() const { return chip_->flash.content(); }
  // Programs the area, as a programmer does between runs: the whole area,
  // or whole rows at its top with the rows below erased (1280 bytes: the
  // primary alone, as an older firmware kept it).
  void set_flash_area(std::span<const std::uint8_t> content);
  // The flash controller's commands so far.
  const NvmCommandCounts& flash_commands() const { return chip_->nvmctrl.counts(); }
  // Cuts the power as the n-th row erase or page write from now is issued
  // (1: the next), then powers on again: that operation never reaches the
  // flash, every earlier one has. False once the cut has happened.
  void cut_power_at_flash_operation(unsigned n) { chip_->nvmctrl.cut_power_at_operation(n); }
  bool power_cut_pending() const { return chip_->nvmctrl.cut_armed(); }

  // PC side of the serial line.
  void send(const std::vector<std::uint8_t>& bytes) { board_->uart().deliver_from_pc(bytes, now()); }
  void send(const std::string& text) { send(std::vector<std::uint8_t>(text.begin(), text.end())); }
  // What the device has sent since the bytes were last taken.
  const std::vector<TimedByte>& received() const { return board_->uart().sent(); }
  std::string received_text() const;
  // The text lines among the received bytes (CR LF ended).
  std::vector<TextLine> lines() const;
  // Hands over the received bytes and forgets them (long runs).
  std::vector<TimedByte> take_received() { return board_->uart().take_sent(); }

  // Pins.
  bool pin(unsigned n) const { return board_->pins().level(n, board_->now()); }
  const std::vector<PinChange>& pin_trace() const { return board_->pins().trace(); }
  std::vector<PinChange> take_pin_trace() { return board_->pins().take_trace(); }

  // The ADXL345 on the I2C bus at 0x53, its INT1 on pin 17: its signal
  // source and faults. A power-on resets it; a watchdog reset does not.
  Accelerometer& accelerometer() { return *accelerometer_; }
  // The transfers seen on the I2C bus while its log is on.
  void log_bus(bool on) { board_->i2c().set_logging(on); }
  const std::vector<I2cTransfer>& bus_log() const { return board_->i2c().log(); }

  std::uint64_t passes() const { return core_ ? core_->passes() : passes_; }

  // The device image on the instruction-level core, when it runs one.
  bool runs_image() const { return core_ != nullptr; }
  // The fault that stopped the image's core, if one did; the device runs
  // no further after it.
  const std::optional<cpu::CoreFault>& core_fault() const;
  // A byte of the image's RAM by the name of its variable (0 if it has no
  // such symbol).
  std::uint8_t image_byte(std::string_view symbol) const;
  // Bytes of the image's RAM from `offset` past a variable's address (a
  // member of a record, an element of an array); false, and `out` left as
  // it is, if it has no such symbol.
  bool image_read(std::string_view symbol, std::size_t offset, void* out, std::size_t bytes) const;
  const std::vector<ResetRecord>& resets() const { return board_->resets(); }

 private:
  static constexpr unsigned kInt1Pin = wiring::kAccelerometerInt1Pin;
  void attach_accelerometer();
  void attach_flash_image(const std::string& path);
  // The firmware context's entry: the board layer's start-up, then the
  // sketch, as the chip runs it from its reset vector.
  static void firmware_main(void* device);

  std::unique_ptr<VirtualBoard> board_;
  std::unique_ptr<Chip> chip_;
  std::unique_ptr<FlashImageFile> flash_file_;
  std::unique_ptr<Accelerometer> accelerometer_;
  std::unique_ptr<cpu::ElfImage> image_;
  std::unique_ptr<cpu::CortexM0Plus> core_;
  std::uint64_t passes_ = 0;
};

}  // namespace board::sim
