// A SERCOM in USART mode with the internal clock, on the UART line: frame
// timing from BAUD and the generic clock the SERCOM is fed (16 or 8 samples
// a bit, arithmetic), the one-byte transmit buffer before the shifter (DRE,
// TXC), a two-byte receive buffer (RXC, BUFOVF), framing errors from the
// line, write-one-to-clear flags and the interrupt request as a level.
// Nothing moves unless the SERCOM is enabled in USART mode with its bus
// clock and generic clock running; a byte reaches the line, or the
// receiver, only through a pad routed to the pad TXPO/RXPO select.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>

#include <chip/sercom.h>

#include "board/sim/parts/uart_line.h"
#include "board/sim/peripherals/peripheral.h"
#include "board/sim/peripherals/register_table.h"
#include "board/sim/peripherals/sam_patterns.h"

namespace board::sim {

// The interrupts the model has: DRE, TXC, RXC and ERROR.
inline constexpr std::uint8_t kUsartInterrupts =
    SERCOM_USART_INT_DRE | SERCOM_USART_INT_TXC | SERCOM_USART_INT_RXC | SERCOM_USART_INT_ERROR;

class VirtualBoard;
class GclkModel;
class MclkModel;
class Port;
class UartLine;

struct UartWiring {
  unsigned sercom;   // instance 0..4
  unsigned tx_port;  // PAnn the line's device-TX end is soldered to
  unsigned rx_port;
  unsigned irq;      // its interrupt line, as the chip wires it
};

class SercomUsartModel final : public RegisterDevice, public TimedDevice {
 public:
  SercomUsartModel(VirtualBoard& board, const GclkModel& gclk, const MclkModel& mclk, const Port& port, UartLine& line,
              UartWiring wiring);
  void reset();

  std::uint32_t read(std::uint32_t offset, unsigned size) override;
  void write(std::uint32_t offset, unsigned size, std::uint32_t value) override;
  Cycles next_event() const override;
  void on_event(Cycles now) override;

  // A frame on the line, a byte waiting, or the send interrupt still on
  // (the board layer turns it off once its ring is empty).
  bool sending() const { return tx_end_ != kNever || tx_buffer_full_ || (irq_.enabled() & SERCOM_USART_INT_DRE) != 0; }
  // Bytes the receiver lost: a full receive buffer, or not listening.
  std::size_t lost() const { return lost_; }
  std::size_t framing_errors() const { return framing_errors_; }
  // Model fault: STATUS.FERR set and deaf to the write of 1 that clears it;
  // only the SERCOM's reset (SWRST, or a power-on) clears it.
  void stick_framing_error() {
    status_ |= kStuckError;
    error_stuck_ = true;
  }
  // The bit time the registers make now, in virtual cycles (0: not running).
  double bit_cycles() const;
  static std::span<const RegisterRow> rows();

 private:
  static constexpr std::uint16_t kStuckError = 1u << 1;  // STATUS.FERR
  bool error_stuck_ = false;
  struct Received {
    std::uint8_t byte;
    bool framing_error;
  };
  bool running() const;
  // What the clocks, CTRLA, CTRLB and BAUD make of the SERCOM (running,
  // the bit and frame times), kept until one changes: a diagnostic stream
  // asks for them several times a byte, and the generic clock's answer
  // costs a walk of its generators. A write of CTRLA, CTRLB or BAUD (or a
  // reset) marks them stale; the clocks' changes show in their epochs.
  void up_to_date() const;
  // Running with the transmitter enabled: DATA takes a byte, DRE may set.
  bool transmitter_on() const;
  void refresh() const;
  bool tx_reaches_line() const;
  bool rx_hears_line() const;
  // The same for the pads' routing: the pad functions TXPO and RXPO ask
  // for, kept until CTRLA changes, and whether the port routes them, until
  // its routing changes.
  void pads_up_to_date() const;
  void pick_pad_functions() const;
  void route_pads() const;
  [[gnu::noinline]] std::uint32_t read_other(std::uint32_t offset, unsigned size);
  [[gnu::noinline]] void write_other(std::uint32_t offset, unsigned size, std::uint32_t value);
  void write_data(std::uint8_t byte);
  [[gnu::noinline]] void take_arrivals(Cycles now);
  unsigned stop_bits() const;
  bool data_register_empty() const;  // DRE
  std::uint8_t flags() const;
  // With the kept frame time: after up_to_date() (or transmitter_on()).
  void start_frame(std::uint8_t byte, Cycles now);
  void receive(const TimedByte& frame);
  void update_request();

  VirtualBoard& board_;
  const GclkModel& gclk_;
  const MclkModel& mclk_;
  const Port& port_;
  UartLine& line_;
  UartWiring wiring_;

  std::uint32_t ctrla_ = 0;
  std::uint32_t ctrlb_ = 0;
  std::uint16_t baud_ = 0;
  InterruptFlags irq_{kUsartInterrupts};  // the flags kept: TXC, ERROR
  SyncBusy sync_;
  std::uint16_t status_ = 0;  // BUFOVF, PERR
  // Transmitter: the shifter's frame and the byte waiting in DATA.
  Cycles tx_start_ = 0;
  Cycles tx_end_ = kNever;
  std::uint8_t tx_byte_ = 0;
  bool tx_buffer_full_ = false;
  std::uint8_t tx_buffer_ = 0;
  // Receiver.
  std::deque<Received> rx_;
  std::size_t lost_ = 0;
  std::size_t framing_errors_ = 0;
  // The kept answers of refresh() and route_pads(), and what they were made from.
  mutable std::uint64_t gclk_epoch_ = ~0ull;
  mutable std::uint64_t mclk_epoch_ = ~0ull;
  mutable bool stale_ = true;
  mutable bool running_ = false;
  mutable bool transmitter_on_ = false;
  mutable double bit_ = 0;
  mutable Cycles frame_ = 0;
  mutable std::uint32_t pads_ctrla_seen_ = ~0u;
  mutable std::optional<std::uint8_t> tx_function_;
  mutable std::optional<std::uint8_t> rx_function_;
  mutable std::uint64_t routing_seen_ = ~0ull;
  mutable bool tx_routed_ = false;
  mutable bool rx_routed_ = false;
};

}  // namespace board::sim
