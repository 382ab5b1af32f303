// The PC link on Serial1 (38400 baud, 8N1): collecting request frames,
// checking them, the debug toggle, and the read, write and mode-control
// commands with their responses.
//
// Request:  '@' "KOV" L command subcommand pos(3, high first) count data... CRC(2, high first)
// Response: '#' "KOV" L command subcommand pos(3, high first) result data... CRC(2, high first)
// CRC-16/MODBUS over every byte but the last two, sent high byte first.
#include "procesado.h"

#include <Arduino.h>

#include "adxl345.h"
#include "eeprom_flash.h"
#include "globals.h"
#include "wdt.h"

uint8_t vSalida[TAMANO_BUFFER_TX];

namespace {

constexpr uint8_t INICIO_PETICION = '@';
constexpr uint8_t INICIO_RESPUESTA = '#';
constexpr char LETRAS_TRAMA[] = "KOV";
constexpr char LETRAS_DEBUG[] = "DBG";

// Request offsets.
constexpr uint8_t POS_LONGITUD = 4;
constexpr uint8_t POS_COMANDO = 5;
constexpr uint8_t POS_SUBCOMANDO = 6;
constexpr uint8_t POS_POSICION = 7;  // 3 bytes, high first
constexpr uint8_t POS_NDATOS = 10;
constexpr uint8_t POS_DATOS = 11;

constexpr uint8_t RESULTADO_HECHO = 1;
constexpr uint8_t RESULTADO_RECHAZADO = 0;

constexpr uint16_t POLINOMIO_CRC = 0xA001;  // 0x8005 reflected

void vaciar_buffer_rx() {
  com_pc.iBytesRx = 0;
  com_pc.bufferRx[0] = 0;
}

// A range of the image is served whole or not at all. Cutting it at
// address 1023 would answer "done" for fewer bytes than asked, which the PC
// could not tell from a complete transfer; the store itself accepts only
// addresses 0 to 1023.
bool rango_en_memoria(uint16_t nAddress, uint16_t iNbBytes) {
  return static_cast<uint32_t>(nAddress) + iNbBytes <= TAMANO_MEMORIA_EEPROM;
}

// ---- Mode control ------------------------------------------------------------------

void salidas_bajas() {
  digitalWrite(PIN_SALIDA_IMPACTO_LEVE, LOW);
  digitalWrite(PIN_SALIDA_IMPACTO_GRAVE, LOW);
  digitalWrite(PIN_SALIDA_INCLINACION_PERM, LOW);
  digitalWrite(PIN_SALIDA_INCLINACION_BASC, LOW);
}

void led_apagado() {
  digitalWrite(PIN_LED_1, HIGH);
  digitalWrite(PIN_LED_2, HIGH);
}

// True when a quick test was running and has been stopped.
bool detener_test_rapido() {
  if (test.test_rapido != 1) return false;
  test.test_rapido = 0;
  test.posicion_test_rapido = 0;
  return true;
}

void parar_recargar_configurar() {
  parar_acelerometro();
  cargar_estructuras_configuracion();
  configurar_acelerometro();
}

// Test and diagnostic mode take samples without measuring them, while the
// tick goes on comparing fmedida with the thresholds: a measure left from
// before the change would go on counting as a reading that no longer
// exists (a knock frozen in it latches its alarm again at every end). 0 g
// lies below every threshold the load accepts, so the tick ends the event
// under way and compares nothing real until a normal pass measures again.
// Only on entering those modes: normal mode measures on, and a select of
// normal must not end an event that is still counting.
void olvidar_medida() { fmedida = 0.0f; }

uint8_t seleccion_modo(uint8_t d) {
  if (d == MODO_TEST) {
    olvidar_medida();
    parar_recargar_configurar();
    test.en_test = MODO_TEST;
    test.test_rapido = 1;
    test.posicion_test_rapido = 0;
  } else if (d == MODO_DIAGNOSTICO) {
    // Every sample is printed: the smallest batch gives the finest trace.
    // In memory only; the next reload brings back the stored count.
    olvidar_medida();
    parar_acelerometro();
    cmuestras_filtro = 5;
    configurar_acelerometro();
    test.en_test = MODO_DIAGNOSTICO;
  } else {
    parar_recargar_configurar();
    test.en_test = 0;
    test.test_rapido = 0;
    test.posicion_test_rapido = 0;
  }
  return RESULTADO_HECHO;
}

uint8_t test_rapido_salidas(uint8_t d) {
  test.posicion_test_rapido = 0;
  if (d == 1) {
    test.test_rapido = 1;
    return RESULTADO_HECHO;
  }
  test.test_rapido = 0;
  salidas_bajas();
  led_apagado();
  return RESULTADO_HECHO;
}

// d 1 to 4 selects pin 8, 9, 11 or 10 HIGH; d 0 all LOW.
uint8_t salidas_manual(uint8_t d) {
  if (detener_test_rapido()) led_apagado();
  if (d > 4) {
    salidas_bajas();
    return RESULTADO_RECHAZADO;
  }
  digitalWrite(PIN_SALIDA_IMPACTO_LEVE, d == 1 ? HIGH : LOW);
  digitalWrite(PIN_SALIDA_IMPACTO_GRAVE, d == 2 ? HIGH : LOW);
  digitalWrite(PIN_SALIDA_INCLINACION_PERM, d == 3 ? HIGH : LOW);
  digitalWrite(PIN_SALIDA_INCLINACION_BASC, d == 4 ? HIGH : LOW);
  return RESULTADO_HECHO;
}

// The LED's two pins are active LOW: bit 0 of d lights pin 7, bit 1 pin 6.
uint8_t led_manual(uint8_t d) {
  if (detener_test_rapido()) salidas_bajas();
  if (d > 3) {
    led_apagado();
    return RESULTADO_RECHAZADO;
  }
  digitalWrite(PIN_LED_1, (d & 1) != 0 ? LOW : HIGH);
  digitalWrite(PIN_LED_2, (d & 2) != 0 ? LOW : HIGH);
  return RESULTADO_HECHO;
}

uint8_t test_acelerometro(uint8_t d) {
  if (detener_test_rapido()) {
    led_apagado();
    salidas_bajas();
  }
  test.test_acelerometro = d == 1 ? 1 : 0;
  return RESULTADO_HECHO;
}

void control_modo(uint8_t Subcomando, uint32_t PosIni, uint8_t d) {
  uint8_t cresultado = RESULTADO_RECHAZADO;
  switch (Subcomando) {
    case SUBCOMANDO_SELECCION_MODO: cresultado = seleccion_modo(d); break;
    case SUBCOMANDO_TEST_RAPIDO: cresultado = test_rapido_salidas(d); break;
    case SUBCOMANDO_SALIDAS_MANUAL: cresultado = salidas_manual(d); break;
    case SUBCOMANDO_LED_MANUAL: cresultado = led_manual(d); break;
    case SUBCOMANDO_TEST_ACELEROMETRO: cresultado = test_acelerometro(d); break;
    default: break;  // unknown action: nothing done, refused
  }
  enviar_respuesta_pc(COMANDO_CONTROL_MODO, Subcomando, PosIni, cresultado, nullptr, 0);
}

// ---- Write ----------------------------------------------------------------------------

void escritura_pc(const uint8_t* bufferIn, uint8_t Longitud, uint8_t Subcomando, uint32_t PosIni,
                  uint8_t nDatos) {
  uint8_t vDatos[TAMANO_BUFFER_RX];
  uint8_t cresultado = RESULTADO_RECHAZADO;
  // A count beyond the data bytes the frame carries is refused: the bytes
  // after the CRC are left-overs of earlier frames, not the PC's data, and
  // writing only the bytes present would report "done" for a shorter write.
  const uint8_t cpresentes = Longitud - LONGITUD_MINIMA_TRAMA;
  if (nDatos <= cpresentes) {
    copyArray(vDatos, bufferIn, POS_DATOS, nDatos);
    cresultado = escritura_memoria(static_cast<uint16_t>(PosIni & 0xFFFF), nDatos, vDatos);
  }
  enviar_respuesta_pc(COMANDO_ESCRITURA, Subcomando, PosIni, cresultado, nullptr, 0);
  // Also after a refused write: the PC expects the stored settings in force.
  const uint8_t cmuestras_antes = cmuestras_filtro;
  cargar_estructuras_configuracion();
  // The batch read takes cmuestras_filtro samples at once, and INT1 must
  // announce batches of that size: a new count gets its FIFO watermark now,
  // by the same stop and configuration as a mode select (bypass empties
  // the FIFO, so no batch of the old size is left to read).
  if (cmuestras_filtro != cmuestras_antes) {
    parar_acelerometro();
    configurar_acelerometro();
  }
}

}  // namespace

