// Emulated EEPROM in the device's own flash: a 1024-byte store.
#pragma once

#include <stdint.h>

// Stand-in kept in RAM until the flash-backed store replaces it; the
// interface is the one the rest of the firmware uses.
class EEPROMClass {
 public:
  uint8_t read(int address);
  void update(int address, uint8_t value);
  void commit();
  void init();

 private:
  uint8_t datos_[1024];
};

extern EEPROMClass EEPROM;
