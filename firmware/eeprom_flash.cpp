#include "eeprom_flash.h"

#include "almacen_flash_impl.h"
#include "eeprom_flash_impl.h"

// The reserved flash area: part of the firmware image and zero there, so a
// freshly programmed device holds an all-zero image.
KORVALT_FLASH_AREA(_dataeeprom_storage, TAMANO_AREA_EEPROM);

// Constructed before setup(), in this order.
FlashStoreClass<EEPROM_EMULATION> eeprom_storage(_dataeeprom_storage);
EEPROMClass EEPROM;
