// Emulated EEPROM in the device's own flash: a 1024-byte store, kept in RAM
// as a copy of its flash image, loaded on first use and written back whole
// on commit when a byte changed.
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
  bool valid;            // 1 in every image written by a commit
  uint8_t reservado[3];  // no meaning; carried as loaded
  uint32_t signature;    // EEPROM_EMULATION_SIGNATURE
};

static_assert(sizeof(EEPROM_EMULATION) == 1032, "image layout");

// The flash area: the image rounded up to whole rows, starting on a row.
constexpr uint32_t TAMANO_AREA_EEPROM = (sizeof(EEPROM_EMULATION) + NVM_ROW_SIZE - 1) / NVM_ROW_SIZE * NVM_ROW_SIZE;

class EEPROMClass {
 public:
  EEPROMClass();

  // Addresses 0 to 1023.
  uint8_t read(int address);
  void update(int address, uint8_t value);
  // Erases and reprograms the flash area if an update changed a byte.
  void commit();
  // Loads the RAM image from flash; done by the first read, update or commit.
  void init();

 private:
  bool _initialized;
  EEPROM_EMULATION _eeprom;
  bool _dirty;
  bool _commitASAP;  // true from construction; nothing here consults it
};

extern FlashStoreClass<EEPROM_EMULATION> eeprom_storage;
extern EEPROMClass EEPROM;
