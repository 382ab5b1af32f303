// A SERCOM as I2C master on the board's bus, polled: bit timing from BAUD
// and the generic clock (an SCL period of 10 + 2 * BAUD clocks, BAUDLOW 0,
// rise time neglected), the address phase (MB on a write or a refused
// address, SB with the first byte of an acknowledged read), data phases,
// the acknowledge commands (read the next byte, STOP, repeated START), the
// bus states, and the SCL-low time-out: a part holding SCL ends the phase
// with LOWTOUT and BUSERR after the time-out when LOWTOUTEN is set and the
// slow clock runs; without it the phase never ends, as on the chip.
//
// Each phase's end is known when it starts, so the flags are a function of
// time: polling INTFLAG or SYNCBUSY moves the clock to the phase's end in
// one step. Nothing moves unless the SERCOM is enabled in I2C master mode
// with its bus and generic clocks; an address sent through unrouted pads
// reaches no part and is refused.
#pragma once

#include <cstdint>

#include "board/sim/peripherals/gclk_model.h"
#include "board/sim/peripherals/mclk_model.h"
#include "board/sim/parts/i2c_bus.h"
#include "board/sim/peripherals/peripheral.h"
#include "board/sim/peripherals/register_table.h"
#include "board/sim/peripherals/sam_patterns.h"

namespace board::sim {

class VirtualBoard;
class Port;

struct I2cWiringModel {
  unsigned sercom;
  unsigned sda_port;  // PAnn the bus's SDA and SCL are soldered to
  unsigned scl_port;
  unsigned irq;  // its interrupt line, as the chip wires it
};

class SercomI2cMaster final : public RegisterDevice, public TimedDevice {
 public:
  SercomI2cMaster(VirtualBoard& board, const GclkModel& gclk, const MclkModel& mclk, const Port& port, I2cBus& bus,
                  I2cWiringModel wiring);
  void reset();

  std::uint32_t read(std::uint32_t offset, unsigned size) override;
  void write(std::uint32_t offset, unsigned size, std::uint32_t value) override;
  // With an interrupt enabled the phase's end is an event of its own, so
  // that the line rises then; polled (the board layer's way) it is not.
  Cycles next_event() const override { return (intenset_ & phase_flags_) != 0 ? phase_end_ : kNever; }
  void on_event(Cycles) override {
    settle();
    update_line();
  }
  static std::span<const RegisterRow> rows();

  // One SCL period in virtual cycles from the registers (0: not running).
  Cycles bit_cycles() const;
  // The SDA and SCL lines as the pads see them.
  bool sda_high(Cycles) const { return !bus_.sda_low(); }
  bool scl_high(Cycles now) const;

 private:
  // Asked on every write of a transfer and for every byte's bit time: one
  // compare while the clocks stay as they were (CTRLA and BAUD writes
  // refresh at once). Both epochs only grow, so their sum moves whenever
  // either does.
  bool running() const {
    if (gclk_.epoch() + mclk_.epoch() != clocks_seen_) [[unlikely]]
      refresh();
    return running_;
  }
  void refresh() const;
  // The registers a transfer does not touch, and the accesses no model
  // implements: out of line, so that the transfer's own accesses stay small.
  [[gnu::noinline]] std::uint32_t read_intflag();
  [[gnu::noinline, gnu::flatten]] std::uint32_t read_data();
  [[gnu::noinline]] std::uint32_t read_status();
  [[gnu::noinline]] std::uint32_t read_syncbusy();
  [[gnu::noinline]] std::uint32_t read_other(std::uint32_t offset, unsigned size);
  [[gnu::noinline, gnu::flatten]] void write_command(std::uint32_t cmd);
  [[gnu::noinline, gnu::flatten]] void write_addr(std::uint32_t value);
  [[gnu::noinline, gnu::flatten]] void write_data(std::uint32_t value);
  [[gnu::noinline]] void write_other(std::uint32_t offset, unsigned size, std::uint32_t value);
  bool pads_routed() const;
  // Applies the phase under way once its end has come. Called on every
  // access; the common case (nothing due, or a phase that ended without an
  // error) is inline, the master letting go of the bus after an error not.
  void settle();
  void end_phase();
  // The phase's flags, status and data, applied at its end.
  void apply_phase();
  // The request line: INTFLAG and INTENSET, as the chip's level.
  void update_line();
  [[gnu::noinline]] void let_go_after_error();
  void wait_for(Cycles t);
  void start(std::uint32_t addr);
  void finish_transfer(Cycles now);
  void begin_phase(Cycles length, std::uint8_t flags, std::uint16_t status);
  // The part's next byte; its phase ends `after` plus eight SCL periods of
  // `bit` cycles from now.
  void next_read_byte(bool first, Cycles after, Cycles bit);
  void command(std::uint32_t cmd);
  // Smart mode with ACKACT clear: the read of DATA while SB is set sends
  // ACK and clocks in the next byte (command 2, here with SB known set).
  void acknowledge_by_read();

  VirtualBoard& board_;
  const GclkModel& gclk_;
  const MclkModel& mclk_;
  const Port& port_;
  I2cBus& bus_;
  I2cWiringModel wiring_;
  // The multiplexer functions that take the bus's pads to PAD0 (SDA) and
  // PAD1 (SCL) of this SERCOM; 0xFF where the chip has none.
  std::uint8_t sda_function_ = 0xFF;
  std::uint8_t scl_function_ = 0xFF;

  std::uint32_t ctrla_ = 0;
  std::uint32_t ctrlb_ = 0;
  std::uint32_t baud_ = 0;
  std::uint8_t intenset_ = 0;
  std::uint8_t intflag_ = 0;
  std::uint16_t status_ = 0;  // error bits and RXNACK
  std::uint16_t busstate_ = 0;
  std::uint32_t addr_ = 0;
  std::uint8_t data_ = 0;
  // The phase under way: its flags, status and data apply at its end
  // (kNever: none, or one that never ends).
  Cycles phase_end_ = kNever;
  std::uint8_t phase_flags_ = 0;
  std::uint16_t phase_status_ = 0;
  std::uint8_t phase_data_ = 0;
  Cycles sysop_until_ = 0;
  SyncBusy sync_;  // SWRST and ENABLE
  bool awaiting_command_ = false;  // a smart-mode NACK went out
  bool timed_ = false;  // on the board's list of timed models
  // What the clocks, CTRLA and BAUD make of the SERCOM, kept until one
  // changes: the sum of the clocks' epochs it was made at (~0: never).
  mutable std::uint64_t clocks_seen_ = ~0ull;
  mutable bool running_ = false;
  mutable Cycles bit_ = 0;
  // What pads_routed() made of the port's routing, kept until it changes.
  mutable std::uint64_t routing_seen_ = ~0ull;
  mutable bool routed_ = false;
  // The transfer on the bus and its log.
  I2cTarget* target_ = nullptr;
  bool reading_ = false;
  bool first_byte_ = true;
  bool logged_ = true;
  I2cTransfer log_{};
};

}  // namespace board::sim
