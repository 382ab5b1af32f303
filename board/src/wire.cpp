// Wire on a SERCOM I2C master at 100 kHz, polled: write transfers with
// STOP, read transfers ending with NACK and STOP, bus recovery at begin, and
// the SERCOM's SCL-low time-out so that a part holding the clock ends the
// transfer instead of the pass. Every wait on a flag is bounded besides
// (board_wait.h): a phase that nothing ends (the slow clock stopped, say)
// is given up past that time-out, and the master set up again.
#include <Wire.h>
#include <board_pins.h>
#include <board_setup.h>
#include <board_start.h>
#include <chip/core.h>

TwoWire Wire;

namespace {

constexpr uint32_t kSclHz = 100000;
// Half an SCL period at 100 kHz for the recovery pulses driven by hand.
constexpr uint32_t kHalfBitCycles = board::kCpuHz / kSclHz / 2;
// The standard recovery: up to nine clocks frees a part that holds SDA.
constexpr unsigned kRecoveryClocks = 9;
// wait_phase's result for a phase given up at its bound; the caller sets the
// master up again and answers kBusTimeout.
constexpr uint8_t kHung = 0xFF;
constexpr uint16_t kBusFailure = SERCOM_I2CM_STATUS_BUSERR | SERCOM_I2CM_STATUS_ARBLOST | SERCOM_I2CM_STATUS_LOWTOUT;

SercomI2cm* i2c() { return KORVALT_PERIPHERAL(SercomI2cm, kWireWiring.base); }

// A system operation (a command, the bus state forced) synchronising.
// Given up after its bound like every wait; the next phase's wait then
// finds out whether the master still works.
void wait_sysop() {
  board::wait_until([] { return (i2c()->SYNCBUSY & SERCOM_I2CM_SYNCBUSY_SYSOP) == 0; }, board::kBoundSync);
}

// What a phase that ended with a NACK or an error means, from STATUS.
[[gnu::noinline]] uint8_t phase_failure(uint16_t status, uint8_t refused) {
  if ((status & SERCOM_I2CM_STATUS_LOWTOUT) != 0) return TwoWire::kBusTimeout;
  if ((status & kBusFailure) != 0) return TwoWire::kBusError;
  return refused;
}

// The flags that ended the phase under way (MB or SB, with ERROR), or 0
// when none came within the bound. The bounded wait of board_wait.h
// written out, with the same bound in turns of the same price: inlined
// into each caller, the flag's load is the last access before the code's
// answer (the next byte written, DATA read, the STOP), while the master
// holds SCL low from the phase's end until that answer comes.
[[gnu::always_inline]] inline uint8_t phase_flags(SercomI2cm* m) {
  for (uint32_t turns = board::kBoundBusPhase / board::kPollTurnCycles; turns != 0; --turns) {
    const uint8_t flags = m->INTFLAG;
    if ((flags & (SERCOM_I2CM_INT_MB | SERCOM_I2CM_INT_SB)) != 0) return flags;
    board::code_cycles(board::kPollTurnCycles - cortex_m0plus::load_store.cycles);
  }
  return 0;
}

// Waits for the end of an address or data phase and tells how it went. A
// held SCL sets LOWTOUT with MB or SB after 25 to 35 ms; a phase that
// ends neither so nor otherwise (the slow clock of that time-out stopped,
// the master hung) is given up at the bound, past the time-out, with the
// same result, and the master is set up again.
[[gnu::always_inline]] inline uint8_t wait_phase(SercomI2cm* m, uint8_t refused) {
  const uint8_t flags = phase_flags(m);
  if (flags == 0) return kHung;
  // A byte received (SB) without an error needs no look at STATUS; a byte
  // sent (MB) needs its acknowledge from there.
  if ((flags & (SERCOM_I2CM_INT_MB | SERCOM_I2CM_INT_ERROR)) == 0) return TwoWire::kDone;
  const uint16_t status = m->STATUS;
  if ((status & (kBusFailure | SERCOM_I2CM_STATUS_RXNACK)) == 0) return TwoWire::kDone;
  return phase_failure(status, refused);
}

// STOP, without waiting for it to go out: the caller's own work overlaps
// its bit times, and the next transfer waits for SYSOP before its START.
void send_stop(SercomI2cm* m) { m->CTRLB = SERCOM_I2CM_CTRLB_SMEN | SERCOM_I2CM_CTRLB_CMD_STOP; }

// After a failure the master has let go of the bus (it sends STOP itself
// on a time-out); its bus-state logic is set back to idle so that the next
// transfer may start.
void release_after_failure() {
  SercomI2cm* m = i2c();
  m->STATUS = kBusFailure;
  m->STATUS = SERCOM_I2CM_STATUS_BUSSTATE_IDLE;
  wait_sysop();
}

// SCL driven by hand as an open-drain line (low by direction, high by the
// board's pull-up) until SDA reads high, then a STOP: frees a part left in
// the middle of a byte by a reset of the master.
void recover_bus() {
  constexpr I2cWiring w = kWireWiring;
  const uint32_t scl = 1u << w.scl_port;
  const uint32_t sda = 1u << w.sda_port;
  PORT->OUTCLR = scl | sda;
  PORT->DIRCLR = scl | sda;
  PORT->PINCFG[w.scl_port] = PORT_PINCFG_INEN;
  PORT->PINCFG[w.sda_port] = PORT_PINCFG_INEN;
  for (unsigned n = 0; n < kRecoveryClocks && (PORT->IN & sda) == 0; ++n) {
    PORT->DIRSET = scl;
    board::busy_wait(kHalfBitCycles);
    PORT->DIRCLR = scl;
    board::busy_wait(kHalfBitCycles);
  }
  // STOP: SDA rises while SCL is high.
  PORT->DIRSET = scl;
  board::busy_wait(kHalfBitCycles);
  PORT->DIRSET = sda;
  board::busy_wait(kHalfBitCycles);
  PORT->DIRCLR = scl;
  board::busy_wait(kHalfBitCycles);
  PORT->DIRCLR = sda;
  board::busy_wait(kHalfBitCycles);
}

}  // namespace

