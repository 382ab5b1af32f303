#include "eeprom_flash.h"

EEPROMClass EEPROM;

uint8_t EEPROMClass::read(int address) { return datos_[address]; }
void EEPROMClass::update(int address, uint8_t value) { datos_[address] = value; }
void EEPROMClass::commit() {}
void EEPROMClass::init() {}
