#include "adxl345.h"

#include <Arduino.h>
#include <Wire.h>

#include "globals.h"

// The driver comes with the accelerometer's work; until then the sensor
// behaves as if the accelerometer never answered.
void escribir_registro(uint8_t, uint8_t) {}
uint8_t leer_registro(uint8_t) { return 255; }
void configurar_acelerometro() {}
void parar_acelerometro() {}
uint8_t leer_aceleracion(int16_t*, int16_t*, int16_t*) { return 0; }
void media_aceleracion(int16_t*, int16_t*, int16_t*) {}
