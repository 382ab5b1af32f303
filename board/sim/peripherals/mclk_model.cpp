#include "board/sim/peripherals/mclk_model.h"

#include <cstddef>

#include "board/sim/host/virtual_board.h"

namespace board::sim {

namespace {
using Layout = ::Mclk;

// Reset values and implemented bits from the facts: the masks reset with
// every bus clock of the part on, and have a bit for each peripheral only.
// CTRLA's fields and the CKRDY interrupt are not modelled.
constexpr RegisterRow kRows[] = {
    KORVALT_ROW(Layout, CTRLA, 0, 0xFF, Modelled::NotModelled),  // [U: its fields not in the facts]
    KORVALT_ROW(Layout, INTENCLR, 0, 0x01, Modelled::NotModelled),
    KORVALT_ROW(Layout, INTENSET, 0, 0x01, Modelled::NotModelled),
    KORVALT_ROW(Layout, INTFLAG, 0x01, 0x01, Modelled::NotModelled),
    KORVALT_ROW(Layout, CPUDIV, 0x01, 0xFF),
    KORVALT_ROW(Layout, LPDIV, 0x01, 0xFF),
    KORVALT_ROW(Layout, BUPDIV, 0x01, 0xFF),
    KORVALT_ROW(Layout, AHBMASK, 0x000FFFFFu, 0x000FFFFFu),
    KORVALT_ROW(Layout, APBAMASK, 0x00001FFFu, 0x00001FFFu),
    KORVALT_ROW(Layout, APBBMASK, 0x00000017u, 0x00000017u),
    KORVALT_ROW(Layout, APBCMASK, 0x00007FFFu, 0x00007FFFu),
    KORVALT_ROW(Layout, APBDMASK, 0x000000FFu, 0x000000FFu),
    KORVALT_ROW(Layout, APBEMASK, 0x0000000Du, 0x0000000Du),
};
static_assert(rows_sound(kRows, sizeof(Layout)));
// Each reset value within its register's bits, and the bits the models ask
// for within the masks.
constexpr bool resets_within_bits() {
  for (const RegisterRow& r : kRows)
    if ((r.reset & ~r.bits) != 0) return false;
  return true;
}
static_assert(resets_within_bits());
static_assert((implemented_bits(kRows, offsetof(Layout, APBAMASK), 4) & MCLK_APBAMASK_WDT) != 0);
static_assert((implemented_bits(kRows, offsetof(Layout, APBBMASK), 4) & MCLK_APBBMASK_NVMCTRL) != 0);
static_assert((implemented_bits(kRows, offsetof(Layout, APBCMASK), 4) & MCLK_APBCMASK_TC0) != 0);
constexpr BitMasks<sizeof(Layout)> kBits{kRows};

constexpr bool modelled(const RegisterRow* r) { return r != nullptr && r->modelled == Modelled::Yes; }
}  // namespace

std::span<const RegisterRow> MclkModel::rows() { return kRows; }

void MclkModel::reset() {
  ++epoch_;
  regs_.fill(0);
  for (const RegisterRow& r : kRows)
    for (unsigned i = 0; i < r.size; ++i) regs_[r.offset + i] = static_cast<std::uint8_t>(r.reset >> (8 * i));
}

std::uint32_t MclkModel::read(std::uint32_t offset, unsigned size) {
  if (!modelled(row_at(kRows, offset)) || offset + size > regs_.size())
    return board_.unmodelled_read("MCLK", kRows, offset, size);
  std::uint32_t v = 0;
  std::memcpy(&v, regs_.data() + offset, size);
  return v;
}

void MclkModel::write(std::uint32_t offset, unsigned size, std::uint32_t value) {
  if (!modelled(row_at(kRows, offset)) || offset + size > regs_.size())
    return board_.unmodelled_write("MCLK", kRows, offset, size, value);
  value &= kBits.of(offset, size);
  std::memcpy(regs_.data() + offset, &value, size);
  ++epoch_;
  if (callback_ != nullptr) callback_(context_);
}

}  // namespace board::sim
