#include "board/sim/virtual_device.h"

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
  chip_ = std::make_unique<Chip>(*board_);
  attach_accelerometer();
  board_->i2c().set_logging(options.log_bus);
  if (!options.flash_image.empty()) {
    try {
      flash_file_ = std::make_unique<FlashImageFile>(options.flash_image, chip_->flash);
    } catch (...) {
      detail::current_board = nullptr;
      throw;
    }
    // Kept up to date after every erase and page write and at every reset.
    chip_->nvmctrl.on_flash_change([this] { flash_file_->save(); });
    board_->on_reset([this](ResetCause) { flash_file_->save(); });
  }
  board_->set_start_millis(options.start_millis);
  board_->reset(ResetCause::PowerOn);
}

VirtualDevice::~VirtualDevice() {
  if (flash_file_) {
    try {
      flash_file_->save();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "virtual device: %s\n", e.what());
    }
  }
  detail::current_board = nullptr;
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
    if (!accelerometer_->present(now)) return board_->pins().mode(kInt1Pin) == PinMode::InputPullUp;
    return accelerometer_->int1(now);
  });
  // A separate chip on the board's supply: only a power-on resets it.
  board_->on_reset([this](ResetCause cause) {
    if (cause == ResetCause::PowerOn) accelerometer_->power_on(board_->now());
  });
}

void VirtualDevice::step() {
  try {
    if (!started_) {
      // The board layer's start-up (clocks, SysTick, 1 ms), as the reset
      // handler runs it; static objects are already in the restored RAM.
      started_ = true;
      if (board_->resets().back().cause == ResetCause::PowerOn) board::millis_count = board_->start_millis();
      board::start();
      setup();
    }
    loop();
    board_->spend(cycles(Timing::LoopPass));
    ++passes_;
  } catch (const DeviceReset& reset) {
    board_->reset(reset.cause);
    started_ = false;
  }
}

void VirtualDevice::run_until(Cycles t) {
  // A wait that nothing ends stops the run one second of virtual time late.
  board_->set_deadline(t + kCpuHz);
  try {
    while (board_->now() < t) step();
  } catch (const RunDeadline&) {
  }
  board_->set_deadline(kNever);
}

bool VirtualDevice::run_until(const std::function<bool()>& done, double timeout_seconds) {
  const Cycles end = now() + from_seconds(timeout_seconds);
  board_->set_deadline(end + kCpuHz);
  bool met = false;
  try {
    while (!(met = done()) && board_->now() < end) step();
  } catch (const RunDeadline&) {
  }
  board_->set_deadline(kNever);
  return met;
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

void VirtualDevice::power_cycle() {
  board_->reset(ResetCause::PowerOn);
  started_ = false;
}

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
