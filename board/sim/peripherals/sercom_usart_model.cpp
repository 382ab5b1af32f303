/*
 * Simulates a polled or interrupt-driven serial port byte by byte in virtual time. A write of DATA
 * starts a frame or fills the one-byte buffer behind it. next_event() then names the earlier of
 * the frame's end and the next arrival, and on_event() hands the finished frame to the line or
 * queues received bytes for DATA to pop. Clock-derived and pad-derived answers are cached in
 * mutable fields and must be brought up to date before bit_, frame_ or the routed flags are read
 * directly. Code that changes flags, buffers or enables finishes with update_request(), which
 * recomputes the interrupt level.
 */
#include "board/sim/peripherals/sercom_usart_model.h"

#include <chip/saml21e17b.h>

#include <cmath>
#include <cstddef>

#include "board/sim/peripherals/chip.h"
#include "board/sim/peripherals/port_model.h"
#include "board/sim/peripherals/sercom_pads.h"
#include "board/sim/parts/uart_line.h"
#include "board/sim/host/virtual_board.h"

namespace board::sim {

namespace {
using Layout = ::SercomUsart;
constexpr std::size_t kReceiveBuffer = 2;
// The two flags that are latched in irq_ and cleared by software; DRE and RXC are worked out from
// the buffers whenever they are asked for.
constexpr std::uint8_t kSticky = SERCOM_USART_INT_TXC | SERCOM_USART_INT_ERROR;
constexpr Cycles kSyncCycles = cycles(Timing::SercomSync);

// The USART's block. Of INTFLAG the model has DRE, TXC, RXC and ERROR
// (RXS, CTSIC and RXBRK belong to modes the board does not use).
constexpr RegisterRow kRows[] = {
    KORVALT_ROW(Layout, CTRLA, 0, 0x7FF3E19Fu),
    KORVALT_ROW(Layout, CTRLB, 0, 0x00032747u),
    KORVALT_ROW(Layout, CTRLC, 0, 0x0000FFFFu, Modelled::NotModelled),
    KORVALT_ROW(Layout, BAUD, 0, 0xFFFF),
    KORVALT_ROW(Layout, RXPL, 0, 0xFF, Modelled::NotModelled),
    KORVALT_ROW(Layout, INTENCLR, 0, kUsartInterrupts),
    KORVALT_ROW(Layout, INTENSET, 0, kUsartInterrupts),
    KORVALT_ROW(Layout, INTFLAG, 0, kUsartInterrupts),
    KORVALT_ROW(Layout, STATUS, 0, 0x7F),
    KORVALT_ROW(Layout, SYNCBUSY, 0, 0x07),
    KORVALT_ROW(Layout, DATA, 0, 0x1FF),
    KORVALT_ROW(Layout, DBGCTRL, 0, 0x01, Modelled::NotModelled),
};
static_assert(rows_sound(kRows, SERCOM_BLOCK_SIZE));
// Implemented bits by offset and access size; write() uses it to drop the rest before
// write_other() sees the value.
constexpr BitMasks<SERCOM_BLOCK_SIZE> kBits{kRows};
}  // namespace

std::span<const RegisterRow> SercomUsartModel::rows() { return kRows; }

SercomUsartModel::SercomUsartModel(VirtualBoard& board, const GclkModel& gclk, const MclkModel& mclk, const Port& port,
                         UartLine& line, UartWiring wiring)
    : board_(board), gclk_(gclk), mclk_(mclk), port_(port), line_(line), wiring_(wiring) {
  // An arrival can bring next_event() forward, so the board has to ask for it again. The callback
  // holds this, so the model must stay at its address for as long as the line may call it.
  line_.on_arrival([this] { board_.reschedule(); });
}

// Drops a frame under way without handing it to the line, and the received bytes with it. The lost
// and framing-error counts carry on across a reset, and sync_ is left to the caller. The registers
// are cleared directly, hence stale_; the pad cache notices by itself because it compares ctrla_.
void SercomUsartModel::reset() {
  ctrla_ = 0;
  ctrlb_ = 0;
  baud_ = 0;
  stale_ = true;
  irq_.reset();
  status_ = 0;
  error_stuck_ = false;
  tx_end_ = kNever;
  tx_buffer_full_ = false;
  rx_.clear();
  update_request();
}

inline void SercomUsartModel::up_to_date() const {
  if (stale_ || gclk_.epoch() != gclk_epoch_ || mclk_.epoch() != mclk_epoch_) [[unlikely]]
    refresh();
}

void SercomUsartModel::refresh() const {
  stale_ = false;
  gclk_epoch_ = gclk_.epoch();
  mclk_epoch_ = mclk_.epoch();
  const std::uint32_t f_ref = gclk_.channel_hz(GCLK_PCH_SERCOM0_CORE + wiring_.sercom);
  running_ = (ctrla_ & SERCOM_CTRLA_ENABLE) != 0 &&
             (ctrla_ & SERCOM_CTRLA_MODE_Msk) == SERCOM_CTRLA_MODE_USART_INT_CLK &&
             mclk_.apbc_on(mclk_apbcmask_sercom(wiring_.sercom)) && f_ref != 0;
  transmitter_on_ = running_ && (ctrlb_ & SERCOM_USART_CTRLB_TXEN) != 0;
  bit_ = 0;
  if (f_ref != 0) {
    const std::uint32_t sampr = (ctrla_ & SERCOM_USART_CTRLA_SAMPR_Msk) >> SERCOM_USART_CTRLA_SAMPR_Pos;
    const double samples = sampr == 2 ? 8.0 : 16.0;  // the arithmetic modes the board may use
    // Arithmetic baud generation: 16 MHz with 16 samples and BAUD 32768 gives 16 MHz / 16 * (1 -
    // 0.5) = 500 kHz. BAUD is at most 65535, so the factor stays above zero.
    const double f_baud = f_ref / samples * (1.0 - baud_ / 65536.0);
    bit_ = f_baud > 0 ? static_cast<double>(kCpuHz) / f_baud : 0;
  }
  // One start bit, eight data bits and the stop bits. Rounding once for the whole frame keeps the
  // error small: a bit of 100.3 cycles with one stop bit gives 1003, where rounding the bit first
  // would give 1000.
  frame_ = static_cast<Cycles>(std::lround((9 + stop_bits()) * bit_));
}

bool SercomUsartModel::running() const {
  up_to_date();
  return running_;
}

bool SercomUsartModel::transmitter_on() const {
  up_to_date();
  return transmitter_on_;
}

double SercomUsartModel::bit_cycles() const {
  up_to_date();
  return bit_;
}

unsigned SercomUsartModel::stop_bits() const { return (ctrlb_ & SERCOM_USART_CTRLB_SBMODE) != 0 ? 2 : 1; }

inline void SercomUsartModel::pads_up_to_date() const {
  // This check comes first: picking new functions invalidates routing_seen_, which makes the next
  // check ask the port again.
  if (ctrla_ != pads_ctrla_seen_) [[unlikely]]
    pick_pad_functions();
  if (port_.routing_version() != routing_seen_) [[unlikely]]
    route_pads();
}

bool SercomUsartModel::tx_reaches_line() const {
  pads_up_to_date();
  return tx_routed_;
}

bool SercomUsartModel::rx_hears_line() const {
  pads_up_to_date();
  return rx_routed_;
}

void SercomUsartModel::route_pads() const {
  routing_seen_ = port_.routing_version();
  // Without a function that leads to the selected pad the pin counts as unrouted, and the port is
  // not asked.
  tx_routed_ = tx_function_ && port_.routed(wiring_.tx_port, *tx_function_);
  rx_routed_ = rx_function_ && port_.routed(wiring_.rx_port, *rx_function_);
}

void SercomUsartModel::pick_pad_functions() const {
  pads_ctrla_seen_ = ctrla_;
  routing_seen_ = ~0ull;  // looked at again with the new functions
  // TXPO 0: TxD on PAD0; 1: on PAD2; 2: PAD0 (with RTS/CTS); 3 reserved.
  const std::uint32_t txpo = (ctrla_ & SERCOM_USART_CTRLA_TXPO_Msk) >> SERCOM_USART_CTRLA_TXPO_Pos;
  const auto sercom = static_cast<std::uint8_t>(wiring_.sercom);
  tx_function_.reset();
  if (txpo != 3) {
    const auto pad = static_cast<std::uint8_t>(txpo == 1 ? 2 : 0);
    // Port 10 with TXPO 1 (PAD2), for example, needs function C on SERCOM0 but function D on
    // SERCOM2.
    tx_function_ = function_to(static_cast<std::uint8_t>(wiring_.tx_port), sercom, pad);
  }
  const auto rx_pad = static_cast<std::uint8_t>((ctrla_ & SERCOM_USART_CTRLA_RXPO_Msk) >> SERCOM_USART_CTRLA_RXPO_Pos);
  rx_function_ = function_to(static_cast<std::uint8_t>(wiring_.rx_port), sercom, rx_pad);
}

inline bool SercomUsartModel::data_register_empty() const {
  return !tx_buffer_full_ && transmitter_on() && !board_.withheld(WithheldFlag::UsartDre);
}

inline std::uint8_t SercomUsartModel::flags() const {
  std::uint8_t f = irq_.flags();
  if (data_register_empty()) f |= SERCOM_USART_INT_DRE;
  if (!rx_.empty()) f |= SERCOM_USART_INT_RXC;
  return f;
}

inline void SercomUsartModel::update_request() {
  // flags() & enabled, looking only at the flags that are enabled: a
  // stream asks three times a byte.
  const std::uint8_t enabled = irq_.enabled();
  const bool request = irq_.request() || ((enabled & SERCOM_USART_INT_RXC) != 0 && !rx_.empty()) ||
                       ((enabled & SERCOM_USART_INT_DRE) != 0 && data_register_empty());
  board_.interrupts().set_line(wiring_.irq, request);
}

// Relies on arrivals being queued in time order, and on kNever comparing later than any real time,
// so an idle side never wins.
Cycles SercomUsartModel::next_event() const {
  const Cycles rx = line_.arriving().empty() ? kNever : line_.arriving().front().time;
  return tx_end_ < rx ? tx_end_ : rx;
}

void SercomUsartModel::start_frame(std::uint8_t byte, Cycles now) {
  tx_byte_ = byte;
  tx_start_ = now;
  // The end is fixed from the frame time kept now; a later change of BAUD or clock does not move
  // it.
  tx_end_ = now + frame_;
  irq_.lower(SERCOM_USART_INT_TXC);
}

void SercomUsartModel::receive(const TimedByte& frame) {
  const bool listening = running() && (ctrlb_ & SERCOM_USART_CTRLB_RXEN) != 0 && rx_hears_line();
  if (!listening) {
    ++lost_;
    return;
  }
  // The PC's frame as this receiver samples it, from the frame's start edge.
  bool framing_error = false;
  const double own_bit = bit_cycles();
  std::uint8_t byte = frame.byte;
  // Bit times within 2 % of the PC's are taken as received without error. Beyond that the frame is
  // resampled at this receiver's own rate, which may change the byte and set framing_error.
  if (std::fabs(own_bit / UartLine::kPcBitCycles - 1.0) > 0.02)
    byte = sample_frame(frame.byte, UartLine::kPcBitCycles, 0.0, own_bit, framing_error);
  // With two bytes held, a third is dropped and the held ones stay. A frame lost here is not
  // counted as a framing error.
  if (rx_.size() >= kReceiveBuffer) {
    status_ |= SERCOM_USART_STATUS_BUFOVF;
    irq_.raise(SERCOM_USART_INT_ERROR);
    ++lost_;
    return;
  }
  if (framing_error) {
    ++framing_errors_;
    irq_.raise(SERCOM_USART_INT_ERROR);
  }
  // The error travels with its byte, so STATUS shows FERR when that byte is the oldest one
  // waiting.
  rx_.push_back({byte, framing_error});
}

void SercomUsartModel::take_arrivals(Cycles now) {
  while (!line_.arriving().empty() && line_.arriving().front().time <= now) {
    receive(line_.arriving().front());
    // Popped after receive(), which works on a reference to the queue's front.
    line_.pop_arrival();
  }
}

void SercomUsartModel::on_event(Cycles now) {
  if (!line_.arriving().empty()) [[unlikely]]
    take_arrivals(now);
  if (tx_end_ <= now) {
    // bit_ and frame_ are used directly below, the latter by start_frame(), so they must be
    // current here.
    up_to_date();
    // An unrouted pad loses the byte, but the frame still takes its time and ends as usual.
    if (tx_reaches_line()) line_.device_frame(tx_start_, bit_, stop_bits(), tx_byte_);
    tx_end_ = kNever;
    if (tx_buffer_full_) {
      tx_buffer_full_ = false;
      // A waiting byte follows without a gap and TXC stays low; TXC rises only when the shifter
      // ends with nothing buffered.
      start_frame(tx_buffer_, now);
    } else {
      irq_.raise(SERCOM_USART_INT_TXC);
    }
  }
  update_request();
}

std::uint32_t SercomUsartModel::read(std::uint32_t offset, unsigned size) {
  // A byte sent costs a read of each in the send interrupt: kept apart
  // from the rest, so that their path stays short.
  if (offset == offsetof(Layout, INTFLAG)) return flags();
  if (offset == offsetof(Layout, INTENSET)) return irq_.enabled();
  return read_other(offset, size);
}

std::uint32_t SercomUsartModel::read_other(std::uint32_t offset, unsigned size) {
  switch (offset) {
    case offsetof(Layout, CTRLA): return ctrla_ | (sync_.busy(board_.now()) & SERCOM_SYNCBUSY_SWRST);
    case offsetof(Layout, CTRLB): return ctrlb_;
    case offsetof(Layout, BAUD): return baud_;
    case offsetof(Layout, INTENCLR): return irq_.enabled();
    case offsetof(Layout, STATUS): {
      std::uint16_t s = status_;
      // FERR belongs to the oldest byte, so software must read STATUS before DATA, whose read pops
      // that byte.
      if (!rx_.empty() && rx_.front().framing_error) s |= SERCOM_USART_STATUS_FERR;
      return s;
    }
    case offsetof(Layout, SYNCBUSY):
      // Both bits read as set for as long as the flag is withheld, so a loop waiting for
      // synchronisation does not see it finish.
      if (board_.withheld(WithheldFlag::SercomSync)) [[unlikely]]
        return SERCOM_SYNCBUSY_SWRST | SERCOM_SYNCBUSY_ENABLE;
      return sync_.read(board_);
    case offsetof(Layout, DATA): {
      if (rx_.empty()) return 0;
      const std::uint8_t b = rx_.front().byte;
      rx_.pop_front();
      // Taking the last byte ends RXC, so the request line may have to fall.
      update_request();
      return b;
    }
    default: return board_.unmodelled_read(sercom_name(wiring_.sercom), kRows, offset, size);
  }
}

void SercomUsartModel::write(std::uint32_t offset, unsigned size, std::uint32_t value) {
  // A byte sent costs a write of each (the board layer's write() enables
  // DRE, its interrupt fills DATA): kept apart, as the reads above. Both
  // use their low byte alone, all of whose bits DATA implements and whose
  // unimplemented bits INTENSET drops itself: they need no mask.
  if (offset == offsetof(Layout, INTENSET)) {
    irq_.write_intenset(value);
  } else if (offset == offsetof(Layout, DATA)) {
    write_data(static_cast<std::uint8_t>(value));
  } else {
    // write_other() updates the request itself, hence the early return.
    return write_other(offset, size, value & kBits.of(offset, size));
  }
  update_request();
}

inline void SercomUsartModel::write_data(std::uint8_t byte) {
  // transmitter_on() also refreshes frame_, which start_frame() needs. A byte written while the
  // buffer is full is dropped.
  if (tx_buffer_full_ || !transmitter_on()) return;
  // From idle, the first byte goes straight to the shifter and DRE stays set; the second fills the
  // buffer and clears DRE. The second leaves tx_end_ as it was, so only the first needs a
  // reschedule.
  if (tx_end_ == kNever) {
    start_frame(byte, board_.now());
    board_.reschedule();
  } else {
    tx_buffer_ = byte;
    tx_buffer_full_ = true;
  }
}

void SercomUsartModel::write_other(std::uint32_t offset, unsigned size, std::uint32_t value) {
  switch (offset) {
    case offsetof(Layout, CTRLA):
      // SWRST overrides the other bits of the same write and works while enabled. The busy time
      // starts after reset(), and the reschedule drops the event of an abandoned frame.
      if ((value & SERCOM_CTRLA_SWRST) != 0) {
        reset();
        sync_.start(board_.now(), SERCOM_SYNCBUSY_SWRST, kSyncCycles);
        board_.reschedule();
        return;
      }
    {
      // Every field but ENABLE is enable-protected.
      const std::uint32_t before = ctrla_;
      // While disabled, one write may set the fields and ENABLE together. While enabled, a write
      // that clears ENABLE changes nothing else, so new fields need a second write.
      if ((ctrla_ & SERCOM_CTRLA_ENABLE) == 0)
        ctrla_ = value;
      else
        ctrla_ = (ctrla_ & ~SERCOM_CTRLA_ENABLE) | (value & SERCOM_CTRLA_ENABLE);
      if (((before ^ ctrla_) & SERCOM_CTRLA_ENABLE) != 0) sync_.start(board_.now(), SERCOM_SYNCBUSY_ENABLE, kSyncCycles);
      stale_ = true;
      break;
    }
    case offsetof(Layout, CTRLB):
      ctrlb_ = value;
      stale_ = true;
      break;
    case offsetof(Layout, BAUD):
      // Ignored while enabled, like the protected fields of CTRLA.
      if ((ctrla_ & SERCOM_CTRLA_ENABLE) == 0) baud_ = static_cast<std::uint16_t>(value);
      stale_ = true;
      break;
    case offsetof(Layout, INTENCLR): irq_.write_intenclr(value); break;
    case offsetof(Layout, INTFLAG): irq_.write_intflag(value & kSticky); break;  // DRE and RXC follow the data
    case offsetof(Layout, STATUS):
      // Writing 1 clears: status 0b0110 with value 0b0010 leaves 0b0100. The stuck error is then
      // put back.
      status_ &= static_cast<std::uint16_t>(~value);
      if (error_stuck_) status_ |= kStuckError;
      // Clears the mark on the oldest byte, where STATUS takes FERR from; the byte itself stays
      // readable.
      if ((value & SERCOM_USART_STATUS_FERR) != 0 && !rx_.empty()) rx_.front().framing_error = false;
      break;
    default: return board_.unmodelled_write(sercom_name(wiring_.sercom), kRows, offset, size, value);
  }
  update_request();
}

}  // namespace board::sim
