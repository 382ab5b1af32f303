/*
 * Turns the firmware's writes to a port group into levels and modes of the board's pins, and
 * builds IN from pins, outputs, level functions and pulls. A write works out which pads it
 * changed, marks the sorted inputs stale and passes changes of wired pads to the pin bank. A read
 * of IN sorts the pads again only when they are stale or the pin bank's version has moved, then
 * samples just the live ones.
 */
#include "board/sim/peripherals/port_model.h"

#include <chip/port.h>

#include <cstddef>

#include "board/sim/parts/board_wiring.h"
#include "board/sim/parts/pins.h"
#include "board/sim/host/virtual_board.h"

namespace board::sim {

namespace {
using Layout = ::PortGroup;
constexpr std::uint32_t kDir = offsetof(Layout, DIR);
constexpr std::uint32_t kDirclr = offsetof(Layout, DIRCLR);
constexpr std::uint32_t kDirset = offsetof(Layout, DIRSET);
constexpr std::uint32_t kDirtgl = offsetof(Layout, DIRTGL);
constexpr std::uint32_t kOut = offsetof(Layout, OUT);
constexpr std::uint32_t kOutclr = offsetof(Layout, OUTCLR);
constexpr std::uint32_t kOutset = offsetof(Layout, OUTSET);
constexpr std::uint32_t kOuttgl = offsetof(Layout, OUTTGL);
constexpr std::uint32_t kIn = offsetof(Layout, IN);
constexpr std::uint32_t kPmux = offsetof(Layout, PMUX);
constexpr std::uint32_t kPincfg = offsetof(Layout, PINCFG);
// PINCFG: PMUXEN, INEN, PULLEN, DRVSTR.
constexpr std::uint8_t kPincfgBits = PORT_PINCFG_PMUXEN | PORT_PINCFG_INEN | PORT_PINCFG_PULLEN | PORT_PINCFG_DRVSTR;

constexpr RegisterRow kRows[] = {
    KORVALT_ROW(Layout, DIR, 0, 0xFFFFFFFFu),    KORVALT_ROW(Layout, DIRCLR, 0, 0xFFFFFFFFu),
    KORVALT_ROW(Layout, DIRSET, 0, 0xFFFFFFFFu), KORVALT_ROW(Layout, DIRTGL, 0, 0xFFFFFFFFu),
    KORVALT_ROW(Layout, OUT, 0, 0xFFFFFFFFu),    KORVALT_ROW(Layout, OUTCLR, 0, 0xFFFFFFFFu),
    KORVALT_ROW(Layout, OUTSET, 0, 0xFFFFFFFFu), KORVALT_ROW(Layout, OUTTGL, 0, 0xFFFFFFFFu),
    KORVALT_ROW(Layout, IN, 0, 0xFFFFFFFFu),
    KORVALT_ROW(Layout, CTRL, 0, 0xFFFFFFFFu, Modelled::NotModelled),
    KORVALT_ROW(Layout, WRCONFIG, 0, 0xDFC7FFFFu, Modelled::NotModelled),
    KORVALT_ROW(Layout, EVCTRL, 0, 0x9F9F9F9Fu, Modelled::NotModelled),
    KORVALT_ROW(Layout, PMUX, 0, 0xFFFFFFFFu),
    KORVALT_ROW(Layout, PINCFG, 0, 0xFFFFFFFFu),
};
static_assert(rows_sound(kRows, sizeof(Layout)));
}  // namespace

std::span<const RegisterRow> Port::rows() { return kRows; }

Port::Port(VirtualBoard& board, PinBank& pins) : board_(board), pins_(pins) {
  // Pads that kPins does not list keep kNoPin; firmware_pads_ gets one bit for each pad it does
  // list.
  board_pin_.fill(kNoPin);
  for (const wiring::BoardPinPad& p : wiring::kPins) {
    board_pin_[p.pad] = p.board_pin;
    firmware_pads_ |= 1u << p.pad;
  }
}

void Port::reset() {
  // Every pad an input with its input buffer off, no pull, no function.
  dir_ = 0;
  out_ = 0;
  pincfg_.fill(0);
  pmux_.fill(0);
  inen_pads_ = 0;
  // Without this, IN would go on giving the levels sorted before the reset.
  in_stale_ = true;
  ++routing_version_;
}

// The first source that applies wins: the wired board pin, the pad's own output, an attached level
// function, then the pull. With PULLEN set, OUT picks the direction, so OUT 1 reads 1; an unwired
// input with neither level function nor pull reads 0.
inline bool Port::pad_in(unsigned pad, Cycles now) {
  if (board_pin_[pad] != kNoPin) return pins_.read(board_pin_[pad], now);
  if ((dir_ >> pad) & 1u) return (out_ >> pad) & 1u;
  if (pad_level_[pad]) return pad_level_[pad](now);
  return (pincfg_[pad] & kPullen) != 0 && ((out_ >> pad) & 1u) != 0;
}

std::uint32_t Port::read(std::uint32_t offset, unsigned size) {
  switch (offset) {
    case kDir: case kDirclr: case kDirset: case kDirtgl: return dir_;
    case kOut: case kOutclr: case kOutset: case kOuttgl: return out_;
    case kIn: {
      // Only pads with their input buffer on (INEN) read their level; the
      // firmware reads IN on every tick, and most of its pads only show
      // their own output or pull.
      const Cycles now = board_.now();
      if (in_stale_ || pins_version_ != pins_.version()) [[unlikely]]
        sort_inputs(now);
      std::uint32_t in = fixed_in_;
      // Each step drops the lowest set bit: 0b10100 samples pad 2, then pad 4.
      for (std::uint32_t pads = live_pads_; pads != 0; pads &= pads - 1) {
        const unsigned pad = static_cast<unsigned>(__builtin_ctz(pads));
        if (pad_in(pad, now)) in |= 1u << pad;
      }
      return in;
    }
    default:
      if (offset < kPmux) return board_.unmodelled_read("PORT", kRows, offset, size);
      break;
  }
  // Bytes are put together lowest first, so a 32-bit read at kPincfg + 4 gives pad 4 in bits 0 to
  // 7 and pad 7 in bits 24 to 31. PMUX has one byte for two pads, hence its halved bound.
  std::uint32_t v = 0;
  for (unsigned i = 0; i < size; ++i) {
    const std::uint32_t at = offset + i;
    std::uint8_t b = 0;
    if (at >= kPmux && at < kPmux + kPads / 2) b = pmux_[at - kPmux];
    if (at >= kPincfg && at < kPincfg + kPads) b = pincfg_[at - kPincfg];
    v |= std::uint32_t{b} << (8 * i);
  }
  return v;
}

// Splits the pads with INEN set into fixed ones, sampled once into fixed_in_, and live ones,
// sampled at each read of IN. A fixed level is kept until a write changes a pad, a reset comes or
// the pin bank's version moves.
void Port::sort_inputs(Cycles now) {
  in_stale_ = false;
  pins_version_ = pins_.version();
  fixed_in_ = 0;
  live_pads_ = 0;
  for (std::uint32_t pads = inen_pads_; pads != 0; pads &= pads - 1) {
    const unsigned pad = static_cast<unsigned>(__builtin_ctz(pads));
    // A wired pad is live while its pin is not settled; an unwired one only as an input with a
    // level function, since its own output or pull changes only through write() or reset().
    const bool live = board_pin_[pad] != kNoPin ? !pins_.settled(board_pin_[pad])
                                                 : ((dir_ >> pad) & 1u) == 0 && static_cast<bool>(pad_level_[pad]);
    if (live)
      live_pads_ |= 1u << pad;
    else if (pad_in(pad, now))
      fixed_in_ |= 1u << pad;
  }
}

void Port::write(std::uint32_t offset, unsigned size, std::uint32_t value) {
  std::uint32_t changed = 0;
  switch (offset) {
    case kDir: changed = dir_ ^ value; dir_ = value; break;
    case kDirclr: changed = dir_ & value; dir_ &= ~value; break;
    // Only bits that really flip count as changed: with dir_ 0b0101, writing 0b0110 gives changed
    // 0b0010 and dir_ 0b0111.
    case kDirset: changed = ~dir_ & value; dir_ |= value; break;
    case kDirtgl: changed = value; dir_ ^= value; break;
    case kOut: changed = out_ ^ value; out_ = value; break;
    case kOutclr: changed = out_ & value; out_ &= ~value; break;
    case kOutset: changed = ~out_ & value; out_ |= value; break;
    case kOuttgl: changed = value; out_ ^= value; break;
    default:
      if (offset < kPmux) return board_.unmodelled_write("PORT", kRows, offset, size, value);
      ++routing_version_;
      for (unsigned i = 0; i < size; ++i) {
        const std::uint32_t at = offset + i;
        const auto b = static_cast<std::uint8_t>(value >> (8 * i));
        if (at >= kPmux && at < kPmux + kPads / 2) pmux_[at - kPmux] = b;
        // Compared after masking, so bits outside kPincfgBits never count as a change.
        if (at >= kPincfg && at < kPincfg + kPads && pincfg_[at - kPincfg] != (b & kPincfgBits)) {
          pincfg_[at - kPincfg] = b & kPincfgBits;
          changed |= 1u << (at - kPincfg);
          if ((b & kInen) != 0)
            inen_pads_ |= 1u << (at - kPincfg);
          else
            inen_pads_ &= ~(1u << (at - kPincfg));
        }
      }
      break;
  }
  if (changed != 0) in_stale_ = true;
  // update_pins() uses board_pin_ without a check for kNoPin, so unwired pads must be masked out
  // first.
  if ((changed & firmware_pads_) != 0) update_pins(changed & firmware_pads_);
  // The offset test keeps this to the DIR registers: a pad in release_pad_ has just gone from
  // output to input with its OUT bit 0.
  if ((changed & release_pad_ & ~dir_ & ~out_) != 0 && offset <= kDirtgl) [[unlikely]]
    released_();
}

void Port::update_pins(std::uint32_t mask) {
  const Cycles now = board_.now();
  while (mask != 0) {
    const unsigned pad = static_cast<unsigned>(__builtin_ctz(mask));
    mask &= mask - 1;
    const unsigned pin = board_pin_[pad];
    const bool out = (out_ >> pad) & 1u;
    PinMode mode = PinMode::Reset;
    if ((pincfg_[pad] & kPmuxen) != 0)
      mode = PinMode::Reset;  // a peripheral's pad: not the pin's own drive
    else if ((dir_ >> pad) & 1u)
      mode = PinMode::Output;
    else if ((pincfg_[pad] & kPullen) != 0)
      mode = out ? PinMode::InputPullUp : PinMode::InputPullDown;
    // The level goes first, so that a pin turning into an output already has its OUT bit.
    pins_.write(pin, out, now);
    pins_.set_mode(pin, mode, now);
  }
}

}  // namespace board::sim
