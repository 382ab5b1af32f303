// ADXL345 three-axis accelerometer on I2C at 0x53 (SDO/ALT ADDRESS at
// ground). Run at 1600 Hz, full resolution, +-16 g, with its 32-entry FIFO
// in FIFO mode and the Watermark interrupt on INT1 (board pin 17): INT1 is
// high while the FIFO holds at least cmuestras_filtro samples.
#pragma once

#include <stdint.h>

constexpr uint8_t ADXL345_DIRECCION = 0x53;

// ---- Registers (data-sheet names) ----------------------------------------------
constexpr uint8_t ADXL345_DEVID = 0x00;
constexpr uint8_t ADXL345_ACT_INACT_CTL = 0x27;
constexpr uint8_t ADXL345_TAP_AXES = 0x2A;
constexpr uint8_t ADXL345_BW_RATE = 0x2C;
constexpr uint8_t ADXL345_POWER_CTL = 0x2D;
constexpr uint8_t ADXL345_INT_ENABLE = 0x2E;
constexpr uint8_t ADXL345_INT_MAP = 0x2F;
constexpr uint8_t ADXL345_INT_SOURCE = 0x30;
constexpr uint8_t ADXL345_DATA_FORMAT = 0x31;
constexpr uint8_t ADXL345_DATAX0 = 0x32;  // X, Y, Z follow, low byte first
constexpr uint8_t ADXL345_FIFO_CTL = 0x38;
constexpr uint8_t ADXL345_FIFO_STATUS = 0x39;

constexpr uint8_t ADXL345_BYTES_MUESTRA = 6;  // DATAX0..DATAZ1

// ---- Bits ------------------------------------------------------------------------
// BW_RATE: D4 LOW_POWER, D3-D0 rate code.
constexpr uint8_t ADXL345_BW_RATE_1600HZ = 0x0E;  // normal power, 1600 Hz, 800 Hz bandwidth

// POWER_CTL: D5 Link, D4 AUTO_SLEEP, D3 Measure, D2 Sleep, D1-D0 Wakeup.
constexpr uint8_t ADXL345_POWER_CTL_MEASURE = 1u << 3;
constexpr uint8_t ADXL345_POWER_CTL_STANDBY = 0x00;

// INT_ENABLE, INT_MAP and INT_SOURCE share one layout.
constexpr uint8_t ADXL345_INT_DATA_READY = 1u << 7;
constexpr uint8_t ADXL345_INT_WATERMARK = 1u << 1;
constexpr uint8_t ADXL345_INT_OVERRUN = 1u << 0;
constexpr uint8_t ADXL345_INT_NINGUNA = 0x00;
constexpr uint8_t ADXL345_INT_MAP_TODAS_INT1 = 0x00;  // a 0 bit routes to INT1

// DATA_FORMAT: D7 SELF_TEST, D6 SPI, D5 INT_INVERT, D3 FULL_RES, D2 Justify,
// D1-D0 Range. Justify 0 is right-justified with sign extension; INT_INVERT
// 0 is active high.
constexpr uint8_t ADXL345_DATA_FORMAT_INT_INVERT = 1u << 5;
constexpr uint8_t ADXL345_DATA_FORMAT_FULL_RES = 1u << 3;
constexpr uint8_t ADXL345_DATA_FORMAT_JUSTIFY = 1u << 2;
constexpr uint8_t ADXL345_DATA_FORMAT_RANGE_16G = 0x03;

// ACT_INACT_CTL and TAP_AXES: every axis off.
constexpr uint8_t ADXL345_ACT_INACT_NINGUNO = 0x00;
constexpr uint8_t ADXL345_TAP_NINGUNO = 0x00;

// FIFO_CTL: D7-D6 FIFO_MODE, D5 Trigger (0: INT1), D4-D0 Samples.
constexpr uint8_t ADXL345_FIFO_MODE_BYPASS = 0x00;
constexpr uint8_t ADXL345_FIFO_MODE_FIFO = 0x40;
constexpr uint8_t ADXL345_FIFO_MODE_STREAM = 0x80;
constexpr uint8_t ADXL345_FIFO_MODE_TRIGGER = 0xC0;
constexpr uint8_t ADXL345_FIFO_SAMPLES_MASK = 0x1F;

// leer_registro's result when no byte came back.
constexpr uint8_t ADXL345_SIN_RESPUESTA = 255;

void escribir_registro(uint8_t cregistro, uint8_t cvalor);
uint8_t leer_registro(uint8_t cregistro);
void configurar_acelerometro();
void parar_acelerometro();
uint8_t leer_aceleracion(int16_t* x, int16_t* y, int16_t* z);
// Averages a batch of cmuestras_filtro reads; returns how many reads
// succeeded (0: the part did not answer, the average is all zero).
uint8_t media_aceleracion(int16_t* x, int16_t* y, int16_t* z);
