#include "board/sim/peripherals/wdt_model.h"

#include <algorithm>

#include "board/sim/host/virtual_board.h"

namespace board::sim {

namespace {
constexpr std::uint32_t kCtrla = 0x00;
constexpr std::uint32_t kConfig = 0x01;
constexpr std::uint32_t kEwctrl = 0x02;
constexpr std::uint32_t kIntenclr = 0x04;
constexpr std::uint32_t kIntenset = 0x05;
constexpr std::uint32_t kIntflag = 0x06;
constexpr std::uint32_t kSyncbusy = 0x08;
constexpr std::uint32_t kClear = 0x0C;
constexpr std::uint8_t kEw = 1u << 0;
constexpr std::uint32_t kSyncEnable = 1u << 1;
constexpr std::uint32_t kSyncWen = 1u << 2;
constexpr std::uint32_t kSyncAlwaysOn = 1u << 3;
constexpr std::uint32_t kSyncClear = 1u << 4;
constexpr std::uint8_t kClearKey = 0xA5;
}  // namespace

void Watchdog::reset() {
  ctrla_ = 0;
  config_ = 0xBB;
  ewctrl_ = 0x0B;
  intenset_ = 0;
  intflag_ = 0;
  sync_until_ = 0;
  sync_bits_ = 0;
  sync_busy_read_ = ~std::uint64_t{0};
  period_start_ = 0;
  warned_ = false;
  clears_ = 0;
}

Cycles Watchdog::early_warning_at() const {
  // An offset not shorter than the period never fires: the reset comes first.
  if (!enabled() || warned_ || ewoffset() >= per()) return kNever;
  return period_start_ + clocks_to_cycles(period_clocks(ewoffset()));
}

Cycles Watchdog::next_event() const { return std::min(timeout_at(), early_warning_at()); }

void Watchdog::restart_period(Cycles now) {
  period_start_ = now;
  warned_ = false;
  board_.reschedule();
}

void Watchdog::on_event(Cycles now) {
  if (now >= timeout_at()) return board_.reset_now(ResetCause::Watchdog);
  warned_ = true;
  intflag_ |= kEw;
  update_request();
}

std::uint32_t Watchdog::read(std::uint32_t offset, unsigned) {
  switch (offset) {
    case kCtrla: return ctrla_;
    case kConfig: return config_;
    case kEwctrl: return ewctrl_;
    case kIntenclr:
    case kIntenset: return intenset_;
    case kIntflag: return intflag_;
    case kSyncbusy:
      if (board_.withheld(WithheldFlag::WdtSync)) [[unlikely]]
        return (board_.now() < sync_until_ ? sync_bits_ : 0) | kSyncEnable | kSyncWen;
      // A write to CTRLA is waited for; a clear under way is only looked at
      // (a feed skips while one synchronises), so that a run of feeds with
      // nothing between them is no wait: its reads go turn by turn.
      if ((sync_bits_ & kSyncClear) == 0) board_.wait_if_polled(sync_until_, sync_busy_read_);
      return board_.now() < sync_until_ ? sync_bits_ : 0;
    default: return 0;
  }
}

void Watchdog::write(std::uint32_t offset, unsigned, std::uint32_t value) {
  const Cycles now = board_.now();
  auto start_sync = [&](std::uint32_t bits) {
    sync_bits_ = (now < sync_until_ ? sync_bits_ : 0) | bits;
    sync_until_ = now + cycles(Timing::WdtSync);
  };
  const bool locked = (ctrla_ & kAlwaysOn) != 0;
  switch (offset) {
    case kCtrla: {
      if (locked) return;
      const auto v = static_cast<std::uint8_t>(value & (kEnable | kWen | kAlwaysOn));
      const bool was_enabled = enabled();
      std::uint32_t bits = 0;
      if (((ctrla_ ^ v) & kEnable) != 0) bits |= kSyncEnable;
      if (((ctrla_ ^ v) & kWen) != 0) bits |= kSyncWen;
      if ((v & kAlwaysOn) != 0) bits |= kSyncAlwaysOn;
      // ALWAYSON runs the watchdog until the next power-on reset.
      ctrla_ = (v & kAlwaysOn) != 0 ? static_cast<std::uint8_t>(v | kEnable) : v;
      if (bits != 0) start_sync(bits);
      if (!was_enabled && enabled()) restart_period(now);
      board_.reschedule();
      return;
    }
    case kConfig:
      if (!locked && !enabled()) config_ = static_cast<std::uint8_t>(value);
      return;
    case kEwctrl:
      if (!locked && !enabled()) ewctrl_ = static_cast<std::uint8_t>(value & 0xF);
      return;
    case kIntenclr: intenset_ &= static_cast<std::uint8_t>(~value); break;
    case kIntenset: intenset_ |= static_cast<std::uint8_t>(value & kEw); break;
    case kIntflag: intflag_ &= static_cast<std::uint8_t>(~value); break;
    case kClear:
      if (!enabled()) return;
      // Any other value than the key resets the system at once.
      if (static_cast<std::uint8_t>(value) != kClearKey) return board_.reset_now(ResetCause::Watchdog);
      ++clears_;
      last_clear_at_ = now;
      start_sync(kSyncClear);
      restart_period(now);
      return;
    default: return;
  }
  update_request();
}

void Watchdog::update_request() { board_.interrupts().set_line(kIrq, (intenset_ & intflag_ & kEw) != 0); }

}  // namespace board::sim
