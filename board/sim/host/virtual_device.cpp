#include "board/sim/host/virtual_device.h"

#include <Arduino.h>
#include <Wire.h>
#include <board_start.h>

#include <cstdio>
#include <cstdlib>

namespace board::sim {

VirtualDevice::VirtualDevice(DeviceOptions options) {
  if (detail::current_board != nullptr) {
    std::fprintf(stderr, "virtual device: only one device at a time (the firmware's RAM is one)\n");
    std::abort();
  }
  board_ = std::make_unique<VirtualBoard>();
  detail::current_board = board_.get();
  detail::running_bus = board_->bus_state();
  chip_ = std::make_unique<Chip>(*board_);
  chip_->nvmctrl.set_seed(options.seed);
  attach_accelerometer();
  board_->i2c().set_logging(options.log_bus);
  try {
    if (!options.flash_image.empty()) attach_flash_image(options.flash_image);
    if (!options.image.empty()) {
      image_ = std::make_unique<cpu::ElfImage>(cpu::ElfImage::read(options.image));
      core_ = std::make_unique<cpu::CortexM0Plus>(*board_, *chip_, *image_);
    }
  } catch (...) {
    detail::current_board = nullptr;
    detail::running_bus = nullptr;
    throw;
  }
  if (!core_) board_->set_firmware(&VirtualDevice::firmware_main, this);
  board_->set_start_millis(options.start_millis);
  board_->reset(ResetCause::PowerOn);
}

// The flash image is saved at every change of the flash, so nothing is
// left to save here.
VirtualDevice::~VirtualDevice() {
  detail::current_board = nullptr;
  detail::running_bus = nullptr;
}

void VirtualDevice::attach_flash_image(const std::string& path) {
  flash_file_ = std::make_unique<FlashImageFile>(path, chip_->flash);
  // Kept up to date after every change of the flash. The save runs inside
  // a firmware call: its error must not travel through firmware frames, so
  // it is handed to the board, which ends the run with it.
  chip_->nvmctrl.on_flash_change([this] {
    try {
      flash_file_->save();
    } catch (const std::exception& e) {
      board_->fail(e.what());
    }
  });
}

void VirtualDevice::set_flash_area(std::span<const std::uint8_t> content) {
  chip_->flash.load(content);
  if (flash_file_) flash_file_->save();
}

void VirtualDevice::attach_accelerometer() {
  accelerometer_ = std::make_unique<Accelerometer>();
  board_->i2c().attach(Accelerometer::kAddress, accelerometer_.get());
  // INT1 is a push-pull output; with the part cut off the pad shows its pull.
  board_->pins().connect(kInt1Pin, [this](Cycles now) {
    if (!accelerometer_->drives_int1(now)) return board_->pins().mode(kInt1Pin) == PinMode::InputPullUp;
    return accelerometer_->int1(now);
  });
  // A separate chip on the board's supply: only a power-on resets it.
  board_->on_reset([this](ResetCause cause) {
    if (cause == ResetCause::PowerOn) accelerometer_->power_on(board_->now());
  });
}

void VirtualDevice::firmware_main(void* device) {
  auto& self = *static_cast<VirtualDevice*>(device);
  VirtualBoard& b = *self.board_;
  // The board layer's start-up (clocks, SysTick, 1 ms), as the reset
  // handler runs it; static objects are already in the restored RAM.
  if (b.resets().back().cause == ResetCause::PowerOn) board::millis_count = b.start_millis();
  board::start();
  setup();
  for (;;) {
    loop();
    b.spend(cycles(Timing::LoopPass));
    ++self.passes_;
    b.end_of_pass();
  }
}

void VirtualDevice::run_until(Cycles t) {
  if (core_) {
    core_->run(t);
    return;
  }
  board_->run_firmware(t);
}

bool VirtualDevice::run_until(const std::function<bool()>& done, double timeout_seconds) {
  const Cycles end = now() + from_seconds(timeout_seconds);
  while (!done()) {
    if (core_) {
      const auto stop = core_->run(end, true);
      if (stop == cpu::CortexM0Plus::Stop::Time || stop == cpu::CortexM0Plus::Stop::Fault) return done();
      continue;
    }
    if (board_->run_firmware(end, true) == VirtualBoard::Stop::Time) return done();
  }
  return true;
}

bool VirtualDevice::run_pass(double timeout_seconds) {
  const Cycles end = now() + from_seconds(timeout_seconds);
  // On the core a pass ends where the next one enters loop().
  if (core_) return core_->run(end, true) == cpu::CortexM0Plus::Stop::PassStart;
  return board_->run_firmware(end, true) == VirtualBoard::Stop::PassEnd;
}

const std::optional<cpu::CoreFault>& VirtualDevice::core_fault() const {
  static const std::optional<cpu::CoreFault> none;
  return core_ ? core_->fault() : none;
}

std::uint8_t VirtualDevice::image_byte(std::string_view symbol) const {
  std::uint8_t v = 0;
  if (image_ && core_)
    if (const auto s = image_->symbol(symbol)) core_->read_memory(s->address, &v, 1);
  return v;
}

bool VirtualDevice::image_read(std::string_view symbol, std::size_t offset, void* out, std::size_t bytes) const {
  if (!image_ || !core_) return false;
  const auto s = image_->symbol(symbol);
  if (!s) return false;
  core_->read_memory(s->address + static_cast<std::uint32_t>(offset), out, bytes);
  return true;
}

void VirtualDevice::flush_serial(double limit_seconds) {
  const Cycles end = now() + from_seconds(limit_seconds);
  while (chip_->serial.sending() && now() < end) board_->idle_until(kNever);
}

void VirtualDevice::start_board() {
  board::start();
  Serial1.begin(38400);
  Wire.begin();
}

void VirtualDevice::power_cycle() { board_->reset(ResetCause::PowerOn); }

std::string VirtualDevice::received_text() const {
  std::string s;
  for (const auto& b : received()) s.push_back(static_cast<char>(b.byte));
  return s;
}

std::vector<TextLine> VirtualDevice::lines() const {
  std::vector<TextLine> out;
  std::string current;
  for (const auto& b : received()) {
    if (b.byte == '\n') {
      if (!current.empty() && current.back() == '\r') current.pop_back();
      out.push_back({b.time, current});
      current.clear();
    } else {
      current.push_back(static_cast<char>(b.byte));
    }
  }
  return out;
}

}  // namespace board::sim
