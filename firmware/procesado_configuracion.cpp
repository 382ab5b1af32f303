// Configuration in the emulated EEPROM: the blank test with its first-start
// defaults, the load with validation and repair, and the save.
//
// Persisted map, one byte a setting, 16-bit values high byte first,
// thresholds in tenths of g:
//   0 sample-count code (0: 5, 1: 10, 2: 15)   1 ceje   2 cenable_leve
//   3 fumbral_impacto_leve   4-5 iretardo_impacto_leve
//   6 ctiempo_alarma_impacto_leve   7 cinvertir_leve   8 cenable_grave
//   9 fumbral_impacto_grave   10-11 iretardo_impacto_grave
//   12 ctiempo_alarma_impacto_grave   13 cinvertir_grave
//   14-20 config_inclinacion: ceje, cenable_permanente, cumbral_permanente,
//         iretardo_permanente (2), cinvertir_permanente, cenable_basculante;
//         written by the first start only, never loaded
#include <Arduino.h>

#include "eeprom_flash.h"
#include "globals.h"
#include "procesado.h"

namespace {

constexpr int DIR_MUESTRAS = 0;
constexpr int DIR_EJE = 1;
constexpr int DIR_ENABLE_LEVE = 2;
constexpr int DIR_UMBRAL_LEVE = 3;
constexpr int DIR_RETARDO_LEVE = 4;  // and 5
constexpr int DIR_TIEMPO_LEVE = 6;
constexpr int DIR_INVERTIR_LEVE = 7;
constexpr int DIR_ENABLE_GRAVE = 8;
constexpr int DIR_UMBRAL_GRAVE = 9;
constexpr int DIR_RETARDO_GRAVE = 10;  // and 11
constexpr int DIR_TIEMPO_GRAVE = 12;
constexpr int DIR_INVERTIR_GRAVE = 13;
constexpr int DIR_INCL_EJE = 14;
constexpr int DIR_INCL_ENABLE_PERMANENTE = 15;
constexpr int DIR_INCL_UMBRAL_PERMANENTE = 16;
constexpr int DIR_INCL_RETARDO_PERMANENTE = 17;  // and 18
constexpr int DIR_INCL_INVERTIR_PERMANENTE = 19;
constexpr int DIR_INCL_ENABLE_BASCULANTE = 20;

constexpr uint8_t EJE_MAXIMO = 3;          // 3: magnitude of the three axes
constexpr double UMBRAL_MAXIMO = 15.9;     // g, compared in double precision
constexpr float UMBRAL_MINIMO_LEVE = 0.0f;   // g, exclusive
constexpr float UMBRAL_MINIMO_GRAVE = 2.0f;  // g, exclusive
constexpr uint16_t RETARDO_MAXIMO = 9999;  // ms
constexpr uint8_t TIEMPO_ALARMA_MAXIMO = 99;  // s

// Repair values.
constexpr uint8_t MUESTRAS_REPARADO = 10;
constexpr uint8_t EJE_REPARADO = 3;
constexpr uint8_t ENABLE_REPARADO = 1;
constexpr float UMBRAL_LEVE_REPARADO = 3.0f;
constexpr float UMBRAL_GRAVE_REPARADO = 5.0f;
constexpr uint16_t RETARDO_REPARADO = 100;
constexpr uint8_t TIEMPO_ALARMA_REPARADO = 10;
constexpr uint8_t INVERTIR_REPARADO = 0;

constexpr int BYTES_COMPROBADOS_EN_BLANCO = EEPROM_EMULATION_SIZE;

uint16_t leer_16(int direccion) {
  return static_cast<uint16_t>(EEPROM.read(direccion) * 256 + EEPROM.read(direccion + 1));
}

void grabar_16(int direccion, uint16_t valor) {
  EEPROM.update(direccion, static_cast<uint8_t>(valor >> 8));
  EEPROM.update(direccion + 1, static_cast<uint8_t>(valor & 0xFF));
}

// Stored byte in tenths of g to g; the single-precision quotient gives the
// same byte back through umbral_a_byte for every byte value.
float byte_a_umbral(uint8_t cvalor) { return static_cast<float>(cvalor) / 10.0f; }

// Truncated toward zero, low 8 bits kept: 3.0 g is stored as 30. Only
// validated thresholds (0.1 to 15.9 g) and the defaults are ever saved.
uint8_t umbral_a_byte(float fumbral) { return static_cast<uint8_t>(static_cast<uint32_t>(fumbral * 10.0f)); }

// The checks of one impact level, the same for both; true if a setting
// was out of its range and got its repair value.
bool reparar_nivel(uint8_t& cenable, float& fumbral, float fumbral_minimo, float fumbral_reparado,
                   uint16_t& iretardo, uint8_t& ctiempo_alarma, uint8_t& cinvertir) {
  bool reparado = false;
  if (cenable > 1) {
    cenable = ENABLE_REPARADO;
    reparado = true;
  }
  // Byte 159 gives a single-precision value just below 15.9 and passes.
  if (static_cast<double>(fumbral) > UMBRAL_MAXIMO || fumbral <= fumbral_minimo) {
    fumbral = fumbral_reparado;
    reparado = true;
  }
  if (iretardo > RETARDO_MAXIMO) {
    iretardo = RETARDO_REPARADO;
    reparado = true;
  }
  if (ctiempo_alarma == 0 || ctiempo_alarma > TIEMPO_ALARMA_MAXIMO) {
    ctiempo_alarma = TIEMPO_ALARMA_REPARADO;
    reparado = true;
  }
  if (cinvertir > 1) {
    cinvertir = INVERTIR_REPARADO;
    reparado = true;
  }
  return reparado;
}

// Bytes 14 to 20. The load never reads them, so config_inclinacion holds
// what was stored only right after the first start set it: they are written
// then and never by a save after a load, which would put over them values
// that were never read from them.
void grabar_inclinacion() {
  EEPROM.update(DIR_INCL_EJE, config_inclinacion.ceje);
  EEPROM.update(DIR_INCL_ENABLE_PERMANENTE, config_inclinacion.cenable_permanente);
  EEPROM.update(DIR_INCL_UMBRAL_PERMANENTE, config_inclinacion.cumbral_permanente);
  grabar_16(DIR_INCL_RETARDO_PERMANENTE, config_inclinacion.iretardo_permanente);
  EEPROM.update(DIR_INCL_INVERTIR_PERMANENTE, config_inclinacion.cinvertir_permanente);
  EEPROM.update(DIR_INCL_ENABLE_BASCULANTE, config_inclinacion.cenable_basculante);
}

bool en_blanco(uint8_t cvalor) { return cvalor == 0x00 || cvalor == 0xFF; }

void imprimir_configuracion() {
  Serial1.println("cargado:");
  Serial1.print("m:");
  Serial1.println(cmuestras_filtro);
  Serial1.print("e:");
  Serial1.println(config_impacto.ceje);
  Serial1.print("ul:");
  Serial1.println(static_cast<double>(config_impacto.fumbral_impacto_leve), 2);
  Serial1.print("rl:");
  Serial1.println(static_cast<unsigned int>(config_impacto.iretardo_impacto_leve));
  Serial1.print("tl:");
  Serial1.println(config_impacto.ctiempo_alarma_impacto_leve);
  Serial1.print("il:");
  Serial1.println(config_impacto.cinvertir_leve);
  Serial1.print("ug:");
  Serial1.println(static_cast<double>(config_impacto.fumbral_impacto_grave), 2);
  Serial1.print("rg:");
  Serial1.println(static_cast<unsigned int>(config_impacto.iretardo_impacto_grave));
  Serial1.print("tg:");
  Serial1.println(config_impacto.ctiempo_alarma_impacto_grave);
  Serial1.print("ig:");
  Serial1.println(config_impacto.cinvertir_grave);
}

}  // namespace

