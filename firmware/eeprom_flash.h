// Emulated EEPROM in the device's own flash: a 1024-byte store, kept in RAM
// as a copy of its flash image, loaded on first use and written back whole
// on commit when a byte changed.
//
// The image lies twice in the RWWEE section, in two areas of the same
// layout: its copy at the section's start, then the primary. A commit writes one
// area whole before it touches the other, so a power cut at any point
// leaves at least one of them whole, holding the old image or the new one.
// An area is whole while its valid flag and signature are in place; they
// are its last bytes, erased first and programmed last.
//
// The member functions of EEPROMClass are defined in eeprom_flash_impl.h,
// compiled once by eeprom_flash.cpp.
#pragma once

#include <stdint.h>

#include "almacen_flash.h"

constexpr int EEPROM_EMULATION_SIZE = 1024;
constexpr uint32_t EEPROM_EMULATION_SIGNATURE = 0xBADA55u;

// The image exactly as it lies in flash, little-endian.
struct EEPROM_EMULATION {
  uint8_t data[EEPROM_EMULATION_SIZE];
  uint8_t valid;         // 1 in every image written by a commit
  uint8_t reservado[3];  // no meaning; carried as loaded
  uint32_t signature;    // EEPROM_EMULATION_SIGNATURE
};

static_assert(sizeof(EEPROM_EMULATION) == 1032, "image layout");

constexpr uint8_t EEPROM_EMULATION_VALID = 1;

// One area: the image rounded up to whole rows, starting on a row.
constexpr uint32_t TAMANO_AREA_EEPROM = (sizeof(EEPROM_EMULATION) + NVM_ROW_SIZE - 1) / NVM_ROW_SIZE * NVM_ROW_SIZE;
// The data area in the RWWEE section: the copy, then the primary.
constexpr uint32_t TAMANO_DATOS_FLASH = 2 * TAMANO_AREA_EEPROM;
static_assert(TAMANO_DATOS_FLASH <= RWWEE_SIZE, "both areas lie in the RWWEE section");

class EEPROMClass {
 public:
  EEPROMClass();

  // Addresses 0 to 1023.
  uint8_t read(int address);
  void update(int address, uint8_t value);
  // Writes the image to both areas if an update changed a byte, each read
  // back; true when it is stored, that is, when the area a load takes from
  // now on holds it. False otherwise: the RAM image is then loaded again
  // from flash, so it holds what is actually stored.
  bool commit();
  // Loads the RAM image from flash; done by the first read, update or
  // commit. The primary if whole, else the copy if whole, else the primary
  // as it stands (blank, or written by something else).
  void init();

 private:
  bool _initialized;
  EEPROM_EMULATION _eeprom;
  bool _dirty;
  bool _commitASAP;  // true from construction; nothing here consults it
  bool _desde_copia;  // loaded from the copy: the primary is not whole
};

extern FlashStoreClass<EEPROM_EMULATION> eeprom_storage;  // the primary area
extern FlashStoreClass<EEPROM_EMULATION> eeprom_copia;    // its copy
extern EEPROMClass EEPROM;
