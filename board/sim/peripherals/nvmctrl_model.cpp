#include "board/sim/peripherals/nvmctrl_model.h"

#include <chip/flash_area.h>
#include <chip/saml21e17b.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>

#include "board/sim/parts/seed_mix.h"
#include "board/sim/host/virtual_board.h"
#include "board/sim/peripherals/register_table.h"

namespace board::sim {

namespace {
using Layout = ::Nvmctrl;
constexpr std::uint32_t kCtrla = offsetof(Layout, CTRLA);
constexpr std::uint32_t kCtrlb = offsetof(Layout, CTRLB);
constexpr std::uint32_t kParamOffset = offsetof(Layout, PARAM);
constexpr std::uint32_t kIntenclr = offsetof(Layout, INTENCLR);
constexpr std::uint32_t kIntenset = offsetof(Layout, INTENSET);
constexpr std::uint32_t kIntflag = offsetof(Layout, INTFLAG);
constexpr std::uint32_t kStatus = offsetof(Layout, STATUS);
constexpr std::uint32_t kAddr = offsetof(Layout, ADDR);
constexpr std::uint32_t kLock = offsetof(Layout, LOCK);

constexpr RegisterRow kRows[] = {
    KORVALT_ROW(Layout, CTRLA, 0, 0xFF7F),
    KORVALT_ROW(Layout, CTRLB, 0x80, 0x0007039Eu),
    KORVALT_ROW(Layout, PARAM, 0, 0xFFF7FFFFu),
    KORVALT_ROW(Layout, INTENCLR, 0, 0x03),
    KORVALT_ROW(Layout, INTENSET, 0, 0x03),
    KORVALT_ROW(Layout, INTFLAG, 0, 0x03),
    KORVALT_ROW(Layout, STATUS, 0, 0x011F),
    KORVALT_ROW(Layout, ADDR, 0, NVMCTRL_ADDR_Msk),
    KORVALT_ROW(Layout, LOCK, 0xFFFF, 0xFFFF),
};
static_assert(rows_sound(kRows, sizeof(Layout)));

constexpr std::uint32_t kCtrlbReset = NVMCTRL_CTRLB_MANW;
// RWS 4:1, MANW 7, SLEEPPRM 9:8, READMODE 17:16, CACHEDIS 18.
constexpr std::uint32_t kCtrlbWritable = 0x1Eu | NVMCTRL_CTRLB_MANW | 0x300u | 0x30000u | 0x40000u;
constexpr std::uint8_t kInterrupts = NVMCTRL_INTFLAG_READY | NVMCTRL_INTFLAG_ERROR;
constexpr std::uint16_t kStatusErrors = NVMCTRL_STATUS_PROGE | NVMCTRL_STATUS_LOCKE | NVMCTRL_STATUS_NVME;
constexpr std::uint16_t kCmdInvalidateCache = 0x46;  // INVALL: no cache is modelled
constexpr std::uint32_t kLockRegionSize = FLASH_SIZE / 16;  // 16 lock regions of 8 KB

static_assert(NvmctrlModel::kParam == ((64u << NVMCTRL_PARAM_RWWEEP_Pos) | (3u << NVMCTRL_PARAM_PSZ_Pos) | 2048u));
static_assert(64u * FlashMemory::kPageSize == RWWEE_SIZE);
static_assert(FlashMemory::kRowSize == NVM_ROW_SIZE);

[[noreturn]] void crash(const char* what, std::uint32_t address) {
  // What the chip answers with a hard fault or a destroyed program.
  std::fprintf(stderr, "virtual board: NVMCTRL: %s (address 0x%08X)\n", what, address);
  std::abort();
}
}  // namespace

void NvmctrlModel::reset(ResetCause cause) {
  if (cause == ResetCause::PowerOn) {
    if (pending_) {
      note(pending_->op == Operation::RowErase ? FlashOperation::Kind::RowErase : FlashOperation::Kind::PageWrite,
           pending_->address, FlashOperation::Outcome::Cut);
      cut_operation();
    }
    held_busy_ = false;
  }
  stall_noted_ = false;
  // After a watchdog reset, an operation under way never reaches the flash.
  pending_.reset();
  ctrlb_ = kCtrlbReset;
  intenset_ = 0;
  error_flag_ = 0;
  status_ = 0;
  addr_ = 0;
  page_buffer_.fill(0xFF);
}

void NvmctrlModel::cut_operation() {
  if (pending_->flash == nullptr) return pending_.reset();
  // Each bit of the row or page is either still the old one or already
  // what the operation was making it.
  const bool erase = pending_->op == Operation::RowErase;
  const std::uint32_t size = erase ? FlashMemory::kRowSize : FlashMemory::kPageSize;
  const std::uint32_t first = pending_->address / size * size;
  std::uint64_t state = seed_mix(seed_ ^ seed_mix(++cuts_));
  for (std::uint32_t i = 0; i < size; ++i) {
    if (i % 8 == 0) state = seed_mix(state);
    const auto done = static_cast<std::uint8_t>(state >> (8 * (i % 8)));
    const auto old = static_cast<std::uint8_t>(pending_->flash->read(first + i, 1));
    const std::uint8_t target = erase ? 0xFF : static_cast<std::uint8_t>(old & pending_->buffer[i]);
    pending_->flash->leave_cut(first + i, static_cast<std::uint8_t>((old & ~done) | (target & done)));
  }
  pending_.reset();
  if (listener_) listener_();
}

std::uint32_t NvmctrlModel::intflag_held_busy() {
  // READY never comes: each poll costs its access, as on the chip, so that
  // the firmware's bound on the wait runs out in its own time.
  note_stall();
  return error_flag_;
}

void NvmctrlModel::note(FlashOperation::Kind kind, std::uint32_t address, FlashOperation::Outcome outcome) {
  if (recording_) operations_.push_back({board_.now(), kind, address, outcome});
}

void NvmctrlModel::note_stall() {
  if (stall_noted_) return;
  stall_noted_ = true;
  note(FlashOperation::Kind::WaitHeldBusy, 0, FlashOperation::Outcome::Started);
}

void NvmctrlModel::hold_busy() {
  held_busy_ = true;
  board_.reschedule();
}

void NvmctrlModel::on_event(Cycles) {
  if (!pending_ || held_busy_) return;
  // An operation that landed where no model holds the flash changes nothing.
  if (pending_->flash != nullptr && pending_->op == Operation::RowErase)
    pending_->flash->erase_row(pending_->address);
  else if (pending_->flash != nullptr)
    pending_->flash->program_page(pending_->address, pending_->buffer);
  pending_.reset();
  board_.reschedule();
  if (listener_) listener_();
}

std::uint32_t NvmctrlModel::read(std::uint32_t offset, unsigned size) {
  if (!clocked()) [[unlikely]] {
    polling_ = false;
    return 0;
  }
  if (offset != kIntflag) polling_ = false;
  switch (offset) {
    case kCtrla: return 0;
    case kCtrlb: return ctrlb_;
    case kParamOffset: return kParam;
    case kIntenclr:
    case kIntenset: return intenset_;
    case kIntflag:
      if (held_busy_) [[unlikely]]
        return intflag_held_busy();
      if (board_.withheld(WithheldFlag::NvmReady)) [[unlikely]]
        return error_flag_;
      // A second read in a row is a poll for READY, which can only come at
      // the operation's end: the clock moves there at once.
      if (pending_ && polling_) board_.idle_until(pending_->done);
      polling_ = true;
      return (pending_ ? 0u : NVMCTRL_INTFLAG_READY) | error_flag_;
    case kStatus: return status_;
    case kAddr: return addr_;
    case kLock: return unlocked_regions_;
    default: return board_.unmodelled_read("NVMCTRL", kRows, offset, size);
  }
}

void NvmctrlModel::write(std::uint32_t offset, unsigned size, std::uint32_t value) {
  polling_ = false;
  if (!clocked()) [[unlikely]]
    return;
  switch (offset) {
    case kCtrla: command(static_cast<std::uint16_t>(value)); return;
    case kCtrlb:
      ctrlb_ = value & kCtrlbWritable;
      if (ctrlb_listener_) ctrlb_listener_();
      return;
    case kIntenclr: intenset_ &= static_cast<std::uint8_t>(~value); return;
    case kIntenset: intenset_ |= static_cast<std::uint8_t>(value & kInterrupts); return;
    case kIntflag: error_flag_ &= static_cast<std::uint8_t>(~value); return;  // READY is read-only
    case kStatus: status_ &= static_cast<std::uint16_t>(~(value & kStatusErrors & ~stuck_status_)); return;
    case kAddr: addr_ = value & NVMCTRL_ADDR_Msk; return;
    default: return board_.unmodelled_write("NVMCTRL", kRows, offset, size, value);
  }
}

void NvmctrlModel::refuse(std::uint16_t status_error) {
  status_ |= status_error;
  error_flag_ |= NVMCTRL_INTFLAG_ERROR;
  ++counts_.refused;
}

void NvmctrlModel::command(std::uint16_t value) {
  // The key must come in the same write as the command.
  if ((value & NVMCTRL_CTRLA_CMDEX_Msk) != NVMCTRL_CTRLA_CMDEX_KEY) return refuse(NVMCTRL_STATUS_PROGE);
  // READY must be 1 when a command is issued; what the chip does otherwise
  // is not documented, so the model refuses it and shows the fault.
  if (busy()) {
    const auto cmd = value & NVMCTRL_CTRLA_CMD_Msk;
    if (cmd == NVMCTRL_CTRLA_CMD_ER || cmd == NVMCTRL_CTRLA_CMD_RWWEEER)
      note(FlashOperation::Kind::RowErase, byte_address(), FlashOperation::Outcome::Busy);
    if (cmd == NVMCTRL_CTRLA_CMD_WP || cmd == NVMCTRL_CTRLA_CMD_RWWEEWP)
      note(FlashOperation::Kind::PageWrite, byte_address(), FlashOperation::Outcome::Busy);
    return refuse(NVMCTRL_STATUS_PROGE);
  }
  switch (value & NVMCTRL_CTRLA_CMD_Msk) {
    case NVMCTRL_CTRLA_CMD_ER: return start(Operation::RowErase, main_);
    case NVMCTRL_CTRLA_CMD_WP: return start(Operation::PageWrite, main_);
    case NVMCTRL_CTRLA_CMD_RWWEEER: return start(Operation::RowErase, rwwee_);
    case NVMCTRL_CTRLA_CMD_RWWEEWP: return start(Operation::PageWrite, rwwee_);
    case NVMCTRL_CTRLA_CMD_PBC:
      page_buffer_.fill(0xFF);
      status_ &= static_cast<std::uint16_t>(~NVMCTRL_STATUS_LOAD);
      ++counts_.buffer_clears;
      return;
    case kCmdInvalidateCache: return;
    default: return refuse(NVMCTRL_STATUS_PROGE);  // the other commands are not modelled
  }
}

bool NvmctrlModel::locked(const FlashMemory& array, std::uint32_t address) const {
  if (&array == &rwwee_) return rwwee_locked_;
  return (unlocked_regions_ & (1u << (address / kLockRegionSize))) == 0;
}

void NvmctrlModel::start(Operation op, FlashMemory& array) {
  // ADDR is the offset from the start of the command's section in 16-bit
  // units: the main array starts at 0, the RWWEE section at 0x00400000. An
  // offset beyond the RWWEE section's 4 KB is refused; that the chip
  // reports it as PROGE is not confirmed [U].
  std::uint32_t address = byte_address();
  if (&array == &rwwee_) {
    if (address >= RWWEE_SIZE) return refuse(NVMCTRL_STATUS_PROGE);
    address += RWWEE_BASE;
  }
  FlashMemory* lands = &array;
  if (&array == &rwwee_ && misaddressed_) {
    lands = nullptr;  // somewhere in the section that holds no data
  } else if (!array.contains(address)) {
    crash(&array == &main_ ? "main-array erase or write where the program may lie would destroy it"
                           : "RWWEE erase or write outside the data area",
          address);
  }
  const auto kind = op == Operation::RowErase ? FlashOperation::Kind::RowErase : FlashOperation::Kind::PageWrite;
  if (locked(array, address)) {
    note(kind, address, FlashOperation::Outcome::Locked);
    return refuse(NVMCTRL_STATUS_LOCKE);
  }
  if (cut_countdown_ != 0 && --cut_countdown_ == 0) {
    note(kind, address, FlashOperation::Outcome::PowerCut);
    return board_.reset_now(ResetCause::PowerOn);
  }
  note(kind, address, FlashOperation::Outcome::Started);
  // The same times in both arrays: the data sheet gives neither [U].
  const Timing duration = op == Operation::RowErase ? Timing::FlashRowErase : Timing::FlashPageWrite;
  Pending p{op, lands, address, page_buffer_, board_.now() + cycles(duration)};
  if (op == Operation::RowErase) {
    ++counts_.row_erases;
  } else {
    ++counts_.page_writes;
    // The buffer is cleared once its content is taken for programming.
    page_buffer_.fill(0xFF);
    status_ &= static_cast<std::uint16_t>(~NVMCTRL_STATUS_LOAD);
  }
  pending_ = p;
  board_.reschedule();
  if (&array == &main_) stall_cpu();
}

void NvmctrlModel::stall_cpu() {
  // The CPU fetches every instruction from the main array: until its erase
  // or write ends nothing runs, neither the code that issued it nor any
  // interrupt handler. On the host the clock moves to the end at once, the
  // peripherals going on and their requests waiting. An instruction-level
  // core holds its own fetches.
  if (board_.interrupts().in_core()) return;
  board_.interrupts().stall_fetches(true);
  wait_until_ready();
  board_.interrupts().stall_fetches(false);
}

void NvmctrlModel::wait_until_ready() {
  // Bus accesses to the flash stall while it is being programmed; held
  // busy, until a reset ends the access.
  if (held_busy_) note_stall();
  while (busy()) {
    const Cycles until = held_busy_ ? board_.next_event() : pending_->done;
    board_.spend(until > board_.now() ? until - board_.now() : 0);
  }
}

std::uint32_t NvmctrlModel::flash_read(std::uint32_t offset, unsigned size) {
  wait_until_ready();
  return rwwee_.read(rwwee_.base() + offset, size);
}

void NvmctrlModel::buffer_write(std::uint32_t offset, unsigned size, std::uint32_t value) {
  const std::uint32_t address = rwwee_.base() + offset;
  if ((size != 2 && size != 4) || address % size != 0) crash("page buffer write that is not 16 or 32 bits", address);
  wait_until_ready();
  const std::uint32_t in_page = address % FlashMemory::kPageSize;
  for (unsigned i = 0; i < size; ++i) page_buffer_[in_page + i] = static_cast<std::uint8_t>(value >> (8 * i));
  // The page's offset in the RWWEE section, in 16-bit units: what the
  // section's commands take.
  addr_ = ((address - RWWEE_BASE) / 2) & NVMCTRL_ADDR_Msk;
  status_ |= NVMCTRL_STATUS_LOAD;
  // Automatic write: without MANW the page is programmed once its last word
  // is written, here in the RWWEE section that holds it (that the automatic
  // write reaches the RWWEE section is not confirmed [U]).
  if ((ctrlb_ & NVMCTRL_CTRLB_MANW) == 0 && in_page + size == FlashMemory::kPageSize)
    start(Operation::PageWrite, rwwee_);
}

}  // namespace board::sim
