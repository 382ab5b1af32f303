// ADXL345 accelerometer on I2C at 0x53.
#pragma once

#include <stdint.h>

constexpr uint8_t ADXL345_DIRECCION = 0x53;
constexpr uint8_t ADXL345_INT_SOURCE = 0x30;

void escribir_registro(uint8_t cregistro, uint8_t cvalor);
uint8_t leer_registro(uint8_t cregistro);
void configurar_acelerometro();
void parar_acelerometro();
uint8_t leer_aceleracion(int16_t* x, int16_t* y, int16_t* z);
void media_aceleracion(int16_t* x, int16_t* y, int16_t* z);
