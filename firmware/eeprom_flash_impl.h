// EEPROMClass over the RAM image of EEPROM_EMULATION. Included once, by
// eeprom_flash.cpp.
#pragma once

#include <stddef.h>

#include "eeprom_flash.h"

namespace {
// An address outside the store would reach past the image in RAM.
bool direccion_valida(int address) { return address >= 0 && address < EEPROM_EMULATION_SIZE; }

bool imagen_entera(const EEPROM_EMULATION& imagen) {
  return imagen.signature == EEPROM_EMULATION_SIGNATURE && imagen.valid == EEPROM_EMULATION_VALID;
}

// The same test on an area as the flash holds it, from its last two words.
bool area_entera(const FlashStoreClass<EEPROM_EMULATION>& area) {
  const uint32_t lvalida = area.flash.word(offsetof(EEPROM_EMULATION, valid)) & 0xFFu;
  return lvalida == EEPROM_EMULATION_VALID && area.flash.word(offsetof(EEPROM_EMULATION, signature)) == EEPROM_EMULATION_SIGNATURE;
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
  // The main loop is blocked meanwhile (the tick keeps running), and no
  // sample is measured: only the rows whose bytes change are rewritten. A
  // write of the settings (bytes 0 to 20) is 2 row erases and 2 page writes
  // an area, some 17 ms, where the whole area would be 5 and 17, some 72 ms.
  FlashStoreClass<EEPROM_EMULATION>& primera = _desde_copia ? eeprom_storage : eeprom_copia;
  FlashStoreClass<EEPROM_EMULATION>& segunda = _desde_copia ? eeprom_copia : eeprom_storage;
  if (primera.write(_eeprom) && segunda.write(_eeprom)) {
    _desde_copia = false;
    return true;
  }
  // A command failed, or an area does not read back as written (the
  // writes went elsewhere, a row did not erase, bits did not program). The
  // answer must be what every later load gives, after a power cut too: the
  // area the load takes, compared with the image in RAM. It may already be
  // the new image (the first area was done when the second failed): the
  // settings are then stored. Otherwise the RAM image is loaded again, so
  // that it holds what is actually stored, the old image.
  FlashStoreClass<EEPROM_EMULATION>& cargada = area_entera(eeprom_storage) || !area_entera(eeprom_copia) ? eeprom_storage : eeprom_copia;
  if (cargada.flash.matches(&_eeprom)) {
    _desde_copia = &cargada == &eeprom_copia;
    return true;
  }
  init();
  return false;
}
