#include "setup.h"

#include <Arduino.h>

#include "globals.h"

void PinConfig(uint8_t cinicial) {
  // Output mode keeps the level the pin already drives, so re-applying it on
  // every pass never changes an output.
  pinMode(PIN_SALIDA_IMPACTO_LEVE, PIO_OUTPUT);
  pinMode(PIN_SALIDA_IMPACTO_GRAVE, PIO_OUTPUT);
  pinMode(PIN_SALIDA_INCLINACION_PERM, PIO_OUTPUT);
  pinMode(PIN_SALIDA_INCLINACION_BASC, PIO_OUTPUT);
  pinMode(PIN_LED_1, PIO_OUTPUT);
  pinMode(PIN_LED_2, PIO_OUTPUT);
  pinMode(PIN_ENTRADA_AUX, PIO_INPUT_PULLUP);

  if (cinicial != 1) return;

  digitalWrite(PIN_SALIDA_IMPACTO_LEVE, LOW);
  digitalWrite(PIN_SALIDA_IMPACTO_GRAVE, LOW);
  digitalWrite(PIN_SALIDA_INCLINACION_PERM, LOW);
  digitalWrite(PIN_SALIDA_INCLINACION_BASC, LOW);
  digitalWrite(PIN_LED_1, HIGH);
  digitalWrite(PIN_LED_2, HIGH);

  // INT1 and INT2 of the accelerometer: held low while it does not drive them.
  pinMode(PIN_INT1_ACELEROMETRO, PIO_INPUT_PULLDOWN);
  pinMode(PIN_INT2_ACELEROMETRO, PIO_INPUT_PULLDOWN);
}
