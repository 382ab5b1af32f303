#include "board/sim/peripherals/gclk_model.h"

#include <chip/saml21e17b.h>

#include <algorithm>
#include <cstddef>
#include <iterator>

#include "board/sim/peripherals/oscctrl_model.h"
#include "board/sim/peripherals/register_table.h"
#include "board/sim/host/virtual_board.h"

namespace board::sim {

namespace {
using Layout = ::Gclk;
constexpr std::uint32_t kSyncbusy = offsetof(Layout, SYNCBUSY);
constexpr std::uint32_t kGenctrl = offsetof(Layout, GENCTRL);
static_assert(GclkModel::kPchctrl == offsetof(Layout, PCHCTRL) && GclkModel::kChannels == std::size(Layout{}.PCHCTRL) &&
              GclkModel::kGenerators == sizeof(Layout::GENCTRL) / sizeof(Layout::GENCTRL[0]));

// GENCTRL: SRC 3:0, GENEN 8, IDC 9, OOV 10, OE 11, DIVSEL 12, RUNSTDBY 13,
// DIV 31:16; PCHCTRL: GEN 3:0, CHEN 6, WRTLOCK 7.
constexpr RegisterRow kRows[] = {
    KORVALT_ROW(Layout, CTRLA, 0, 0x01, Modelled::NotModelled),
    KORVALT_ROW(Layout, SYNCBUSY, 0, 0x000007FDu),
    KORVALT_ROW(Layout, GENCTRL, 0, 0xFFFF3F0Fu),
    KORVALT_ROW(Layout, PCHCTRL, 0, 0x000000CFu),
};
static_assert(rows_sound(kRows, sizeof(Layout)));
constexpr std::uint32_t kSrcUlp32k = 3;
constexpr std::uint32_t kSrcOsc16m = 6;
// A generator's new setting takes a few clocks of its source to settle
// (SYNCBUSY): three of the slower of the old and new source [U].
constexpr unsigned kSyncClocks = 3;
}  // namespace

void GclkModel::reset() {
  ++epoch_;
  pchctrl_.fill(0);
  genctrl_.fill(0);
  sync_until_.fill(0);
  genctrl_[0] = GCLK_GENCTRL_SRC_OSC16M | GCLK_GENCTRL_GENEN;  // the CPU clock from OSC16M
  genctrl_before_ = genctrl_;
}

std::uint32_t GclkModel::generator_hz(unsigned n) const {
  const std::uint32_t g = genctrl_[n];
  if ((g & GCLK_GENCTRL_GENEN) == 0) return 0;
  std::uint32_t src = 0;
  switch (g & GCLK_GENCTRL_SRC_Msk) {
    case kSrcUlp32k: src = kUlp32kHz; break;
    case kSrcOsc16m: src = osc_.osc16m_hz(); break;
    default: return 0;  // sources the board does not use are not modelled
  }
  const std::uint32_t div = (g & GCLK_GENCTRL_DIV_Msk) >> GCLK_GENCTRL_DIV_Pos;
  if ((g & GCLK_GENCTRL_DIVSEL) != 0) return src >> (div + 1);
  return div > 1 ? src / div : src;
}

bool GclkModel::on_osc16m(unsigned n) const {
  auto takes = [](std::uint32_t g) { return (g & GCLK_GENCTRL_GENEN) != 0 && (g & GCLK_GENCTRL_SRC_Msk) == kSrcOsc16m; };
  return takes(genctrl_[n]) || (board_.now() < sync_until_[n] && takes(genctrl_before_[n]));
}

std::uint32_t GclkModel::channel_hz(unsigned m) const {
  if (channel_hz_epoch_ == epoch_) [[likely]]
    return channel_hz_[m];
  auto hz = [this](unsigned c) -> std::uint32_t {
    if ((pchctrl_[c] & kChen) == 0) return 0;
    const unsigned gen = pchctrl_[c] & kGenMask;
    return gen < kGenerators ? generator_hz(gen) : 0;
  };
  // An oscillator still starting changes by itself: nothing is kept then.
  if (!osc_.settled()) {
    ++epoch_;  // still moving: nothing derived from it may be kept either
    return hz(m);
  }
  for (unsigned c = 0; c < kChannels; ++c) channel_hz_[c] = hz(c);
  channel_hz_epoch_ = epoch_;
  return channel_hz_[m];
}

std::uint32_t GclkModel::read(std::uint32_t offset, unsigned size) {
  if (offset >= kPchctrl && offset < kPchctrl + 4 * kChannels) {
    const std::uint32_t v = pchctrl_[(offset - kPchctrl) / 4];
    return board_.withheld(WithheldFlag::GclkChannel) ? v & ~kChen : v;
  }
  if (offset >= kGenctrl && offset < kGenctrl + 4 * kGenerators) return genctrl_[(offset - kGenctrl) / 4];
  if (offset == kSyncbusy) {
    if (board_.withheld(WithheldFlag::GclkSync)) [[unlikely]]
      return ((1u << kGenerators) - 1) << 2;  // GENCTRLn busy: bit n + 2
    // Polling SYNCBUSY: it can only clear at the end of the last sync. A
    // wait that an interrupt cuts short sees the generators still busy.
    const Cycles last = *std::max_element(sync_until_.begin(), sync_until_.end());
    if (board_.now() < last) board_.idle_until(last);
    std::uint32_t busy = 0;
    for (unsigned n = 0; n < kGenerators; ++n)
      if (board_.now() < sync_until_[n]) busy |= gclk_syncbusy_genctrl(n);
    return busy;
  }
  return board_.unmodelled_read("GCLK", kRows, offset, size);
}

void GclkModel::write(std::uint32_t offset, unsigned size, std::uint32_t value) {
  value &= implemented_bits(kRows, offset, size);
  if (offset >= kGenctrl && offset < kGenctrl + 4 * kGenerators) {
    const unsigned n = (offset - kGenctrl) / 4;
    const std::uint32_t before = generator_hz(n);
    genctrl_before_[n] = genctrl_[n];
    genctrl_[n] = value;
    const std::uint32_t slower = std::min(before != 0 ? before : kUlp32kHz, std::max(generator_hz(n), kUlp32kHz));
    sync_until_[n] = board_.now() + kSyncClocks * (kCpuHz + slower - 1) / slower;
    changed();
    return;
  }
  if (offset < kPchctrl || offset >= kPchctrl + 4 * kChannels)
    return board_.unmodelled_write("GCLK", kRows, offset, size, value);
  auto& reg = pchctrl_[(offset - kPchctrl) / 4];
  if ((reg & kWrtlock) != 0) return;  // locked until a power reset
  reg = value & (kGenMask | kChen | kWrtlock);
  changed();
}

}  // namespace board::sim
