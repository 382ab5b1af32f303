// FlashClass on the NVM controller: the RWWEE section's row erase and page
// write and the page buffer clear, with the 0xA5 command key, each waited
// for with INTFLAG.READY.
// Included once, by eeprom_flash.cpp.
#pragma once

#include <board_wait.h>

#include "almacen_flash.h"

namespace {

uint32_t leer_param_psz() { return (NVMCTRL->PARAM & NVMCTRL_PARAM_PSZ_Msk) >> NVMCTRL_PARAM_PSZ_Pos; }
uint32_t leer_param_rwweep() { return (NVMCTRL->PARAM & NVMCTRL_PARAM_RWWEEP_Msk) >> NVMCTRL_PARAM_RWWEEP_Pos; }

// Up to four source bytes as one little-endian word; the source need not be
// word-aligned. Bytes past the end of the object are taken as 0xFF, which
// leaves those flash bits as erased.
uint32_t read_unaligned_uint32(const uint8_t* pdatos, uint32_t cbytes) {
  uint32_t lpalabra = 0xFFFFFFFFu;
  for (uint32_t i = 0; i < cbytes && i < 4; i++) {
    lpalabra &= ~(0xFFu << (8 * i));
    lpalabra |= static_cast<uint32_t>(pdatos[i]) << (8 * i);
  }
  return lpalabra;
}

// A word of the object in RAM, read as one load: the object is
// word-aligned, and may_alias lets a word read bytes of any type.
typedef uint32_t __attribute__((may_alias)) PalabraDatos;

const FlashWord* palabras(const volatile void* flash_ptr) {
  return static_cast<const FlashWord*>(const_cast<const void*>(flash_ptr));
}

}  // namespace

FlashClass::FlashClass(const volatile void* flash_addr, uint32_t size)
    : PAGE_SIZE(pageSizes[leer_param_psz()]),
      PAGES(leer_param_rwweep()),
      MAX_FLASH(PAGE_SIZE * PAGES),
      ROW_SIZE(PAGE_SIZE * NVMCTRL_ROW_PAGES),
      flash_address(flash_addr),
      flash_size(size) {}

namespace {
constexpr uint16_t NVMCTRL_STATUS_ERRORES = NVMCTRL_STATUS_PROGE | NVMCTRL_STATUS_LOCKE | NVMCTRL_STATUS_NVME;
}  // namespace

// Issues one command and waits for its end; true if it ended without an
// error. During a row erase or a page write READY stays 0 and reads of the
// RWWEE section stall; the code runs on from the main array and interrupts
// are taken. The error bits stay set until cleared by writing them back
// (write-one-to-clear, from a sibling part's data sheet), so they are
// cleared before the command and read after it: PROGE for a command
// refused, LOCKE for a locked region, NVME for a failed erase or write.
// A bit still set right after its clear would fail every later command:
// NVMCTRL has no reset of its own (CTRLA holds only the command), so such
// a bit is left out of this command's verdict, and the read-back of the
// area (update) tells whether the flash took the command.
namespace {
// Bounded past the longest erase: a controller that never reports ready
// fails the command instead of stalling the pass until the watchdog.
bool esperar_listo() {
  if (!board::wait_until([] { return (NVMCTRL->INTFLAG & NVMCTRL_INTFLAG_READY) != 0; }, board::kBoundNvmReady))
    return false;
  return true;
}
}  // namespace

bool FlashClass::ejecutar_orden(uint16_t corden) {
  NVMCTRL->STATUS = NVMCTRL_STATUS_ERRORES;
  NVMCTRL->INTFLAG = NVMCTRL_INTFLAG_ERROR;
  const uint16_t cfijos = NVMCTRL->STATUS & NVMCTRL_STATUS_ERRORES;
  NVMCTRL->CTRLA = static_cast<uint16_t>(NVMCTRL_CTRLA_CMDEX_KEY | corden);
  if (!esperar_listo()) return false;
  return (NVMCTRL->STATUS & NVMCTRL_STATUS_ERRORES & ~cfijos) == 0;
}

