// NVMCTRL, the SAML21's flash controller, as far as the firmware programs
// it: PARAM with the flash geometry, CTRLA commands with the 0xA5 key (row
// erase and write page in the main array and in the read-while-write EEPROM
// section, page buffer clear; a wrong key runs nothing and sets
// STATUS.PROGE), CTRLB.MANW, ADDR in 16-bit units from the start of the
// command's section (an offset beyond the RWWEE section refused with
// PROGE), INTFLAG.READY low for the
// data-sheet time of an erase or a page write, and the one-page buffer that
// takes the 16- and 32-bit writes to flash addresses.
//
// Without its bus clock (MCLK APBBMASK.NVMCTRL) its registers do nothing:
// writes are ignored (no command runs, CTRLB keeps its wait states) and
// reads give 0 [U: the facts do not say what such a read gives; 0, the
// stricter answer, reads READY low]. The flash's own window, on the AHB,
// and an operation already under way go on.
//
// Two arrays: the RWWEE section, which holds the firmware's data area, and
// of the main array the rows at its top that no image of this firmware
// reaches (where older firmware kept its settings), the only main-array rows
// an erase or a write may touch without destroying the program. While the
// main array is erased or programmed, every read of it waits, instruction
// fetches included, so the CPU and its interrupts stand still; an
// operation in the RWWEE section holds only reads of that section.
//
// An erase or a page write reaches the flash when its time is over. A
// watchdog reset before then loses it. A power cut before then leaves that
// row or page undefined, as flash does: each of its bits is the old one or
// the one the operation was making (erased, or programmed), chosen by a
// seeded generator, so that whatever reads it later meets the worst. The
// test bench can cut the power at the n-th erase or page write from now
// (as it is issued: it never starts), and hold the controller busy for
// good (a fault that only a power cut ends).
#pragma once

#include <chip/saml21e17b.h>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "board/sim/peripherals/flash_memory.h"
#include "board/sim/peripherals/mclk_model.h"
#include "board/sim/peripherals/peripheral.h"

namespace board::sim {

class VirtualBoard;

// Commands issued since the model was built (resets do not clear them).
struct NvmCommandCounts {
  std::uint64_t row_erases = 0;
  std::uint64_t page_writes = 0;
  std::uint64_t buffer_clears = 0;
  std::uint64_t refused = 0;  // wrong key, busy, or not modelled: PROGE; locked region: LOCKE
  std::uint64_t operations() const { return row_erases + page_writes; }
  bool operator==(const NvmCommandCounts&) const = default;
};

// An erase or page write the firmware issued, and what became of it; or
// the firmware's first wait on a controller held busy (for READY, or a
// flash access), where it stalls.
struct FlashOperation {
  enum class Kind { RowErase, PageWrite, WaitHeldBusy };
  enum class Outcome {
    Started,      // under way; it reaches the flash at its end unless a reset comes first
    Locked,       // refused: the region is locked (STATUS.LOCKE)
    Busy,         // refused: issued while READY was 0 (STATUS.PROGE)
    PowerCut,     // the power cut armed for this operation: it never starts
    Cut,          // a power-on came while it was under way: left undefined
  };
  Cycles time;
  Kind kind;
  std::uint32_t address;  // bus address; 0 for WaitHeldBusy
  Outcome outcome = Outcome::Started;
};

class NvmctrlModel final : public RegisterDevice, public TimedDevice {
 public:
  // PARAM of the SAML21E17B: 2048 pages of 64 bytes (PSZ 3), 64 pages of
  // read-while-write EEPROM section.
  static constexpr std::uint32_t kParam = (64u << 20) | (3u << 16) | FlashMemory::kPages;

  // `rwwee`: the data area in the RWWEE section; `main_rows`: the main
  // array's rows that erases and writes may reach.
  NvmctrlModel(VirtualBoard& board, const MclkModel& mclk, FlashMemory& rwwee, FlashMemory& main_rows)
      : board_(board), mclk_(mclk), rwwee_(rwwee), main_(main_rows), port_(*this) {}

  // A power-on cuts an operation under way where it stands.
  void reset(ResetCause cause);

  // The registers.
  // The read wait states (CTRLB.RWS), and who is told when CTRLB changes.
  unsigned wait_states() const { return (ctrlb_ & NVMCTRL_CTRLB_RWS_Msk) >> NVMCTRL_CTRLB_RWS_Pos; }
  void on_ctrlb_change(std::function<void()> listener) { ctrlb_listener_ = std::move(listener); }
  std::uint32_t read(std::uint32_t offset, unsigned size) override;
  void write(std::uint32_t offset, unsigned size, std::uint32_t value) override;
  Cycles next_event() const override { return pending_ && !held_busy_ ? pending_->done : kNever; }
  void on_event(Cycles now) override;

  // The data area's window on the bus (offsets from its base): reads give
  // the flash, writes fill the page buffer.
  RegisterDevice& flash_port() { return port_; }

