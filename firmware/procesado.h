// Configuration load and save, and the PC link: frame reception, checking
// and commands.
#pragma once

#include <stdint.h>

void verificacion_memoria();
void cargar_estructuras_configuracion();
void grabar_configuracion();

// Serial step of the main loop: collects request bytes and runs a valid frame.
void recepcion_pc();
uint16_t calculo_crc16(const uint8_t* pframe, uint16_t ilongitud);
uint8_t verificar_trama(uint8_t* bufferIn, uint8_t Longitud);
void procesar_trama(uint8_t* bufferIn);
