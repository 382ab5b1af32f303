// Shared records and globals of the sensor firmware, and the routines of the
// main file that other parts of the firmware (and the host tests) call.
//
// Ownership between the 1 ms tick and the main loop: the tick sets, the main
// loop clears or reloads. Every shared variable is a byte, a halfword or an
// aligned 32-bit word, so each access is a single load or store on the
// Cortex-M0+ and neither side ever sees a torn value.
#pragma once

#include <stdint.h>

// ---- Version shown in the banner -------------------------------------------
constexpr uint8_t VERSION_HW = 1;
constexpr uint8_t VERSION_FW_MAYOR = 1;
constexpr uint8_t VERSION_FW_MENOR = 0;

// ---- Board pins -------------------------------------------------------------
constexpr uint8_t PIN_SALIDA_IMPACTO_LEVE = 8;         // PA04, light-impact alarm output
constexpr uint8_t PIN_SALIDA_IMPACTO_GRAVE = 9;        // PA05, severe-impact alarm output
constexpr uint8_t PIN_SALIDA_INCLINACION_PERM = 11;    // PA07, permanent-tilt output
constexpr uint8_t PIN_SALIDA_INCLINACION_BASC = 10;    // PA06, rocking-tilt output
constexpr uint8_t PIN_LED_1 = 7;                       // PA17, status LED
constexpr uint8_t PIN_LED_2 = 6;                       // PA16, status LED
constexpr uint8_t PIN_ENTRADA_AUX = 22;                // PA03, pull-up input, not read
constexpr uint8_t PIN_INT1_ACELEROMETRO = 17;          // PA25, ADXL345 INT1 (data ready)
constexpr uint8_t PIN_INT2_ACELEROMETRO = 16;          // PA24, pull-down input, not read

// ---- Operating modes (test.en_test) ------------------------------------------
constexpr uint8_t MODO_TEST = 1;
constexpr uint8_t MODO_DIAGNOSTICO = 100;

// ---- Measure selector (config_impacto.ceje) -----------------------------------
constexpr uint8_t EJE_X = 0;
constexpr uint8_t EJE_Y = 1;
constexpr uint8_t EJE_Z = 2;
constexpr uint8_t EJE_MAGNITUD = 3;

// Full resolution: 3.9 mg per raw count.
constexpr double G_POR_CUENTA = 0.0039;

// ---- Event values of a detection (fvalores_leve, fvalores_grave) --------------
constexpr uint8_t VALOR_TR = 0;  // first measure above the threshold
constexpr uint8_t VALOR_PK = 1;  // highest measure after it
constexpr uint8_t VALOR_AL = 2;  // measure when the alarm latched

// ---- Debug message codes (cmensaje_debug) --------------------------------------
constexpr uint8_t CODIGO_DETECCION_GRAVE = 1;
constexpr uint8_t CODIGO_FIN_GRAVE = 2;
constexpr uint8_t CODIGO_DETECCION_LEVE = 3;
constexpr uint8_t CODIGO_FIN_LEVE = 4;
constexpr uint8_t CODIGO_ESTADO = 5;

// ---- Status LED patterns (cled_estado) -----------------------------------------
constexpr uint8_t LED_REPOSO = 1;         // no alarm: pin 6 pulses once a second
constexpr uint8_t LED_IMPACTO_LEVE = 2;   // pin 7 pulses once a second
constexpr uint8_t LED_IMPACTO_GRAVE = 3;  // pin 7 pulses five times a second

// ---- Records -----------------------------------------------------------------
struct stconfig_impacto {
  uint8_t ceje;  // 0 X, 1 Y, 2 Z, 3 magnitude of the three axes
  uint8_t cenable_leve;
  float fumbral_impacto_leve;  // g
  uint16_t iretardo_impacto_leve;  // ms (ticks above the threshold)
  uint8_t ctiempo_alarma_impacto_leve;  // s
  uint8_t cinvertir_leve;
  uint8_t cenable_grave;
  float fumbral_impacto_grave;  // g
  uint16_t iretardo_impacto_grave;  // ms
  uint8_t ctiempo_alarma_impacto_grave;  // s
  uint8_t cinvertir_grave;
};

