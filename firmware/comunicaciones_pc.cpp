/*
 * Frames the hardware and firmware versions between two rows of 60 asterisks on Serial1, which
 * must already be started.
 */
#include "comunicaciones_pc.h"

#include <Arduino.h>

#include "globals.h"

namespace {
void linea_de_asteriscos() {
  for (int i = 0; i < 60; ++i) Serial1.print('*');
  Serial1.println();
}
}  // namespace

void mensaje_de_bienvenida() {
  linea_de_asteriscos();
  Serial1.print("\t\tSensor de Korvalt");
  Serial1.println();
  Serial1.print("\tHw ");
  // The version constants are uint8_t, which print writes as decimal digits: 1, 1 and 0 give "Hw
  // 1" and "Fw 1.0".
  Serial1.print(VERSION_HW);
  Serial1.print("\tFw ");
  Serial1.print(VERSION_FW_MAYOR);
  Serial1.print(".");
  Serial1.print(VERSION_FW_MENOR);
  Serial1.println();
  linea_de_asteriscos();
}
