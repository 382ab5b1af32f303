#include "board/sim/peripherals/chip.h"

#include <chip/saml21e17b.h>

#include <string>

#include "board/sim/host/flash_area_cells.h"
#include "board/sim/host/virtual_board.h"
#include "board/sim/parts/board_wiring.h"
#include "board/sim/peripherals/sercom_pads.h"

namespace board::sim {

namespace {
// The SERCOM the board's serial line and I2C bus are modelled on: the one
// their pads reach by function C (PAD0 for TX and SDA), as the chip's
// documented pin-out pairs them. The firmware must use that one: there is
// no model at any other SERCOM, and its accesses there fail as unmapped.
constexpr unsigned sercom_at(std::uint8_t pad) {
  for (const PadRoute& r : kPadRoutes)
    if (r.port == pad && r.function == kFunctionC && r.to.pad == 0) return r.to.sercom;
  return ~0u;
}
constexpr unsigned kSerialSercom = sercom_at(wiring::kPcSerial.tx);
constexpr unsigned kI2cSercom = sercom_at(wiring::kAccelerometerBus.sda);
static_assert(kSerialSercom == 3 && kI2cSercom == 0, "the pads reach SERCOM3 and SERCOM0");
constexpr std::uint32_t sercom_base(unsigned n) { return n < 5 ? SERCOM0_BASE + 0x400 * n : SERCOM5_BASE; }

// The interrupt lines of the modelled peripherals, from the chip header,
// with the firmware's handlers: the one place that knows them. The models
// are given their line; Wire polls its SERCOM and has no handler.
constexpr unsigned kWdtLine = WDT_IRQn;
constexpr unsigned kTc0Line = TC0_IRQn;
constexpr unsigned kSerialLine = SERCOM0_IRQn + kSerialSercom;
constexpr unsigned kI2cLine = SERCOM0_IRQn + kI2cSercom;
struct InterruptLine {
  unsigned line;
  Handler handler;
};
const InterruptLine kInterruptLines[] = {
    {kWdtLine, WDT_Handler},
    {kTc0Line, TC0_Handler},
    {kSerialLine, SERCOM3_Handler},
    {kI2cLine, nullptr},
};
constexpr std::uint32_t kMainRowsSize = 10 * FlashMemory::kRowSize;
constexpr std::uint32_t kMainRowsBase = FLASH_BASE + FLASH_SIZE - kMainRowsSize;
constexpr std::uint32_t kZeroWaitStateHz = 7'500'000;
}  // namespace

Chip::Chip(VirtualBoard& board)
    : board_(board),
      oscctrl(board),
      gclk(board, oscctrl),
      mclk(board),
      systick(board, gclk, mclk),
      scb(board),
      port(board, board.pins()),
      serial(board, gclk, mclk, port, board.uart(),
             UartWiring{kSerialSercom, wiring::kPcSerial.tx, wiring::kPcSerial.rx, kSerialLine}),
      i2c(board, gclk, mclk, port, board.i2c(),
          I2cWiringModel{kI2cSercom, wiring::kAccelerometerBus.sda, wiring::kAccelerometerBus.scl, kI2cLine}),
      tc0(board, gclk, GCLK_PCH_TC0_TC1, kTc0Line),
      wdt(board, mclk, kWdtLine),
      flash(flash_area_place().base, flash_area_place().size),
      main_rows(kMainRowsBase, kMainRowsSize),
      nvmctrl(board, mclk, flash, main_rows) {
  board.map(OSCCTRL_BASE, sizeof(::Oscctrl), &oscctrl);
  board.map(MCLK_BASE, sizeof(::Mclk), &mclk);
  board.map(GCLK_BASE, sizeof(::Gclk), &gclk);
  board.map(SYSTICK_BASE, sizeof(SysTickRegs), &systick);
  board.map(SCB_BASE, sizeof(::Scb), &scb);
  board.map(PORT_BASE, sizeof(PortGroup), &port);
  board.map(sercom_base(kSerialSercom), SERCOM_BLOCK_SIZE, &serial);
  board.map(sercom_base(kI2cSercom), SERCOM_BLOCK_SIZE, &i2c);
  board.add_timed(&systick);
  board.add_timed(&serial);
  board.map(WDT_BASE, sizeof(::Wdt), &wdt);
  board.map(TC0_BASE, sizeof(TcCount16), &tc0);
  board.map(NVIC_BASE, sizeof(::Nvic), &board.interrupts());
  board.add_timed(&tc0);
  board.add_timed(&wdt);
  board.map(NVMCTRL_BASE, sizeof(::Nvmctrl), &nvmctrl);
  board.add_timed(&nvmctrl);
  if (const auto area = flash_area_place(); area.size != 0)
    board.map(area.base, area.size, &nvmctrl.flash_port(), area.cells);
  gclk.on_change(
      [](void* c) {
        auto& chip = *static_cast<Chip*>(c);
        chip.tc0.clock_changed();
        chip.check_cpu_clock();
      },
      this);
  oscctrl.on_change([](void* g) { static_cast<GclkModel*>(g)->changed(); }, &gclk);
  mclk.on_change([](void* w) { static_cast<Watchdog*>(w)->bus_clock_changed(); }, &wdt);
  nvmctrl.on_ctrlb_change([this] { check_cpu_clock(); });
  for (const InterruptLine& l : kInterruptLines) board.interrupts().set_handler(l.line, l.handler);
  board.interrupts().set_systick_handler(SysTick_Handler);
  // The bus's pull-ups on the I2C pads, as the pads read them while the
  // board layer drives the lines by hand.
  port.connect_pad(wiring::kAccelerometerBus.sda, [this](Cycles now) { return i2c.sda_high(now); });
  port.connect_pad(wiring::kAccelerometerBus.scl, [this](Cycles now) { return i2c.scl_high(now); });
  // SCL clocked by hand (the board layer's bus recovery) clocks the part too.
  port.on_release(wiring::kAccelerometerBus.scl, [&board] { board.i2c().scl_clock(); });
  board.on_reset([this](ResetCause cause) { reset(cause); });
  reset(ResetCause::PowerOn);
}

// What the chip does with a CPU clock it cannot run on: its core stops, or
// fetches wrong instructions. Either ends the run with the reason. Checked
// at every change of the CPU's clock or of the flash wait states.
void Chip::check_cpu_clock() {
  if (gclk.on_osc16m(0) && oscctrl.osc16m_hz() == 0)
    return board_.fail(
        "fault: the CPU clock stopped: generator 0 runs from OSC16M while it is off or not yet ready (OSC16MRDY)");
  // At PL0, the performance level at reset (the PM is not modelled), zero
  // flash wait states hold only below 7.5 MHz.
  const std::uint32_t cpu_hz = gclk.generator_hz(0) / mclk.cpu_divider();
  if (cpu_hz > kZeroWaitStateHz && nvmctrl.wait_states() == 0)
    board_.fail("fault: flash fetch with too few wait states: NVMCTRL CTRLB.RWS 0 with the CPU at " +
                std::to_string(cpu_hz / 1000) + " kHz (PL0 needs RWS 1 above 7.5 MHz)");
}

void Chip::reset(ResetCause cause) {
  if (cause == ResetCause::PowerOn) board_.i2c().release_sda();  // the part loses its supply too
  oscctrl.reset();
  gclk.reset();
  mclk.reset();
  systick.reset();
  scb.reset();
  port.reset();
  serial.reset();
  i2c.reset();
  tc0.reset();
  wdt.reset();
  nvmctrl.reset(cause);
}

namespace detail {
// While the program loads, before any test bench powers a board on, the
// firmware's static objects already read the chip (the flash geometry in
// NVMCTRL.PARAM): they see this board, never reset and never run.
VirtualBoard& load_time_board() {
  static VirtualBoard board;
  static Chip chip(board);
  return board;
}
}  // namespace detail

}  // namespace board::sim
