// EEPROMClass over the RAM image of EEPROM_EMULATION. Included once, by
// eeprom_flash.cpp.
#pragma once

#include "eeprom_flash.h"

namespace {
// An address outside the store would reach past the image in RAM.
bool direccion_valida(int address) { return address >= 0 && address < EEPROM_EMULATION_SIZE; }
}  // namespace

EEPROMClass::EEPROMClass() : _initialized(false), _dirty(false), _commitASAP(true) {}

void EEPROMClass::init() {
  // The whole area image, reserved bytes included. The data bytes stay as
  // read whatever the signature: a blank area gives all 0x00 (as programmed
  // with the firmware) or all 0xFF (erased). Loading writes nothing to flash.
  eeprom_storage.read(_eeprom);
  if (_eeprom.signature != EEPROM_EMULATION_SIGNATURE) _eeprom.signature = EEPROM_EMULATION_SIGNATURE;
  _eeprom.valid = true;
  _initialized = true;
}

uint8_t EEPROMClass::read(int address) {
  if (!_initialized) init();
  if (!direccion_valida(address)) return 0xFF;  // reads like erased flash
  return _eeprom.data[address];
}

void EEPROMClass::update(int address, uint8_t value) {
  if (!_initialized) init();
  if (!direccion_valida(address)) return;
  // Only a real change makes the store dirty: a save of equal bytes costs
  // no erase and no programming.
  if (_eeprom.data[address] != value) {
    _dirty = true;
    _eeprom.data[address] = value;
  }
}

void EEPROMClass::commit() {
  if (!_initialized) init();
  if (!_dirty) return;
  _dirty = false;
  _eeprom.valid = true;
  // Erase of 5 rows and programming of 17 pages: the main loop is blocked for
  // it, the tick keeps running.
  eeprom_storage.write(_eeprom);
}