struct stconfig_inclinacion {
  uint8_t ceje;
  uint8_t cenable_permanente;
  uint8_t cumbral_permanente;
  uint16_t iretardo_permanente;
  uint8_t cinvertir_permanente;
  uint8_t cenable_basculante;
  uint8_t cinvertir_basculante;
};

// One three-axis sample in raw counts (3.9 mg each at full resolution).
struct aceleracion {
  int16_t acc_x;
  int16_t acc_y;
  int16_t acc_z;
};

struct sttest {
  uint8_t en_test;  // 1 test mode, 100 diagnostic mode, else normal mode
  uint8_t test_rapido;
  uint8_t posicion_test_rapido;
  uint8_t test_acelerometro;
};

constexpr uint16_t TAMANO_BUFFER_RX = 128;

struct stcom_pc {
  uint16_t iBytesRx;
  uint32_t ltimestamp;  // millis() when the latest byte was read
  uint8_t bufferRx[TAMANO_BUFFER_RX];
};

// ---- Configuration -------------------------------------------------------------
extern stconfig_impacto config_impacto;
extern stconfig_inclinacion config_inclinacion;
extern uint8_t cmuestras_filtro;  // samples averaged per reading: 5, 10 or 15

// ---- Run-time state ------------------------------------------------------------
extern sttest test;
extern stcom_pc com_pc;
extern uint8_t cdebug;
extern uint8_t cled_estado;
extern float fmedida;  // g, written by the main loop only

// Alarms and detection, set by the tick.
extern uint8_t cimpacto_leve;
extern uint8_t cimpacto_grave;
extern uint16_t iretardo_impacto_leve;
extern uint16_t iretardo_impacto_grave;
extern uint16_t itemporizado_impacto_leve;   // units of 100 ms
extern uint16_t itemporizado_impacto_grave;  // units of 100 ms
extern float fvalores_leve[3];   // tr, pk, al of the latest light event (g)
extern float fvalores_grave[3];  // tr, pk, al of the latest severe event (g)
extern uint8_t cinclinacion_permanente;  // tilt alarms: never set, outputs 11 and 10
extern uint8_t cinclinacion_basculante;

// Tick state.
extern uint8_t cestado_int1;
extern uint8_t cseguridad_on_int1;
extern uint8_t cseguridad_off_int1;
extern uint8_t cdatos_ready;
extern uint8_t cacciones_cada_10ms;
extern uint8_t cacciones_cada_100ms;
extern uint8_t cacciones_cada_1s;
extern uint8_t ctimer_led_estado;  // LED phase 0..9, 100 ms each
extern uint8_t ctimeout_acelerometro;  // silence countdown, units of 100 ms
extern uint8_t cmensaje_debug;  // pending debug message code, 0 none

// ---- Routines of the main file ----------------------------------------------------
void setup();
void loop();
void inicializacion_dispositivo();
void setup_timerTC0(uint32_t prescaler, uint32_t ccVal);
void start_timerTC0();
void interrupcion_timer_cada_miliseg();

// Measure, outputs and LED of a normal pass.
uint16_t raiz_entera_inferior(uint32_t lsuma);
void calcular_medida(const aceleracion& acMedida);
void actualizar_salidas();
void actualizar_led();

// Mode steps of the main loop: the paced test step, the diagnostic step and
// the pending debug message of the normal step. They act on the main loop's
// latest averaged sample (and the time of the next test step).
void paso_test(aceleracion& acMedida, uint32_t& t_actuacion_test);
void paso_diagnostico(aceleracion& acMedida);
void imprimir_mensaje_debug(const aceleracion& acMedida);
