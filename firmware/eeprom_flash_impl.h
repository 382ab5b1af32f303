// EEPROMClass over the RAM image of EEPROM_EMULATION. Included once, by
// eeprom_flash.cpp.
#pragma once

#include "eeprom_flash.h"

namespace {
// An address outside the store would reach past the image in RAM.
bool direccion_valida(int address) { return address >= 0 && address < EEPROM_EMULATION_SIZE; }

bool imagen_entera(const EEPROM_EMULATION& imagen) {
  return imagen.signature == EEPROM_EMULATION_SIGNATURE && imagen.valid == EEPROM_EMULATION_VALID;
}
}  // namespace

EEPROMClass::EEPROMClass() : _initialized(false), _dirty(false), _commitASAP(true), _desde_copia(false) {}

void EEPROMClass::init() {
  // The whole area image, reserved bytes included, read into the RAM image
  // itself (no second 1 KB buffer). A primary that is not whole was cut in
  // the middle of a commit, when its copy was already whole, or was never
  // written by a commit: then the data bytes stay as the primary holds them
  // whatever the signature (a blank area gives all 0xFF, or all 0x00 as an
  // older firmware image left it). Loading writes nothing to flash.
  eeprom_storage.read(_eeprom);
  _desde_copia = false;
  if (!imagen_entera(_eeprom)) {
    eeprom_copia.read(_eeprom);
    _desde_copia = imagen_entera(_eeprom);
    if (!_desde_copia) eeprom_storage.read(_eeprom);
  }
  _eeprom.signature = EEPROM_EMULATION_SIGNATURE;
  _eeprom.valid = EEPROM_EMULATION_VALID;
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

bool EEPROMClass::commit() {
  if (!_initialized) init();
  if (!_dirty) return true;
  _dirty = false;
  // First the area that does not hold the image in use, so that the other
  // stays whole until the first is: the copy, unless the image came from it.
  // Each area is an erase of 5 rows and programming of 17 pages (some
  // 70 ms): the main loop is blocked for it, the tick keeps running.
  FlashStoreClass<EEPROM_EMULATION>& primera = _desde_copia ? eeprom_storage : eeprom_copia;
  FlashStoreClass<EEPROM_EMULATION>& segunda = _desde_copia ? eeprom_copia : eeprom_storage;
  if (primera.write(_eeprom) && segunda.write(_eeprom)) {
    _desde_copia = false;
    return true;
  }
  init();
  return false;
}
