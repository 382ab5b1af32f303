#include "board/sim/peripherals/nvic_model.h"

#include "board/sim/host/virtual_board.h"
#include "board/sim/peripherals/preemption.h"

namespace board::sim {

namespace {
// Offsets from NVIC_BASE (0xE000E100).
constexpr std::uint32_t kIser = 0x000;
constexpr std::uint32_t kIcer = 0x080;
constexpr std::uint32_t kIspr = 0x100;
constexpr std::uint32_t kIcpr = 0x180;
constexpr std::uint32_t kIpr = 0x300;
constexpr std::uint32_t kIprEnd = kIpr + 4 * (InterruptController::kLines / 4);
// Only the top two bits of a priority field are implemented.
constexpr std::uint8_t kPriorityBits = 0xC0;
}  // namespace

void InterruptController::reset() {
  priority_.fill(0);
  enabled_ = 0;
  pending_ = 0;
  level_ = 0;
  systick_level_ = 0;
  systick_pending_ = false;
  primask_ = false;
  fetch_stalled_ = false;
  active_level_ = kThreadLevel;
}

void InterruptController::deliver() {
  using namespace exceptions;
  const auto priority = [this](unsigned n) { return static_cast<int>(n == kSysTick ? systick_level_ : level(n - kFirstInterrupt)); };
  for (;;) {
    const unsigned n = preempting(systick_pending_ ? 1u << kSysTick : 0, pending_ & enabled_,
                                  execution_priority(static_cast<int>(active_level_), primask_), priority);
    if (n == 0) return;

    Handler handler;
    std::uint32_t bit = 0;
    if (n == kSysTick) {
      systick_pending_ = false;
      handler = systick_handler_;
    } else {
      bit = 1u << (n - kFirstInterrupt);
      pending_ &= ~bit;
      handler = handlers_[n - kFirstInterrupt];
    }
    const unsigned interrupted = active_level_;
    active_level_ = static_cast<unsigned>(priority(n));
    board_.spend(cycles(Timing::InterruptEntry));
    const VirtualBoard::HeldBlock held = board_.hold_block();
    if (handler != nullptr) handler();
    board_.restore_block(held);
    // A request still held at the exception return pends the line again.
    pending_ |= level_ & bit;
    board_.spend(cycles(Timing::InterruptExit));
    active_level_ = interrupted;
  }
}

std::uint32_t InterruptController::read(std::uint32_t offset, unsigned) {
  if (offset == kIser || offset == kIcer) return enabled_;
  if (offset == kIspr || offset == kIcpr) return pending_;
  if (offset >= kIpr && offset < kIprEnd) {
    const unsigned first = (offset - kIpr);
    return static_cast<std::uint32_t>(priority_[first]) | (priority_[first + 1] << 8) |
           (priority_[first + 2] << 16) | (static_cast<std::uint32_t>(priority_[first + 3]) << 24);
  }
  return 0;
}

void InterruptController::write(std::uint32_t offset, unsigned, std::uint32_t value) {
  if (offset == kIser) {
    enabled_ |= value;
  } else if (offset == kIcer) {
    enabled_ &= ~value;
  } else if (offset == kIspr) {
    pending_ |= value;
  } else if (offset == kIcpr) {
    pending_ = (pending_ & ~value) | (level_ & value);  // a held request pends again
  } else if (offset >= kIpr && offset < kIprEnd) {
    const unsigned first = (offset - kIpr);
    for (unsigned i = 0; i < 4; ++i)
      priority_[first + i] = static_cast<std::uint8_t>((value >> (8 * i)) & kPriorityBits);
  }
}

}  // namespace board::sim