bool FlashClass::erase(const volatile void* flash_ptr) {
  // The RWWEE commands take ADDR as the offset from the start of their
  // section in 16-bit units (the data sheet's ADDR page; a sibling part's
  // worked example erases the row at 0x00400400 with ADDR 0x200): the bus
  // address halved would point outside the 4 KB section.
  NVMCTRL->ADDR = (bus_address(flash_ptr) - RWWEE_BASE) / 2;
  return ejecutar_orden(NVMCTRL_CTRLA_CMD_RWWEEER);
}

bool FlashClass::erase(const volatile void* flash_ptr, uint32_t size) {
  const volatile uint8_t* pprimera = static_cast<const volatile uint8_t*>(flash_ptr);
  const uint32_t lfilas = size > ROW_SIZE ? (size + ROW_SIZE - 1) / ROW_SIZE : 1;
  for (uint32_t i = lfilas; i > 0; i--) {
    if (!erase(pprimera + (i - 1) * ROW_SIZE)) return false;
  }
  return true;
}

// One page at `ppagina` (its start): the page buffer cleared, filled with
// the next words of `pdatos` (`cbytes` of them left; 0xFF past them), then
// programmed.
bool FlashClass::write_page(const volatile void* ppagina, const uint8_t* pdatos, uint32_t cbytes) {
  if (!ejecutar_orden(NVMCTRL_CTRLA_CMD_PBC)) return false;  // page buffer all 0xFF
  // The page buffer takes 32-bit writes to the flash addresses of the page.
  FlashWord* pdestino = const_cast<FlashWord*>(palabras(ppagina));
  for (uint32_t l = 0; l < PAGE_SIZE && l < cbytes; l += 4) pdestino[l / 4] = read_unaligned_uint32(pdatos + l, cbytes - l);
  // ADDR was set by the last page-buffer write: that page.
  return ejecutar_orden(NVMCTRL_CTRLA_CMD_RWWEEWP);
}

bool FlashClass::write(const volatile void* flash_ptr, const void* data) {
  // Manual write: a page is programmed only on the write-page command.
  NVMCTRL->CTRLB |= NVMCTRL_CTRLB_MANW;
  const volatile uint8_t* pdestino = static_cast<const volatile uint8_t*>(flash_ptr);
  const uint8_t* porigen = static_cast<const uint8_t*>(data);
  for (uint32_t l = 0; l < flash_size; l += PAGE_SIZE) {
    if (!write_page(pdestino + l, porigen + l, flash_size - l)) return false;
  }
  return true;
}

void FlashClass::read(const volatile void* flash_ptr, void* data) {
  const FlashWord* porigen = palabras(flash_ptr);
  uint8_t* pdestino = static_cast<uint8_t*>(data);
  for (uint32_t i = 0; i < flash_size; i += 4) {
    const uint32_t lpalabra = *porigen;
    porigen++;
    for (uint32_t j = 0; j < 4 && i + j < flash_size; j++) pdestino[i + j] = static_cast<uint8_t>(lpalabra >> (8 * j));
  }
}

uint32_t FlashClass::word(uint32_t loffset) const { return palabras(flash_address)[loffset / 4]; }

uint32_t FlashClass::filas() const { return flash_size > ROW_SIZE ? (flash_size + ROW_SIZE - 1) / ROW_SIZE : 1; }

// The object's word at `loffset` as it must read in flash: from `pdatos`
// (word-aligned), 0xFF past the object's end.
uint32_t FlashClass::palabra_nueva(const uint8_t* pdatos, uint32_t loffset) const {
  if (loffset >= flash_size) return 0xFFFFFFFFu;
  if (flash_size - loffset < 4) return read_unaligned_uint32(pdatos + loffset, flash_size - loffset);
  return reinterpret_cast<const PalabraDatos*>(pdatos)[loffset / 4];
}