// ---- Frame reception ----------------------------------------------------------------------

uint16_t calculo_crc16(const uint8_t* pframe, uint16_t ilongitud) {
  uint16_t ichecksum = 0xFFFF;
  for (uint16_t i = 0; i < ilongitud; ++i) {
    // A 128-byte frame takes long enough on the M0+ to be worth a kick.
    wdt_reset();
    ichecksum ^= pframe[i];
    for (uint8_t bit = 0; bit < 8; ++bit) {
      const bool lsb = (ichecksum & 1) != 0;
      ichecksum >>= 1;
      if (lsb) ichecksum ^= POLINOMIO_CRC;
    }
  }
  return ichecksum;
}

uint8_t verificar_trama(uint8_t* bufferIn, uint8_t Longitud) {
  // Never look past the bytes held: a header needs four, a length byte five.
  if (Longitud < 4 || bufferIn[0] != INICIO_PETICION) return 0;

  if (bufferIn[1] == LETRAS_TRAMA[0]) {
    if (bufferIn[2] != LETRAS_TRAMA[1] || bufferIn[3] != LETRAS_TRAMA[2]) return 0;
    if (Longitud < 5 || bufferIn[POS_LONGITUD] > Longitud) return 0;
    const uint16_t checksum_leido = static_cast<uint16_t>(bufferIn[Longitud - 2] * 256 + bufferIn[Longitud - 1]);
    const uint16_t checksum_calculado = calculo_crc16(bufferIn, Longitud - 2);
    if (checksum_leido == checksum_calculado) return 1;
    Serial1.print("fallo check:");
    Serial1.println(static_cast<unsigned int>(checksum_calculado), HEX);
    return 0;
  }

  if (bufferIn[1] == LETRAS_DEBUG[0] && bufferIn[2] == LETRAS_DEBUG[1] && bufferIn[3] == LETRAS_DEBUG[2]) {
    if (cdebug == 1) {
      cdebug = 0;
      Serial1.println(" - Debug OFF - ");
    } else {
      cdebug = 1;
      Serial1.println(" - Debug ON - ");
    }
  }
  return 0;
}

