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
#include <string>
#include <vector>

#include "board/sim/accelerometer.h"
#include "board/sim/chip.h"
#include "board/sim/virtual_board.h"

namespace board::sim {

struct DeviceOptions {
  std::uint32_t start_millis = 0;  // millis() at power-on
  bool log_bus = false;  // keep a log of the I2C transfers from power-on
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

  // Runs passes of the main loop until the time is reached (the pass under
  // way when it is reached is finished).
  void run_until(Cycles t);
  void run_for(double seconds) { run_until(now() + from_seconds(seconds)); }
  // Runs until the condition holds after a pass; false on the time-out.
  bool run_until(const std::function<bool()>& done, double timeout_seconds);

  // Power off and on again: RAM and chip reset, the parts on the board too.
  void power_cycle();

  // PC side of the serial line.
  void send(const std::vector<std::uint8_t>& bytes) { board_->uart().deliver_from_pc(bytes, now()); }
  void send(const std::string& text) { send(std::vector<std::uint8_t>(text.begin(), text.end())); }
  const std::vector<TimedByte>& received() const { return board_->uart().sent(); }
  std::string received_text() const;
  // The text lines the device has sent so far (CR LF ended).
  std::vector<TextLine> lines() const;

  // Pins.
  bool pin(unsigned n) const { return board_->pins().level(n, board_->now()); }
  const std::vector<PinChange>& pin_trace() const { return board_->pins().trace(); }

  // The ADXL345 on the I2C bus at 0x53, its INT1 on pin 17: its signal
  // source and faults. A power-on resets it; a watchdog reset does not.
  Accelerometer& accelerometer() { return *accelerometer_; }
  // The transfers seen on the I2C bus while its log is on.
  void log_bus(bool on) { board_->i2c().set_logging(on); }
  const std::vector<I2cTransfer>& bus_log() const { return board_->i2c().log(); }

  std::uint64_t passes() const { return passes_; }
  const std::vector<ResetRecord>& resets() const { return board_->resets(); }

 private:
  static constexpr unsigned kInt1Pin = 17;  // PA25
  void attach_accelerometer();
  void step();

  std::unique_ptr<VirtualBoard> board_;
  std::unique_ptr<Chip> chip_;
  std::unique_ptr<Accelerometer> accelerometer_;
  bool started_ = false;
  std::uint64_t passes_ = 0;
};

}  // namespace board::sim
