// Emulated EEPROM in the device's own flash.
#pragma once
