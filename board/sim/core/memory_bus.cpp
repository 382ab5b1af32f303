// The core's memory bus: flash holding the image, SRAM, the RWWEE
// section through the flash model and the peripherals through the board.
#include "board/sim/core/core_state.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace board::sim::cpu {

void CortexM0Plus::State::sram_read(std::uint32_t address, void* out, std::size_t bytes) const {
  std::memcpy(out, sram.data() + (address - kSramBase), bytes);
}

void CortexM0Plus::State::sram_write(std::uint32_t address, const void* in, std::size_t bytes) {
  // Page by page: Unicorn's write for a code page, the bytes at hand for
  // the others (which Unicorn's own write would refuse as protected).
  const auto* from = static_cast<const std::uint8_t*>(in);
  while (bytes != 0) {
    const std::uint32_t offset = address - kSramBase;
    const std::size_t here = std::min<std::size_t>(bytes, kPage - offset % kPage);
    if (code_pages[offset / kPage])
      uc_mem_write(uc, address, from, here);
    else
      std::memcpy(sram.data() + offset, from, here);
    address += static_cast<std::uint32_t>(here);
    from += here;
    bytes -= here;
  }
}

bool CortexM0Plus::State::sram_store_hook(uc_engine*, uc_mem_type, std::uint64_t address, int size, std::int64_t value,
                                          void* user) {
  auto& sram = static_cast<State*>(user)->sram;
  const auto offset = static_cast<std::uint32_t>(address) - kSramBase;
  // The host is little-endian, as the core is: each size a plain store.
  switch (size) {
    case 1: sram[offset] = static_cast<std::uint8_t>(value); return true;
    case 2: {
      if (offset + 2 > kSramSize) return false;
      const auto v = static_cast<std::uint16_t>(value);
      std::memcpy(sram.data() + offset, &v, 2);
      return true;
    }
    case 4: {
      if (offset + 4 > kSramSize) return false;
      const auto v = static_cast<std::uint32_t>(value);
      std::memcpy(sram.data() + offset, &v, 4);
      return true;
    }
    default: return false;
  }
}

std::uint32_t CortexM0Plus::State::read_word(std::uint32_t address) {
  std::uint32_t v = 0;
  if (in_flash(address) && in_flash(address + 3))
    std::memcpy(&v, flash.data() + address, 4);
  else if (in_sram(address, 4))
    sram_read(address, &v, 4);
  else
    uc_mem_read(uc, address, &v, 4);
  return v;
}

std::uint32_t CortexM0Plus::State::peripheral_read(std::uint32_t address, unsigned size) {
  std::uint32_t offset = 0;
  RegisterDevice* d = board.device_at(address, offset);
  if (d == nullptr) {
    fault("bus error: read where no peripheral is modelled", address);
    return 0;
  }
  board.count_register_access();
  std::uint32_t v = d->read(offset, size);
  if (d == &nvm && offset == kNvmAddr) v = translate_to_image(v);
  return v;
}

void CortexM0Plus::State::peripheral_write(std::uint32_t address, unsigned size, std::uint32_t value) {
  std::uint32_t offset = 0;
  RegisterDevice* d = board.device_at(address, offset);
  if (d == nullptr) return fault("bus error: write where no peripheral is modelled", address);
  board.count_register_access();
  if (d == &nvm && offset == kNvmAddr) value = translate_to_model(value);
  d->write(offset, size, value);
  if (d == &nvm) read_flash_settings();
}

std::uint32_t CortexM0Plus::State::area_read(std::uint32_t address, unsigned size) {
  if (address - area_base < area_size)
    return nvm.flash_port().read(address - area_base, size);
  return size == 4 ? 0xFFFFFFFFu : (1u << (8 * size)) - 1;
}

void CortexM0Plus::State::area_write(std::uint32_t address, unsigned size, std::uint32_t value) {
  if (address - area_base >= area_size)
    return fault("store to the RWWEE section outside the data area", address);
  nvm.flash_port().write(address - area_base, size, value);
}

// ADDR holds a 16-bit offset into the RWWEE section for its commands (and
// a main-array address for the others): an offset inside the image's area
// moves to the same place in the model's. Where both lie alike, as for the
// firmware's images, nothing moves.
std::uint32_t CortexM0Plus::State::translate_to_model(std::uint32_t addr) const {
  const std::uint32_t bytes = addr * 2;
  const std::uint32_t image = area_base - kRwweeBase;
  return bytes - image < area_size ? (bytes - image + model_area_base - kRwweeBase) / 2 : addr;
}

std::uint32_t CortexM0Plus::State::translate_to_image(std::uint32_t addr) const {
  const std::uint32_t bytes = addr * 2;
  const std::uint32_t model = model_area_base - kRwweeBase;
  return bytes - model < area_size ? (bytes - model + area_base - kRwweeBase) / 2 : addr;
}

