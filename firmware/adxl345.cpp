#include "adxl345.h"

#include <Arduino.h>
#include <Wire.h>

#include "globals.h"

namespace {
// The average keeps at most this many samples; cmuestras_filtro is 5, 10 or
// 15, and 15 also fits the 5-bit Samples field of FIFO_CTL.
constexpr uint8_t MAX_MUESTRAS_FILTRO = 15;

// Sets the register pointer: a complete write transfer ended by STOP. The
// part accepts STOP + START before the read as well as a repeated START.
void apuntar_registro(uint8_t cregistro) {
  Wire.beginTransmission(ADXL345_DIRECCION);
  Wire.write(cregistro);
  Wire.endTransmission();
}
}  // namespace

void escribir_registro(uint8_t cregistro, uint8_t cvalor) {
  Wire.beginTransmission(ADXL345_DIRECCION);
  Wire.write(cregistro);
  Wire.write(cvalor);
  Wire.endTransmission();
}

uint8_t leer_registro(uint8_t cregistro) {
  apuntar_registro(cregistro);
  Wire.requestFrom(ADXL345_DIRECCION, static_cast<size_t>(1));
  if (Wire.available() == 0) return ADXL345_SIN_RESPUESTA;
  const uint8_t cvalor = static_cast<uint8_t>(Wire.read());
  while (Wire.available() != 0) Wire.read();
  return cvalor;
}

void configurar_acelerometro() {
  // A read of INT_SOURCE first: it clears the latched event bits left from
  // before (Watermark, DATA_READY and Overrun clear only by data reads).
  leer_registro(ADXL345_INT_SOURCE);
  escribir_registro(ADXL345_DATA_FORMAT, ADXL345_DATA_FORMAT_FULL_RES | ADXL345_DATA_FORMAT_RANGE_16G);
  escribir_registro(ADXL345_ACT_INACT_CTL, ADXL345_ACT_INACT_NINGUNO);
  escribir_registro(ADXL345_TAP_AXES, ADXL345_TAP_NINGUNO);
  escribir_registro(ADXL345_BW_RATE, ADXL345_BW_RATE_1600HZ);
  // The data sheet asks for interrupts off while their set-up changes.
  escribir_registro(ADXL345_INT_ENABLE, ADXL345_INT_NINGUNA);
  escribir_registro(ADXL345_FIFO_CTL,
                    ADXL345_FIFO_MODE_FIFO | static_cast<uint8_t>(cmuestras_filtro & ADXL345_FIFO_SAMPLES_MASK));
  escribir_registro(ADXL345_INT_MAP, ADXL345_INT_MAP_TODAS_INT1);
  escribir_registro(ADXL345_INT_ENABLE, ADXL345_INT_WATERMARK);
  escribir_registro(ADXL345_POWER_CTL, ADXL345_POWER_CTL_MEASURE);
}

void parar_acelerometro() {
  // Bypass empties the FIFO; the Samples field is left at 1.
  escribir_registro(ADXL345_FIFO_CTL, ADXL345_FIFO_MODE_BYPASS | 1);
  escribir_registro(ADXL345_INT_ENABLE, ADXL345_INT_NINGUNA);
  escribir_registro(ADXL345_POWER_CTL, ADXL345_POWER_CTL_STANDBY);
}

namespace {
// One read of DATAX0..DATAZ1 into `muestra`: 1 when exactly six bytes came
// (the record is then written), 0 otherwise (left as it was). Inlined into
// both callers: the average's loop runs from one sample's STOP to the
// next one's START with no call between, the bus idle all that time.
[[gnu::always_inline]] inline uint8_t leer_muestra(aceleracion& muestra) {
  uint8_t cbuffer[ADXL345_BYTES_MUESTRA];
  uint8_t caux = 0;

  // One multi-byte read of DATAX0..DATAZ1: the part pops one FIFO entry per
  // read of the data registers, so the six bytes belong to one sample.
  apuntar_registro(ADXL345_DATAX0);
  Wire.requestFrom(ADXL345_DIRECCION, static_cast<size_t>(ADXL345_BYTES_MUESTRA));
  while (Wire.available() != 0) {
    const uint8_t cbyte = static_cast<uint8_t>(Wire.read());
    if (caux < ADXL345_BYTES_MUESTRA) cbuffer[caux] = cbyte;
    if (caux < 255) caux++;
  }
  if (caux != ADXL345_BYTES_MUESTRA) return 0;

  // Right-justified with sign extension: each word is the signed value.
  muestra.acc_x = static_cast<int16_t>(static_cast<uint16_t>(cbuffer[1] << 8 | cbuffer[0]));
  muestra.acc_y = static_cast<int16_t>(static_cast<uint16_t>(cbuffer[3] << 8 | cbuffer[2]));
  muestra.acc_z = static_cast<int16_t>(static_cast<uint16_t>(cbuffer[5] << 8 | cbuffer[4]));
  return 1;
}
}  // namespace

uint8_t leer_aceleracion(int16_t* x, int16_t* y, int16_t* z) {
  aceleracion muestra;
  if (leer_muestra(muestra) == 0) return 0;
  *x = muestra.acc_x;
  *y = muestra.acc_y;
  *z = muestra.acc_z;
  return 1;
}

uint8_t media_aceleracion(int16_t* x, int16_t* y, int16_t* z) {
  aceleracion acPromedio[MAX_MUESTRAS_FILTRO];
  aceleracion acDescarte;  // a read past the average's room: taken, not kept
  uint8_t ccantidad_de_medidas = 0;

  // A failed read is skipped, not repeated: the batch is the FIFO's, and a
  // retry would only take a sample of the next batch. Each read goes
  // straight into the next free entry, which a failed read leaves free.
  for (uint8_t caux = 0; caux < cmuestras_filtro; caux++) {
    aceleracion& acMedida =
        ccantidad_de_medidas < MAX_MUESTRAS_FILTRO ? acPromedio[ccantidad_de_medidas] : acDescarte;
    if (leer_muestra(acMedida) == 1 && ccantidad_de_medidas < MAX_MUESTRAS_FILTRO) ccantidad_de_medidas++;
  }

  int32_t lmedia_x = 0;
  int32_t lmedia_y = 0;
  int32_t lmedia_z = 0;
  for (uint8_t i = 0; i < ccantidad_de_medidas; i++) {
    lmedia_x += acPromedio[i].acc_x;
    lmedia_y += acPromedio[i].acc_y;
    lmedia_z += acPromedio[i].acc_z;
  }

  if (ccantidad_de_medidas == 0) {
    *x = 0;
    *y = 0;
    *z = 0;
  } else {
    // Signed division truncates toward zero.
    *x = static_cast<int16_t>(lmedia_x / ccantidad_de_medidas);
    *y = static_cast<int16_t>(lmedia_y / ccantidad_de_medidas);
    *z = static_cast<int16_t>(lmedia_z / ccantidad_de_medidas);
  }

  // Test line, on every average while a test flag is on (in any mode):
  // millis(), the reads that entered the average and the three averages in
  // raw counts, e.g. "12034(5)->X: 3<TAB>Y: -2<TAB>Z: 256".
  if (test.test_rapido == 1 || test.test_acelerometro == 1) {
    Serial1.print(millis());
    Serial1.print("(");
    Serial1.print(ccantidad_de_medidas);
    Serial1.print(")->X: ");
    Serial1.print(*x);
    Serial1.print("\tY: ");
    Serial1.print(*y);
    Serial1.print("\tZ: ");
    Serial1.print(*z);
    Serial1.println();
  }
  return ccantidad_de_medidas;
}