void verificacion_memoria() {
  // Blank means every byte 0x00 (as programmed with the firmware) or 0xFF
  // (erased), in any mix.
  for (int i = 0; i < BYTES_COMPROBADOS_EN_BLANCO; i++) {
    if (!en_blanco(EEPROM.read(i))) return;
  }

  cmuestras_filtro = 10;
  config_impacto.ceje = 3;
  config_impacto.fumbral_impacto_leve = 3.0f;
  config_impacto.ctiempo_alarma_impacto_leve = 10;
  config_impacto.ctiempo_alarma_impacto_grave = 10;
  config_impacto.iretardo_impacto_leve = 100;
  config_impacto.cinvertir_leve = 0;
  config_impacto.fumbral_impacto_grave = 5.0f;
  config_impacto.iretardo_impacto_grave = 100;
  config_impacto.cinvertir_grave = 0;
  config_inclinacion.ceje = 2;
  config_inclinacion.cumbral_permanente = 45;
  config_inclinacion.iretardo_permanente = 100;
  config_inclinacion.cinvertir_permanente = 0;
  // The enable fields keep their start-up values and are saved as they are.
  grabar_inclinacion();
  grabar_configuracion();
}

void cargar_estructuras_configuracion() {
  // The first access loads the image from flash (a copy of 1032 bytes); it
  // is done here, before interrupts are masked, so that the masked span
  // below reads RAM only.
  const uint8_t ccodigo_muestras = EEPROM.read(DIR_MUESTRAS);
  uint8_t cerror = 0;

  // The tick reads config_impacto every millisecond. Masked, it sees either
  // the old settings or the new, validated ones, never a mix of the two nor
  // a value before its repair. The span is RAM reads and soft-float
  // arithmetic, some 2000 cycles with the two divisions (about 0.25 ms at
  // 8 MHz, less than one tick period): a compare match that falls inside is
  // taken late, not lost.
  noInterrupts();

  switch (ccodigo_muestras) {
    case 0: cmuestras_filtro = 5; break;
    case 1: cmuestras_filtro = 10; break;
    case 2: cmuestras_filtro = 15; break;
    default:
      cmuestras_filtro = MUESTRAS_REPARADO;
      cerror = 1;
      break;
  }

  // Every field first, then the checks; config_inclinacion is not loaded.
  config_impacto.ceje = EEPROM.read(DIR_EJE);
  config_impacto.cenable_leve = EEPROM.read(DIR_ENABLE_LEVE);
  config_impacto.fumbral_impacto_leve = byte_a_umbral(EEPROM.read(DIR_UMBRAL_LEVE));
  config_impacto.iretardo_impacto_leve = leer_16(DIR_RETARDO_LEVE);
  config_impacto.ctiempo_alarma_impacto_leve = EEPROM.read(DIR_TIEMPO_LEVE);
  config_impacto.cinvertir_leve = EEPROM.read(DIR_INVERTIR_LEVE);
  config_impacto.cenable_grave = EEPROM.read(DIR_ENABLE_GRAVE);
  config_impacto.fumbral_impacto_grave = byte_a_umbral(EEPROM.read(DIR_UMBRAL_GRAVE));
  config_impacto.iretardo_impacto_grave = leer_16(DIR_RETARDO_GRAVE);
  config_impacto.ctiempo_alarma_impacto_grave = EEPROM.read(DIR_TIEMPO_GRAVE);
  config_impacto.cinvertir_grave = EEPROM.read(DIR_INVERTIR_GRAVE);

  if (config_impacto.ceje > EJE_MAXIMO) {
    config_impacto.ceje = EJE_REPARADO;
    cerror = 1;
  }
  if (reparar_nivel(config_impacto.cenable_leve, config_impacto.fumbral_impacto_leve, UMBRAL_MINIMO_LEVE,
                    UMBRAL_LEVE_REPARADO, config_impacto.iretardo_impacto_leve,
                    config_impacto.ctiempo_alarma_impacto_leve, config_impacto.cinvertir_leve))
    cerror = 1;
  if (reparar_nivel(config_impacto.cenable_grave, config_impacto.fumbral_impacto_grave, UMBRAL_MINIMO_GRAVE,
                    UMBRAL_GRAVE_REPARADO, config_impacto.iretardo_impacto_grave,
                    config_impacto.ctiempo_alarma_impacto_grave, config_impacto.cinvertir_grave))
    cerror = 1;

  interrupts();

  // Text and flash work take milliseconds: never with interrupts masked.
  if (cdebug != 0) imprimir_configuracion();
  if (cerror == 1) grabar_configuracion();
}