void recepcion_pc() {
  if (Serial1.available() <= 0) {
    // Unsigned difference: stays right when millis() wraps after 49.7 days.
    if (com_pc.iBytesRx != 0 && millis() - com_pc.ltimestamp > SILENCIO_FIN_TRAMA_MS) vaciar_buffer_rx();
    return;
  }

  while (Serial1.available() > 0 && com_pc.iBytesRx < TAMANO_BUFFER_RX) {
    com_pc.ltimestamp = millis();
    const uint8_t cbyte = static_cast<uint8_t>(Serial1.read());
    if (com_pc.iBytesRx == 0) {
      if (cbyte != INICIO_PETICION) continue;  // noise between frames
      com_pc.bufferRx[0] = cbyte;
      com_pc.iBytesRx = 1;
    } else {
      com_pc.bufferRx[com_pc.iBytesRx++] = cbyte;
    }
  }

  if (com_pc.iBytesRx <= 5) return;
  const uint8_t clongitud = static_cast<uint8_t>(com_pc.iBytesRx);
  if (verificar_trama(com_pc.bufferRx, clongitud) == 1) {
    procesar_trama(com_pc.bufferRx, clongitud);
    vaciar_buffer_rx();
  } else if (com_pc.iBytesRx == TAMANO_BUFFER_RX) {
    // A full buffer that fails the check can never pass it: no byte can be
    // appended, and while the PC keeps sending the silence rule never runs,
    // so the link would stay dead (and a held "@DBG" would toggle on every
    // pass). Drop it and hunt for the next '@'.
    vaciar_buffer_rx();
  }
}

// ---- Commands -------------------------------------------------------------------------------

void procesar_trama(uint8_t* bufferIn, uint8_t Longitud) {
  // A check can pass on fewer bytes than the command fields take (the CRC
  // covers whatever is held); the fields beyond would be left-overs of an
  // earlier frame, so such a frame is not run and not answered.
  if (Longitud < LONGITUD_MINIMA_TRAMA) return;

  const uint8_t Subcomando = bufferIn[POS_SUBCOMANDO];
  const uint32_t PosIni = (static_cast<uint32_t>(bufferIn[POS_POSICION]) << 16) |
                          (static_cast<uint32_t>(bufferIn[POS_POSICION + 1]) << 8) | bufferIn[POS_POSICION + 2];
  const uint8_t nDatos = bufferIn[POS_NDATOS];
  const uint8_t Comando = bufferIn[POS_COMANDO];

  switch (Comando) {
    case COMANDO_ESCRITURA: escritura_pc(bufferIn, Longitud, Subcomando, PosIni, nDatos); break;
    case COMANDO_LECTURA: exportar_memoria_eeprom(Subcomando, PosIni, nDatos); break;
    // The argument sits at offset 11 whatever the count says; in a 13-byte
    // frame that is the CRC's high byte.
    case COMANDO_CONTROL_MODO: control_modo(Subcomando, PosIni, bufferIn[POS_DATOS]); break;
    default: break;  // no response
  }
}

