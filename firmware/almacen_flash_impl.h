// FlashClass on the NVM controller: the RWWEE section's row erase and page
// write and the page buffer clear, with the 0xA5 command key, each waited
// for with INTFLAG.READY.
// Included once, by eeprom_flash.cpp.
#pragma once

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
// are taken. The error bits stay set until
// cleared (by writing them back), so they are cleared before the command and
// read after it: PROGE for a command refused, LOCKE for a locked region,
// NVME for a failed erase or write.
bool FlashClass::ejecutar_orden(uint16_t corden) {
  NVMCTRL->STATUS = NVMCTRL_STATUS_ERRORES;
  NVMCTRL->INTFLAG = NVMCTRL_INTFLAG_ERROR;
  NVMCTRL->CTRLA = static_cast<uint16_t>(NVMCTRL_CTRLA_CMDEX_KEY | corden);
  while ((NVMCTRL->INTFLAG & NVMCTRL_INTFLAG_READY) == 0) {
  }
  return (NVMCTRL->STATUS & NVMCTRL_STATUS_ERRORES) == 0;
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

bool FlashClass::write(const volatile void* flash_ptr, const void* data) {
  // Manual write: a page is programmed only on the write-page command.
  NVMCTRL->CTRLB |= NVMCTRL_CTRLB_MANW;

  FlashWord* pdestino = static_cast<FlashWord*>(const_cast<void*>(flash_ptr));
  const uint8_t* porigen = static_cast<const uint8_t*>(data);
  const uint32_t lpalabras = (flash_size + 3) / 4;
  uint32_t lpalabra = 0;

  while (lpalabra < lpalabras) {
    if (!ejecutar_orden(NVMCTRL_CTRLA_CMD_PBC)) return false;  // page buffer all 0xFF
    // The page buffer takes 32-bit writes to the flash addresses of the page.
    for (uint32_t i = 0; i < PAGE_SIZE / 4 && lpalabra < lpalabras; i++, lpalabra++) {
      const uint32_t loffset = 4 * lpalabra;
      pdestino[lpalabra] = read_unaligned_uint32(porigen + loffset, flash_size - loffset);
    }
    // ADDR was set by the last page-buffer write: that page.
    if (!ejecutar_orden(NVMCTRL_CTRLA_CMD_RWWEEWP)) return false;
  }
  return true;
}

void FlashClass::read(const volatile void* flash_ptr, void* data) {
  const FlashWord* porigen = static_cast<const FlashWord*>(const_cast<const void*>(flash_ptr));
  uint8_t* pdestino = static_cast<uint8_t*>(data);
  for (uint32_t i = 0; i < flash_size; i += 4) {
    const uint32_t lpalabra = *porigen;
    porigen++;
    for (uint32_t j = 0; j < 4 && i + j < flash_size; j++) pdestino[i + j] = static_cast<uint8_t>(lpalabra >> (8 * j));
  }
}
