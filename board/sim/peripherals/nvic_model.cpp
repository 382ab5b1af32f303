/*
 * Keeps the enable, pending and priority state of the interrupt lines and runs their handlers as
 * nested host calls. Request lines and register writes only change this state; no handler runs
 * until deliver() finds a request that may preempt the running level. It raises the level for the
 * handler's duration and puts the interrupted one back afterwards, so handlers nest by priority.
 */
#include "board/sim/peripherals/nvic_model.h"

#include <chip/saml21e17b.h>

#include <cstddef>

#include "board/sim/host/virtual_board.h"
#include "board/sim/peripherals/preemption.h"

namespace board::sim {

namespace {
using Layout = ::Nvic;
// Only the top two bits of a priority field are implemented.
constexpr std::uint8_t kPriorityBits = 0xC0;
constexpr std::uint32_t kIpr = offsetof(Layout, IPR);
constexpr std::uint32_t kIprEnd = kIpr + sizeof(Layout::IPR);

constexpr RegisterRow kRows[] = {
    KORVALT_ROW(Layout, ISER, 0, 0xFFFFFFFFu),
    KORVALT_ROW(Layout, ICER, 0, 0xFFFFFFFFu),
    KORVALT_ROW(Layout, ISPR, 0, 0xFFFFFFFFu),
    KORVALT_ROW(Layout, ICPR, 0, 0xFFFFFFFFu),
    KORVALT_ROW(Layout, IPR, 0, 0xC0C0C0C0u),
};
static_assert(rows_sound(kRows, sizeof(Layout)));
static_assert(kIprEnd - kIpr == InterruptController::kLines, "a priority byte a line");
}  // namespace

std::span<const RegisterRow> InterruptController::rows() { return kRows; }

// Handlers, the in-core setting and the PRIMASK hold counts survive. Request levels are dropped,
// so a peripheral still requesting must raise its line again.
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
    if ((pending_ & enabled_) == 0 && !systick_pending_) return;  // the common end: nothing left
    const unsigned n = preempting(systick_pending_ ? 1u << kSysTick : 0, pending_ & enabled_,
                                  execution_priority(static_cast<int>(active_level_), primask_), priority);
    // Zero means that nothing may preempt the running context; the requests stay pending for a
    // later call.
    if (n == 0) return;

    Handler handler;
    std::uint32_t bit = 0;
    if (n == kSysTick) {
      systick_pending_ = false;
      handler = systick_handler_;
    } else {
      bit = 1u << (n - kFirstInterrupt);
      // Cleared before the handler runs, so that a request arriving meanwhile pends the line
      // afresh and the loop can take it after the return.
      pending_ &= ~bit;
      handler = handlers_[n - kFirstInterrupt];
    }
    // Held in a local, so that each nested deliver() puts back the level it interrupted.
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

std::uint32_t InterruptController::read(std::uint32_t offset, unsigned size) {
  if (offset == offsetof(Layout, ISER) || offset == offsetof(Layout, ICER)) return enabled_;
  if (offset == offsetof(Layout, ISPR) || offset == offsetof(Layout, ICPR)) return pending_;
  if (offset >= kIpr && offset < kIprEnd && offset % 4 == 0 && size == 4) {
    const unsigned first = (offset - kIpr);
    return static_cast<std::uint32_t>(priority_[first]) | (priority_[first + 1] << 8) |
           (priority_[first + 2] << 16) | (static_cast<std::uint32_t>(priority_[first + 3]) << 24);
  }
  // A byte or halfword of IPR among them: ARMv6-M allows word accesses only [U].
  return board_.unmodelled_read("NVIC", kRows, offset, size);
}

void InterruptController::write(std::uint32_t offset, unsigned size, std::uint32_t value) {
  if (offset == offsetof(Layout, ISER)) {
    enabled_ |= value;
  } else if (offset == offsetof(Layout, ICER)) {
    enabled_ &= ~value;
  } else if (offset == offsetof(Layout, ISPR)) {
    pending_ |= value;
  } else if (offset == offsetof(Layout, ICPR)) {
    pending_ = (pending_ & ~value) | (level_ & value);  // a held request pends again
  } else if (offset >= kIpr && offset < kIprEnd && offset % 4 == 0 && size == 4) {
    const unsigned first = (offset - kIpr);
    // Unimplemented bits drop out: a byte written as 0x7F is stored as 0x40, which level() gives
    // as 1.
    for (unsigned i = 0; i < 4; ++i)
      priority_[first + i] = static_cast<std::uint8_t>((value >> (8 * i)) & kPriorityBits);
  } else {
    board_.unmodelled_write("NVIC", kRows, offset, size, value);
  }
}

}  // namespace board::sim