// Whether the area's `cbytes` bytes from `loffset` (both multiples of 4)
// read as the object's bytes of `pdatos` there; with no `pdatos`, whether
// they read erased. The object's whole words are compared in a loop of
// their own: a settings commit reads back some 1500 words, each a few
// cycles here.
bool FlashClass::coincide(uint32_t loffset, uint32_t cbytes, const uint8_t* pdatos) const {
  const FlashWord* pflash = palabras(flash_address);
  const uint32_t lfin = loffset + cbytes;
  uint32_t l = loffset;
  if (pdatos != nullptr) {
    const uint32_t lenteras = (flash_size & ~3u) < lfin ? (flash_size & ~3u) : lfin;
    const PalabraDatos* pnueva = reinterpret_cast<const PalabraDatos*>(pdatos);
    for (; l < lenteras; l += 4) {
      if (pflash[l / 4] != pnueva[l / 4]) return false;
    }
  }
  for (; l < lfin; l += 4) {
    const uint32_t lesperada = pdatos != nullptr ? palabra_nueva(pdatos, l) : 0xFFFFFFFFu;
    if (pflash[l / 4] != lesperada) return false;
  }
  return true;
}

bool FlashClass::matches(const void* data) const {
  return coincide(0, filas() * ROW_SIZE, static_cast<const uint8_t*>(data));
}

bool FlashClass::update(const void* data) {
  // Every read of the section stalls while the controller is busy: one
  // that never gets ready fails the write before the first read.
  if (!esperar_listo()) return false;
  const uint8_t* pdatos = static_cast<const uint8_t*>(data);
  const volatile uint8_t* parea = static_cast<const volatile uint8_t*>(flash_address);
  const uint32_t cfilas = filas();  // at most the RWWEE section's 16
  const uint32_t lultima = (cfilas - 1) * ROW_SIZE;  // offset of the last row

  uint32_t lcambian = 0;  // a bit for each row whose bytes differ
  for (uint32_t f = 0; f < cfilas; f++) {
    if (!coincide(f * ROW_SIZE, ROW_SIZE, pdatos)) lcambian |= 1u << f;
  }
  if (lcambian == 0) return true;  // already stored: nothing to do
  lcambian |= 1u << (cfilas - 1);

  // The last row first, read back blank: from here the object is not whole
  // until its last page is programmed again. A row that reads otherwise
  // after its erase (the erase went elsewhere, or did not take) stops the
  // write before anything is programmed onto it.
  for (uint32_t f = cfilas; f > 0;) {
    f--;
    if ((lcambian & (1u << f)) == 0) continue;
    if (!erase(parea + f * ROW_SIZE) || !coincide(f * ROW_SIZE, ROW_SIZE, nullptr)) return false;
  }

  // Of the erased rows' pages only those that must hold something are
  // programmed, in address order; the rows before the last are read back
  // before the last row's pages make the object whole again.
  NVMCTRL->CTRLB |= NVMCTRL_CTRLB_MANW;  // a page is programmed only on the write-page command
  for (uint32_t l = 0; l < flash_size; l += PAGE_SIZE) {
    if (l == lultima && !coincide(0, lultima, pdatos)) return false;
    if ((lcambian & (1u << (l / ROW_SIZE))) == 0 || pagina_en_blanco(pdatos, l)) continue;
    if (!write_page(parea + l, pdatos + l, flash_size - l)) return false;
  }
  return coincide(lultima, ROW_SIZE, pdatos);
}

// Whether the object's page at `loffset` is all 0xFF, as its erased page
// already reads.
bool FlashClass::pagina_en_blanco(const uint8_t* pdatos, uint32_t loffset) const {
  for (uint32_t l = loffset; l < loffset + PAGE_SIZE; l += 4) {
    if (palabra_nueva(pdatos, l) != 0xFFFFFFFFu) return false;
  }
  return true;
}
