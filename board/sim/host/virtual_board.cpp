#include "board/sim/host/virtual_board.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "board/sim/host/firmware_ram.h"

namespace board::sim {

VirtualBoard::VirtualBoard() : interrupts_(*this) { bus_.last_block = &no_window_; }

VirtualBoard::~VirtualBoard() {
  if (detail::running_bus == &bus_) detail::running_bus = nullptr;
}

void VirtualBoard::map(std::uint32_t base, std::uint32_t size, RegisterDevice* device) {
  auto cells = std::make_unique<std::uint64_t[]>((size + 7) / 8);
  map(base, size, device, cells.get());
  windows_.back().owned = std::move(cells);
}

void VirtualBoard::map(std::uint32_t base, std::uint32_t size, RegisterDevice* device, void* cells) {
  windows_.push_back(Window{{base, size, device, cells}, nullptr});
  ++maps_;
  bus_.last_block = &no_window_;  // the vector may have moved
  found_blocks_.fill(nullptr);
}

RegisterDevice* VirtualBoard::device_at(std::uint32_t address, std::uint32_t& offset) const {
  for (const auto& w : windows_)
    if (address - w.base < w.size) {
      offset = address - w.base;
      return w.device;
    }
  return nullptr;
}

void VirtualBoard::add_timed(TimedDevice* device) {
  timed_.push_back(device);
  timed_next_.push_back(kNever);
  reschedule();
}

void VirtualBoard::reschedule() {
  ++reschedules_;
  Cycles next = stop_at_;
  for (std::size_t i = 0; i < timed_.size(); ++i) {
    timed_next_[i] = timed_[i]->next_event();
    next = std::min(next, timed_next_[i]);
  }
  bus_.next_event = next;
}

void VirtualBoard::spend_through_events(Cycles target) {
  while (bus_.next_event <= target) run_events();
  if (bus_.now < target) bus_.now = target;
}

void VirtualBoard::run_events() {
  // Jump to the earliest event inside the span, fire everything due then,
  // and take the interrupts it raised before time goes on.
  if (bus_.next_event > bus_.now) bus_.now = bus_.next_event;
  if (bus_.now >= stop_at_) [[unlikely]]
    at_stop();
  // Only a device whose event is due fires, and only those are asked
  // again; a device whose event moved for another reason has said so
  // through reschedule(), which asks every one. The asked time is checked
  // once more, as an earlier device's event may have moved it.
  // The next event is gathered on the way, unless an event rescheduled
  // (then the earlier devices' times may have moved, and all are looked at).
  const std::uint64_t reschedules = reschedules_;
  const std::size_t n = timed_.size();
  Cycles next = stop_at_;
  for (std::size_t i = 0; i < n; ++i) {
    if (timed_next_[i] <= bus_.now) {
      TimedDevice* d = timed_[i];
      if (d->next_event() <= bus_.now) d->on_event(bus_.now);
      timed_next_[i] = d->next_event();
    }
    next = std::min(next, timed_next_[i]);
  }
  if (reschedules_ != reschedules) {
    next = stop_at_;
    for (const Cycles t : timed_next_) next = std::min(next, t);
  }
  bus_.next_event = next;
  take_interrupts();
}

void VirtualBoard::at_stop() {
  stop_at_ = kNever;
  reschedule();
  if (!firmware_ || !firmware_->inside()) return;
  // A model that failed has returned to the board, and no frame above this
  // one owns anything: the context is left for good.
  if (failed_) leave_firmware(HandBack::Failure);
  // The host's stop: the firmware waits here, wherever it is, and goes on
  // with this time's events when it is resumed.
  hand_back(HandBack::Stop);
}

void* VirtualBoard::find_block(std::uint32_t base) {
  const Window*& found = found_blocks_[found_slot(base)];
  if (found != nullptr && found->base == base) {
    if (found->device != nullptr) bus_.last_block = found;
    return found->host;
  }
  for (auto& w : windows_)
    if (w.base == base) {
      found = &w;
      if (w.device != nullptr) bus_.last_block = &w;
      return w.host;
    }
  std::fprintf(stderr, "virtual board: no peripheral at 0x%08X\n", base);
  std::abort();
}

const VirtualBoard::Window* VirtualBoard::window_of(const void* cell, std::uint32_t& offset) {
  const auto p = reinterpret_cast<std::uintptr_t>(cell);
  // Mostly the block of the last access, reached here because an event
  // falls inside the access.
  const auto last = reinterpret_cast<std::uintptr_t>(bus_.last_block->host);
  if (p - last < bus_.last_block->size) {
    offset = static_cast<std::uint32_t>(p - last);
    return static_cast<const Window*>(bus_.last_block);
  }
  for (const auto& w : windows_) {
    const auto start = reinterpret_cast<std::uintptr_t>(w.host);
    if (p >= start && p < start + w.size) {
      offset = static_cast<std::uint32_t>(p - start);
      if (w.device != nullptr) bus_.last_block = &w;
      return &w;
    }
  }
  std::fprintf(stderr, "virtual board: register access outside every peripheral\n");
  std::abort();
}

std::uint32_t VirtualBoard::read_register_slow(const void* cell, unsigned size) {
  std::uint32_t offset = 0;
  const Window* w = window_of(cell, offset);
  spend(cycles(Timing::RegisterAccess));
  ++bus_.register_accesses;
  return w->device != nullptr ? w->device->read(offset, size) : 0;
}

void VirtualBoard::idle_until_woken(Cycles t) {
  while (bus_.now < t) {
    spend(std::min(t, bus_.next_event) - bus_.now);
    if (idle_wakes_()) return;
  }
}

void VirtualBoard::wait_if_polled(Cycles until, std::uint64_t& last_busy_read) {
  if (bus_.now >= until) return;
  // Counted before the model is asked: the read under way is included.
  if (last_busy_read + 1 == bus_.register_accesses) {
    idle_until(until);
    return;
  }
  last_busy_read = bus_.register_accesses;
}

void VirtualBoard::write_register_slow(void* cell, unsigned size, std::uint32_t value) {
  std::uint32_t offset = 0;
  const Window* w = window_of(cell, offset);
  spend(cycles(Timing::RegisterAccess));
  ++bus_.register_accesses;
  // A model whose own events move with the write reschedules them itself.
  if (w->device != nullptr) w->device->write(offset, size, value);
  take_interrupts();
}

void VirtualBoard::reset(ResetCause cause) {
  resets_.push_back({bus_.now, cause});
  if (cause == ResetCause::PowerOn) withheld_.clear();
  interrupts_.reset();
  pins_.reset(bus_.now);
  for (auto& hook : reset_hooks_) hook(cause);
  reschedule();
  firmware_ram::restore_reset_image();
  // The chip starts again from its reset vector: whatever the firmware was
  // doing is gone.
  if (firmware_) firmware_->discard();
}

void VirtualBoard::reset_now(ResetCause cause) {
  if (firmware_ && firmware_->inside()) {
    reset_requested_ = cause;
    leave_firmware(HandBack::Reset);
  }
  reset(cause);
}

void VirtualBoard::set_firmware(FirmwareContext::Entry entry, void* argument) {
  firmware_ = std::make_unique<FirmwareContext>(entry, argument);
}

void VirtualBoard::fail(const std::string& message) {
  if (!failed_) failure_ = message;
  failed_ = true;
  // A stop now: the board's next step leaves the firmware's context.
  stop_at_ = bus_.now;
  reschedule();
}

void VirtualBoard::hand_back(HandBack why) {
  handed_back_ = why;
  firmware_->suspend();
}

void VirtualBoard::leave_firmware(HandBack why) {
  handed_back_ = why;
  firmware_->leave();
}

VirtualBoard::Stop VirtualBoard::run_firmware(Cycles until, bool to_boundary) {
  if (!firmware_) {
    std::fprintf(stderr, "virtual board: no firmware to run\n");
    std::abort();
  }
  for (;;) {
    if (failed_) {
      // A context left on an error is never resumed.
      if (firmware_->started()) firmware_->discard();
      throw std::runtime_error(failure_);
    }
    if (bus_.now >= until) return Stop::Time;
    stop_at_ = until;
    stop_at_pass_end_ = to_boundary;
    reschedule();
    handed_back_ = HandBack::None;
    firmware_->resume();
    stop_at_ = kNever;
    stop_at_pass_end_ = false;
    reschedule();
    switch (handed_back_) {
      case HandBack::Stop: return Stop::Time;
      case HandBack::PassEnd: return Stop::PassEnd;
      case HandBack::Reset:
        reset(reset_requested_);  // discards the context that was left
        if (to_boundary) return Stop::Reset;
        break;
      case HandBack::Failure:
        firmware_->discard();
        break;
      case HandBack::None:
        std::fprintf(stderr, "virtual board: the firmware handed back for no reason\n");
        std::abort();
    }
  }
}

}  // namespace board::sim