void exportar_memoria_eeprom(uint8_t Subcomando, uint32_t nAddress, uint8_t iNbBytes) {
  // Bytes of a refused read are sent as 0.
  uint8_t vDatos[MAX_DATOS_RESPUESTA] = {};
  // More than 51 bytes do not fit the 64-byte response: refused, with no
  // data bytes, rather than cut short under a "done" the PC could trust.
  if (iNbBytes > MAX_DATOS_RESPUESTA) {
    enviar_respuesta_pc(COMANDO_LECTURA, Subcomando, nAddress, RESULTADO_RECHAZADO, vDatos, 0);
    return;
  }
  const uint8_t cresultado = lectura_memoria(static_cast<uint16_t>(nAddress & 0xFFFF), iNbBytes, vDatos);
  enviar_respuesta_pc(COMANDO_LECTURA, Subcomando, nAddress, cresultado, vDatos, iNbBytes);
}

uint8_t lectura_memoria(uint16_t nAddress, uint8_t iNbBytes, uint8_t* bufferOut) {
  if (nAddress >= TAMANO_MEMORIA_EEPROM || !rango_en_memoria(nAddress, iNbBytes)) return RESULTADO_RECHAZADO;
  for (uint16_t i = 0; i < iNbBytes; ++i) bufferOut[i] = EEPROM.read(nAddress + i);
  return RESULTADO_HECHO;
}

uint8_t escritura_memoria(uint16_t nAddress, uint16_t iNbBytes, const uint8_t* bufferIn) {
  if (nAddress >= TAMANO_MEMORIA_EEPROM || !rango_en_memoria(nAddress, iNbBytes)) return RESULTADO_RECHAZADO;
  for (uint16_t i = 0; i < iNbBytes; ++i) EEPROM.update(nAddress + i, bufferIn[i]);
  // Writes the flash only if some byte changed. "Done" only once stored: a
  // failed commit leaves the RAM image as the flash holds it, so the reload
  // that follows the answer keeps the settings actually stored.
  return EEPROM.commit() ? RESULTADO_HECHO : RESULTADO_RECHAZADO;
}

void copyArray(uint8_t* bufferDst, const uint8_t* bufferSrc, uint16_t PosIni, uint8_t Longitud) {
  const uint8_t cbytes = Longitud < TAMANO_BUFFER_RX ? Longitud : TAMANO_BUFFER_RX;
  for (uint8_t i = 0; i < cbytes; ++i) bufferDst[i] = bufferSrc[PosIni + i];
}

void enviar_respuesta_pc(uint8_t Comando, uint8_t Subcomando, uint32_t PosEEPROM, uint8_t Resultado,
                         const uint8_t* bufferIn, uint8_t Longitud) {
  // The callers keep to 51 data bytes; never write past vSalida.
  if (Longitud > MAX_DATOS_RESPUESTA) Longitud = MAX_DATOS_RESPUESTA;
  const uint8_t lenTrama = Longitud + LONGITUD_MINIMA_TRAMA;
  vSalida[0] = INICIO_RESPUESTA;
  vSalida[1] = LETRAS_TRAMA[0];
  vSalida[2] = LETRAS_TRAMA[1];
  vSalida[3] = LETRAS_TRAMA[2];
  vSalida[4] = lenTrama;
  vSalida[5] = Comando;
  vSalida[6] = Subcomando;
  vSalida[7] = static_cast<uint8_t>(PosEEPROM >> 16);
  vSalida[8] = static_cast<uint8_t>(PosEEPROM >> 8);
  vSalida[9] = static_cast<uint8_t>(PosEEPROM);
  vSalida[10] = Resultado;
  for (uint8_t i = 0; i < Longitud; ++i) vSalida[POS_DATOS + i] = bufferIn[i];
  const uint16_t crc = calculo_crc16(vSalida, lenTrama - 2);
  vSalida[lenTrama - 2] = static_cast<uint8_t>(crc >> 8);
  vSalida[lenTrama - 1] = static_cast<uint8_t>(crc);
  Serial1.write(vSalida, lenTrama);
}
