#include "procesado.h"

#include <Arduino.h>

#include "globals.h"

// The PC link comes with its own work.
void recepcion_pc() {}
uint16_t calculo_crc16(const uint8_t*, uint16_t) { return 0xFFFF; }
uint8_t verificar_trama(uint8_t*, uint8_t) { return 0; }
void procesar_trama(uint8_t*) {}