  bool busy() const { return pending_.has_value() || held_busy_; }
  // Reads of the main array wait: an erase or a write of it is under way,
  // or the controller is held busy.
  bool main_array_busy() const { return held_busy_ || (pending_ && pending_->flash == &main_); }
  const NvmCommandCounts& counts() const { return counts_; }
  // Cuts the power as the n-th erase or page write from now (1: the next)
  // is issued; that operation never reaches the flash.
  void cut_power_at_operation(unsigned n) { cut_countdown_ = n; }
  bool cut_armed() const { return cut_countdown_ != 0; }
  // From now on READY stays 0, commands are refused and flash accesses
  // stall, until a power cut; an operation under way never ends.
  void hold_busy();
  // Seed of the bits a power cut leaves in a row or page it interrupts.
  void set_seed(std::uint64_t seed) { seed_ = seed; }
  // Called after each erase or page write has reached the flash, and after
  // a power cut has left one undefined.
  void on_flash_change(std::function<void()> listener) { listener_ = std::move(listener); }
  // Keeps a record of every operation from now on (off: a long run that
  // nobody reads keeps nothing); take_operations() hands it over.
  void record_operations() { recording_ = true; }
  std::vector<FlashOperation> take_operations() { return std::exchange(operations_, {}); }
  // Locks every region of the flash, as the lock bits of the NVM user row
  // would from the next reset on; kept across resets. An erase or a page
  // write in a locked region runs nothing and sets STATUS.LOCKE and
  // INTFLAG.ERROR. Whether the lock bits cover the RWWEE section is not
  // confirmed [U]: the model locks it with the main array.
  void lock_all_regions() {
    unlocked_regions_ = 0;
    rwwee_locked_ = true;
  }
  // From now on the RWWEE section's erases and page writes land elsewhere
  // in the section, away from the data area (as with a wrong ADDR the chip
  // takes): each runs its time and reports no error, and the data area
  // keeps its bytes. Kept across resets, as a firmware fault would be.
  void misaddress_rwwee() { misaddressed_ = true; }
  // Sets STATUS error bits that a write of one no longer clears (as on a
  // chip whose bits clear some other way); only a reset clears them, and
  // they stay stuck whenever an error sets them again.
  void stick_status_errors(std::uint16_t bits) {
    stuck_status_ |= bits;
    status_ |= bits;
  }

 private:
  class FlashPort final : public RegisterDevice {
   public:
    explicit FlashPort(NvmctrlModel& nvm) : nvm_(nvm) {}
    std::uint32_t read(std::uint32_t offset, unsigned size) override { return nvm_.flash_read(offset, size); }
    void write(std::uint32_t offset, unsigned size, std::uint32_t value) override {
      nvm_.buffer_write(offset, size, value);
    }

   private:
    NvmctrlModel& nvm_;
  };

  enum class Operation { RowErase, PageWrite };
  struct Pending {
    Operation op;
    FlashMemory* flash;     // the array it changes; none where no model holds the flash
    std::uint32_t address;  // bytes
    std::array<std::uint8_t, FlashMemory::kPageSize> buffer;
    Cycles done;
  };

  bool clocked() const { return mclk_.apbb_on(MCLK_APBBMASK_NVMCTRL); }
  void command(std::uint16_t value);
  void start(Operation op, FlashMemory& array);
  void refuse(std::uint16_t status_error);  // a STATUS error bit
  bool locked(const FlashMemory& array, std::uint32_t address) const;
  void wait_until_ready();
  void stall_cpu();
  [[gnu::noinline]] std::uint32_t intflag_held_busy();
  void cut_operation();
  std::uint32_t flash_read(std::uint32_t offset, unsigned size);
  void buffer_write(std::uint32_t offset, unsigned size, std::uint32_t value);
  std::uint32_t byte_address() const { return addr_ * 2; }
  void note(FlashOperation::Kind kind, std::uint32_t address, FlashOperation::Outcome outcome);
  void note_stall();

  VirtualBoard& board_;
  const MclkModel& mclk_;
  FlashMemory& rwwee_;
  FlashMemory& main_;
  FlashPort port_;
  std::function<void()> ctrlb_listener_;
  std::uint32_t ctrlb_ = 0;
  std::uint8_t intenset_ = 0;
  std::uint8_t error_flag_ = 0;
  std::uint16_t status_ = 0;
  std::uint32_t addr_ = 0;
  std::array<std::uint8_t, FlashMemory::kPageSize> page_buffer_{};
  std::optional<Pending> pending_;
  bool polling_ = false;  // the last access was a read of INTFLAG
  NvmCommandCounts counts_;
  unsigned cut_countdown_ = 0;
  std::uint16_t unlocked_regions_ = 0xFFFF;  // LOCK: a 1 for each unlocked 8 KB region
  bool rwwee_locked_ = false;
  bool misaddressed_ = false;
  std::uint16_t stuck_status_ = 0;
  bool held_busy_ = false;
  std::uint64_t seed_ = 1;
  std::uint64_t cuts_ = 0;  // operations cut so far: each cut draws its own bits
  std::function<void()> listener_;
  bool recording_ = false;
  bool stall_noted_ = false;  // the wait on the held controller is recorded once a reset
  std::vector<FlashOperation> operations_;
};

}  // namespace board::sim