void TwoWire::begin() {
  board::code_cycles(board::Code::WireCall);
  constexpr I2cWiring w = kWireWiring;
  SercomI2cm* m = i2c();
  MCLK->APBCMASK |= w.apbc_bit;
  board::feed_channel(w.gclk_core, 0);
  board::feed_channel(GCLK_PCH_SERCOM_SLOW, board::kSlowGenerator);
  m->CTRLA = SERCOM_CTRLA_SWRST;
  board::wait_sercom_sync(m, SERCOM_SYNCBUSY_SWRST);
  recover_bus();
  m->CTRLA = SERCOM_CTRLA_MODE_I2C_MASTER | SERCOM_I2CM_CTRLA_SDAHOLD_300NS_600NS | SERCOM_I2CM_CTRLA_LOWTOUTEN;
  // Smart mode: reading DATA sends the acknowledge (ACKACT) and starts the
  // next byte, one register access less a byte.
  m->CTRLB = SERCOM_I2CM_CTRLB_SMEN;
  m->BAUD = sercom_i2cm_baud(board::kCpuHz, kSclHz);
  board::route_pad(w.sda_port, w.function);
  board::route_pad(w.scl_port, w.function);
  m->CTRLA = m->CTRLA | SERCOM_CTRLA_ENABLE;
  board::wait_sercom_sync(m, SERCOM_SYNCBUSY_ENABLE);
  // The bus state is unknown after enable until a STOP is seen: force idle.
  m->STATUS = SERCOM_I2CM_STATUS_BUSSTATE_IDLE;
  wait_sysop();
  tx_length_ = 0;
  rx_length_ = 0;
  rx_index_ = 0;
}

uint8_t TwoWire::after_failure(uint8_t result) {
  if (result != kHung) {
    release_after_failure();
    return result;
  }
  begin();
  return kBusTimeout;
}

uint8_t TwoWire::endTransmission(bool stop) {
  board::code_cycles(board::Code::WireCall);
  SercomI2cm* m = i2c();
  const size_t queued = tx_length_;
  tx_length_ = 0;
  wait_sysop();  // the STOP of the transfer before
  m->ADDR = static_cast<uint32_t>(address_) << 1;  // START, address, write
  uint8_t result = wait_phase(m, kAddressRefused);
  for (size_t i = 0; i < queued && result == kDone; ++i) {
    m->DATA = tx_[i];
    result = wait_phase(m, kDataRefused);
  }
  if (result == kBusTimeout || result == kBusError || result == kHung) return after_failure(result);
  if (stop || result != kDone) send_stop(m);
  return result;
}

uint8_t TwoWire::requestFrom(uint8_t address, size_t count, bool stop) {
  board::code_cycles(board::Code::WireCall);
  SercomI2cm* m = i2c();
  rx_length_ = 0;
  rx_index_ = 0;
  if (count > kBufferSize) count = kBufferSize;
  if (count == 0) return 0;
  wait_sysop();  // the STOP of the transfer before
  // ACK on every byte but the last (the read before left ACKACT set).
  m->CTRLB = SERCOM_I2CM_CTRLB_SMEN;
  m->ADDR = (static_cast<uint32_t>(address) << 1) | 1u;  // START, address, read
  // An acknowledged address brings the first byte with SB; a refused one MB.
  const uint8_t result = wait_phase(m, kAddressRefused);
  if (result == kBusTimeout || result == kBusError || result == kHung) {
    after_failure(result);
    return 0;
  }
  if (result != kDone) {
    send_stop(m);
    return 0;
  }
  // Each byte but the last: the read of DATA acknowledges it and clocks in
  // the next one.
  const size_t last = count - 1;
  for (size_t i = 0; i < last; ++i) {
    rx_[i] = m->DATA;
    const uint8_t next = wait_phase(m, kDone);
    if (next != kDone) {
      rx_length_ = i + 1;
      after_failure(next);
      return static_cast<uint8_t>(rx_length_);
    }
  }
  // The last: NACK and STOP (or keep the bus for a repeated start), then
  // the byte, which stays in DATA. ACKACT stays set until the next read.
  m->CTRLB = stop ? SERCOM_I2CM_CTRLB_SMEN | SERCOM_I2CM_CTRLB_ACKACT | SERCOM_I2CM_CTRLB_CMD_STOP
                  : SERCOM_I2CM_CTRLB_SMEN | SERCOM_I2CM_CTRLB_ACKACT;
  rx_[last] = m->DATA;
  rx_length_ = count;
  return static_cast<uint8_t>(rx_length_);
}