// The settings the load reads, bytes 0 to 13; every other byte stays as
// stored.
void grabar_configuracion() {
  uint8_t ccodigo_muestras;
  switch (cmuestras_filtro) {
    case 5: ccodigo_muestras = 0; break;
    case 10: ccodigo_muestras = 1; break;
    case 15: ccodigo_muestras = 2; break;
    default:
      cmuestras_filtro = 10;
      ccodigo_muestras = 1;
      break;
  }

  EEPROM.update(DIR_MUESTRAS, ccodigo_muestras);
  EEPROM.update(DIR_EJE, config_impacto.ceje);
  EEPROM.update(DIR_ENABLE_LEVE, config_impacto.cenable_leve);
  EEPROM.update(DIR_UMBRAL_LEVE, umbral_a_byte(config_impacto.fumbral_impacto_leve));
  grabar_16(DIR_RETARDO_LEVE, config_impacto.iretardo_impacto_leve);
  EEPROM.update(DIR_TIEMPO_LEVE, config_impacto.ctiempo_alarma_impacto_leve);
  EEPROM.update(DIR_INVERTIR_LEVE, config_impacto.cinvertir_leve);
  EEPROM.update(DIR_ENABLE_GRAVE, config_impacto.cenable_grave);
  EEPROM.update(DIR_UMBRAL_GRAVE, umbral_a_byte(config_impacto.fumbral_impacto_grave));
  grabar_16(DIR_RETARDO_GRAVE, config_impacto.iretardo_impacto_grave);
  EEPROM.update(DIR_TIEMPO_GRAVE, config_impacto.ctiempo_alarma_impacto_grave);
  EEPROM.update(DIR_INVERTIR_GRAVE, config_impacto.cinvertir_grave);
  // Writes flash only if some byte changed.
  EEPROM.commit();
}
