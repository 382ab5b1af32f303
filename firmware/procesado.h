// Configuration load and save, and the PC link: frame reception, checking
// and commands.
#pragma once

#include <stdint.h>

void verificacion_memoria();
void cargar_estructuras_configuracion();
void grabar_configuracion();

// ---- PC link ---------------------------------------------------------------------

constexpr uint16_t TAMANO_MEMORIA_EEPROM = 1024;  // bytes of the emulated EEPROM image
constexpr uint8_t TAMANO_BUFFER_TX = 64;          // vSalida
constexpr uint8_t LONGITUD_MINIMA_TRAMA = 13;     // header, command fields and CRC, no data
constexpr uint8_t MAX_DATOS_RESPUESTA = TAMANO_BUFFER_TX - LONGITUD_MINIMA_TRAMA;  // 51
constexpr uint32_t SILENCIO_FIN_TRAMA_MS = 3000;  // silence that drops a partial frame

// Commands (request offset 5) and the subcommands of mode control.
constexpr uint8_t COMANDO_LECTURA = 0;
constexpr uint8_t COMANDO_ESCRITURA = 1;
constexpr uint8_t COMANDO_CONTROL_MODO = 3;
constexpr uint8_t SUBCOMANDO_SELECCION_MODO = 0;
constexpr uint8_t SUBCOMANDO_TEST_RAPIDO = 1;
constexpr uint8_t SUBCOMANDO_SALIDAS_MANUAL = 2;
constexpr uint8_t SUBCOMANDO_LED_MANUAL = 3;
constexpr uint8_t SUBCOMANDO_TEST_ACELEROMETRO = 4;

// The latest response frame sent to the PC.
extern uint8_t vSalida[TAMANO_BUFFER_TX];

// Serial step of the main loop: collects request bytes and runs a valid frame.
void recepcion_pc();
uint16_t calculo_crc16(const uint8_t* pframe, uint16_t ilongitud);
uint8_t verificar_trama(uint8_t* bufferIn, uint8_t Longitud);
// Runs the request held in bufferIn; Longitud is the number of bytes the
// frame holds (the check's count), so that no field is taken from beyond it.
void procesar_trama(uint8_t* bufferIn, uint8_t Longitud);
void exportar_memoria_eeprom(uint8_t Subcomando, uint32_t nAddress, uint8_t iNbBytes);
uint8_t lectura_memoria(uint16_t nAddress, uint8_t iNbBytes, uint8_t* bufferOut);
uint8_t escritura_memoria(uint16_t nAddress, uint16_t iNbBytes, const uint8_t* bufferIn);
void copyArray(uint8_t* bufferDst, const uint8_t* bufferSrc, uint16_t PosIni, uint8_t Longitud);
void enviar_respuesta_pc(uint8_t Comando, uint8_t Subcomando, uint32_t PosEEPROM, uint8_t Resultado,
                         const uint8_t* bufferIn, uint8_t Longitud);
