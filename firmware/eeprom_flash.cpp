#include "eeprom_flash.h"

#include "almacen_flash_impl.h"
#include "eeprom_flash_impl.h"

// The data area: the copy, then the primary, at the start of the RWWEE
// section, outside the firmware image, so that programming a new firmware
// leaves the settings where they are. A new chip has it erased.
KORVALT_FLASH_AREA(_dataeeprom_storage, TAMANO_DATOS_FLASH);

// Constructed before setup(), in this order.
FlashStoreClass<EEPROM_EMULATION> eeprom_copia(_dataeeprom_storage);
FlashStoreClass<EEPROM_EMULATION> eeprom_storage(_dataeeprom_storage + TAMANO_AREA_EEPROM / sizeof(FlashWord));
EEPROMClass EEPROM;
