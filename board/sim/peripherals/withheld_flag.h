// Model faults that withhold one hardware flag: the peripheral works, but
// the status bit the firmware waits on never reports (a synchronisation
// that never ends, an oscillator whose ready flag stays low, a controller
// that never reports ready again). They show the board layer's bounded
// waits (board/include/board_wait.h): each wait must end at its bound and
// the pass go on. Set by a scenario's "fault withhold FLAG"; a power cut
// ends them, a watchdog reset does not.
#pragma once

#include <cstdint>
#include <string_view>

namespace board::sim {

enum class WithheldFlag : std::uint8_t {
  Osc16mReady,   // OSCCTRL STATUS.OSC16MRDY stays 0
  GclkSync,      // GCLK SYNCBUSY of every generator stays set
  GclkChannel,   // GCLK PCHCTRL.CHEN reads 0 (the channel runs)
  SercomSync,    // SERCOM SYNCBUSY (SWRST, ENABLE, SYSOP) stays set, USART and I2C
  I2cPhase,      // the I2C master's INTFLAG.MB and SB never rise (and no time-out)
  TcSync,        // TC0 SYNCBUSY and CTRLA.SWRST stay set
  WdtSync,       // WDT SYNCBUSY.ENABLE and WEN stay set
  NvmReady,      // NVMCTRL INTFLAG.READY stays 0; commands still run
  SysTick,       // SysTick never counts
  UsartDre,      // Serial1's INTFLAG.DRE never rises: the transmitter takes no byte
};

// The scenario's names, in the enum's order.
inline constexpr std::string_view kWithheldFlagNames[] = {
    "osc16m-ready", "gclk-sync", "gclk-channel", "sercom-sync", "i2c-phase",
    "tc-sync",      "wdt-sync",  "nvm-ready",    "systick",     "usart-dre",
};

class WithheldFlags {
 public:
  void withhold(WithheldFlag f) { bits_ |= bit(f); }
  bool withheld(WithheldFlag f) const { return (bits_ & bit(f)) != 0; }
  void clear() { bits_ = 0; }

 private:
  static constexpr std::uint16_t bit(WithheldFlag f) { return static_cast<std::uint16_t>(1u << static_cast<unsigned>(f)); }
  std::uint16_t bits_ = 0;
};

}  // namespace board::sim