void CortexM0Plus::State::read_flash_settings() {
  const std::uint32_t ctrlb = nvm.read(kNvmCtrlb, 4);
  wait_states = (ctrlb >> 1) & 0xFu;
  cache_on = ((ctrlb >> 18) & 1u) == 0;
}

std::uint64_t CortexM0Plus::State::mmio_read(uc_engine*, std::uint64_t offset, unsigned size, void* user) {
  auto* r = static_cast<Region*>(user);
  return r->state->peripheral_read(r->base + static_cast<std::uint32_t>(offset), size);
}

void CortexM0Plus::State::mmio_write(uc_engine*, std::uint64_t offset, unsigned size, std::uint64_t value, void* user) {
  auto* r = static_cast<Region*>(user);
  r->state->peripheral_write(r->base + static_cast<std::uint32_t>(offset), size, static_cast<std::uint32_t>(value));
}

std::uint64_t CortexM0Plus::State::area_mmio_read(uc_engine*, std::uint64_t offset, unsigned size, void* user) {
  auto* r = static_cast<Region*>(user);
  return r->state->area_read(r->base + static_cast<std::uint32_t>(offset), size);
}

void CortexM0Plus::State::area_mmio_write(uc_engine*, std::uint64_t offset, unsigned size, std::uint64_t value, void* user) {
  auto* r = static_cast<Region*>(user);
  r->state->area_write(r->base + static_cast<std::uint32_t>(offset), size, static_cast<std::uint32_t>(value));
}

void CortexM0Plus::State::map_mmio(std::uint32_t base, std::uint32_t size, uc_cb_mmio_read_t rd, uc_cb_mmio_write_t wr) {
  regions.push_back(std::make_unique<Region>(Region{this, base}));
  check(uc_mmio_map(uc, base, size, rd, regions.back().get(), wr, regions.back().get()), "map a peripheral range");
}

void CortexM0Plus::State::check(uc_err e, const char* what) const {
  if (e != UC_ERR_OK) throw std::runtime_error(std::string("instruction-level core: cannot ") + what + ": " + uc_strerror(e));
}

void CortexM0Plus::State::build_memory_map() {
  for (const auto& seg : image.segments()) {
    if (!in_flash(seg.address) || seg.bytes.size() > kFlashSize - seg.address)
      throw std::runtime_error("the image has bytes outside the 128 KB flash at 0x00000000");
    std::copy(seg.bytes.begin(), seg.bytes.end(), flash.begin() + seg.address);
  }
  check(uc_mem_map_ptr(uc, kFlashBase, kFlashSize, UC_PROT_READ | UC_PROT_EXEC, flash.data()), "map flash");
  // The RWWEE section, which holds the data area, goes through the flash model.
  map_mmio(kRwweeBase, kRwweeSize, &State::area_mmio_read, &State::area_mmio_write);
  map_sram();
  // One range for the five bridges, the gaps between them included (the
  // board's models answer a bus error there): Unicorn finds the range of
  // every access that is not to flash by a binary search, and with few
  // ranges SRAM's is found at the first step.
  map_mmio(kPeripheralsBase, kPeripheralsSize, &State::mmio_read, &State::mmio_write);
  map_mmio(kSystemSpace, kSystemSpaceSize, &State::mmio_read, &State::mmio_write);
}

void CortexM0Plus::State::map_sram() {
  for (const ImageSymbol& f : image.symbols()) {
    if (!f.function || !in_sram(f.address & ~1u, std::max<std::uint32_t>(f.size, 1))) continue;
    const std::uint32_t start = (f.address & ~1u) - kSramBase;
    for (std::uint32_t page = start / kPage; page <= (start + std::max<std::uint32_t>(f.size, 1) - 1) / kPage; ++page)
      code_pages[page] = true;
  }
  for (std::uint32_t page = 0; page < code_pages.size();) {
    std::uint32_t end = page + 1;
    while (end < code_pages.size() && code_pages[end] == code_pages[page]) ++end;
    const std::uint32_t base = kSramBase + page * kPage;
    const std::uint32_t size = (end - page) * kPage;
    check(uc_mem_map_ptr(uc, base, size, UC_PROT_ALL, sram.data() + page * kPage), "map SRAM");
    // Protected after mapping: only then does Unicorn drop a store the hook
    // has made (mapped read-only at once, the store goes on, down its slow
    // path). No execute right either: a fetch there is a fault.
    if (!code_pages[page]) check(uc_mem_protect(uc, base, size, UC_PROT_READ), "protect SRAM");
    page = end;
  }
}

}  // namespace board::sim::cpu
