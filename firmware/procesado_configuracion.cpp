#include "procesado.h"

#include <Arduino.h>

#include "globals.h"

// Configuration load and save come with the emulated EEPROM's work.
void verificacion_memoria() {}
void cargar_estructuras_configuracion() {}
void grabar_configuracion() {}
