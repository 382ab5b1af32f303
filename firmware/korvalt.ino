// Korvalt impact sensor: start-up, the main loop, the TC0 timer and its 1 ms
// tick. SAML21E17B at 8 MHz with an ADXL345 on I2C.
#include <Arduino.h>
#include <Wire.h>
#include <board_start.h>
#include <board_wait.h>
#include <string.h>

#include "adxl345.h"
#include "comunicaciones_pc.h"
#include "globals.h"
#include "procesado.h"
#include "setup.h"
#include "wdt.h"

// ---- Globals ------------------------------------------------------------------

// The tick's state, in the order written (see cmake/target.cmake: the tick
// reaches it all from one address): its bytes and the impact settings
// first, where a byte load reaches them from that address in one
// instruction (offsets up to 31), then its halfwords (to 62) and its words
// (to 124). The compiler places every other global after them, in the order
// it meets them.
#if defined(KORVALT_HOST)
#define ESTADO_DEL_TICK
#else
#define ESTADO_DEL_TICK __attribute__((no_reorder))
#endif

ESTADO_DEL_TICK uint8_t cestado_int1 = 0;
ESTADO_DEL_TICK uint8_t cseguridad_on_int1 = 0;
ESTADO_DEL_TICK uint8_t cseguridad_off_int1 = 0;
ESTADO_DEL_TICK uint8_t cdatos_ready = 0;
ESTADO_DEL_TICK uint8_t cimpacto_grave = 0;
ESTADO_DEL_TICK uint8_t cimpacto_leve = 0;
ESTADO_DEL_TICK uint8_t cacciones_cada_10ms = 0;
ESTADO_DEL_TICK uint8_t cdebug = 0;
ESTADO_DEL_TICK stconfig_impacto config_impacto;
ESTADO_DEL_TICK uint8_t cacciones_cada_100ms = 0;
ESTADO_DEL_TICK uint8_t cacciones_cada_1s = 0;
ESTADO_DEL_TICK uint8_t ctimer_led_estado = 0;
ESTADO_DEL_TICK uint8_t cmensaje_debug = 0;
ESTADO_DEL_TICK uint16_t iretardo_impacto_grave = 0;
ESTADO_DEL_TICK uint16_t iretardo_impacto_leve = 0;
ESTADO_DEL_TICK uint16_t itemporizado_impacto_grave = 0;
ESTADO_DEL_TICK uint16_t itemporizado_impacto_leve = 0;
ESTADO_DEL_TICK float fmedida = 0.0f;
ESTADO_DEL_TICK float fvalores_grave[3];
ESTADO_DEL_TICK float fvalores_leve[3];
uint8_t ctimeout_acelerometro = 10;

stconfig_inclinacion config_inclinacion;
uint8_t cmuestras_filtro = 10;
sttest test;
stcom_pc com_pc;
uint8_t cled_estado = 0;
// Tilt alarms: outputs 11 and 10 follow them, but no tilt detection exists,
// so they are only ever written with 0.
uint8_t cinclinacion_permanente = 0;
uint8_t cinclinacion_basculante = 0;

namespace {
constexpr uint32_t VELOCIDAD_SERIE = 38400;  // baud, 8N1
constexpr uint32_t PRESCALER_TIMER = 1;
// MFRQ counts 0..CC0, so one period is CC0 + 1 clocks: 8001 at 8 MHz, 1.000125 ms.
constexpr uint32_t CC_TIMER = 8000;
constexpr uint8_t TC0_NIVEL_PRIORIDAD = 1;  // above every board interrupt
constexpr uint8_t TIMEOUT_ACELEROMETRO = 10;  // 100 ms units: 1 s without a sample
}  // namespace

// ---- Start-up -------------------------------------------------------------------

void setup() {
  PinConfig(1);
  Serial1.begin(VELOCIDAD_SERIE);
  Wire.begin();
  // From here on the tick runs, on the zero state of reset: both impact
  // levels are disabled until the start values are written.
  setup_timerTC0(PRESCALER_TIMER, CC_TIMER);
  start_timerTC0();
  wdt_enable(WDT_PERIOD_2X);
  wdt_reset();
  mensaje_de_bienvenida();
  // A clock or a synchronisation of the start-up that never came: one line
  // after the banner, so that the banner stays the first text.
  board::print_start_faults();
  inicializacion_dispositivo();
  verificacion_memoria();
  cargar_estructuras_configuracion();
  configurar_acelerometro();
}

void inicializacion_dispositivo() {
  cled_estado = 1;
  test.en_test = 0;
  test.test_rapido = 0;
  test.posicion_test_rapido = 0;
  fmedida = 0.0f;
  cimpacto_leve = 0;
  iretardo_impacto_leve = 0;
  itemporizado_impacto_leve = 0;
  cimpacto_grave = 0;
  iretardo_impacto_grave = 0;
  itemporizado_impacto_grave = 0;
  cmuestras_filtro = 5;
  config_impacto.ceje = 3;
  config_impacto.fumbral_impacto_leve = 2.0f;
  config_impacto.iretardo_impacto_leve = 100;
  config_impacto.cenable_leve = 1;
  config_impacto.ctiempo_alarma_impacto_leve = 5;
  config_impacto.cinvertir_leve = 0;
  fvalores_leve[0] = 0.0f;
  fvalores_leve[1] = 0.0f;
  fvalores_leve[2] = 0.0f;
  config_impacto.cenable_grave = 1;
  config_impacto.iretardo_impacto_grave = 100;
  config_impacto.fumbral_impacto_grave = 4.0f;
  config_impacto.ctiempo_alarma_impacto_grave = 5;
  config_impacto.cinvertir_grave = 0;
  fvalores_grave[0] = 0.0f;
  fvalores_grave[1] = 0.0f;
  fvalores_grave[2] = 0.0f;
  config_inclinacion.cenable_permanente = 0;
  config_inclinacion.cenable_basculante = 0;
}

// ---- Main loop --------------------------------------------------------------------

namespace {

// Clears the data-ready flag once the debounced line has fallen. Masked, so
// that a rising edge the tick raises between the test and the clear is not
// wiped out: the tick waits at most these few cycles.
void liberar_datos_ready() {
  noInterrupts();
  if (cestado_int1 == 0) cdatos_ready = 0;
  interrupts();
}

void supervisar_acelerometro() {
  if (ctimeout_acelerometro != 0) return;
  parar_acelerometro();
  configurar_acelerometro();
  ctimeout_acelerometro = TIMEOUT_ACELEROMETRO;
  Serial1.println("Acelerometro no responde");
}

// Reads the batch INT1 announced into acMedida, then INT_SOURCE. Only a
// batch with at least one sample read proves the part answers: INT1 alone
// does not (a part cut off the bus with its FIFO full keeps it high), so a
// pass that read nothing leaves the silence countdown running; otherwise it
// starts again from ctimeout (100 ms units). Inlined into each mode's step,
// so that the normal pass runs on into the measure with no return between.
__attribute__((always_inline)) inline void leer_lote(aceleracion& acMedida, uint8_t ctimeout) {
  if (media_aceleracion(&acMedida.acc_x, &acMedida.acc_y, &acMedida.acc_z) != 0) ctimeout_acelerometro = ctimeout;
  leer_registro(ADXL345_INT_SOURCE);
}

void paso_normal(aceleracion& acMedida) {
  if (cdatos_ready == 1) {
    leer_lote(acMedida, TIMEOUT_ACELEROMETRO);
    // With both levels off nobody compares the measure: it keeps its value.
    if (config_impacto.cenable_leve == 1 || config_impacto.cenable_grave == 1) calcular_medida(acMedida);
    liberar_datos_ready();
  }
  // A pending debug message goes out before the outputs are driven.
  imprimir_mensaje_debug(acMedida);
  actualizar_salidas();
  actualizar_led();
}

}  // namespace

// ---- Test mode, diagnostic mode and debug messages ------------------------------

namespace {

// The test step may wait a whole second for its sample, so its silence
// countdown is twice the normal one (100 ms units).
constexpr uint8_t TIMEOUT_ACELEROMETRO_TEST = 20;
constexpr uint32_t PERIODO_TEST_MS = 1000;
constexpr uint32_t SIN_PASO_TEST = 0;  // t_actuacion_test before the first step

// Levels of pins 8, 9, 11, 10, 7, 6 at each step of the quick output test:
// each output HIGH alone in turn; LED pin 7 goes LOW with the severe-alarm
// step, LED pin 6 with the rocking-tilt step (the LED pins light on LOW).
constexpr uint8_t NUM_PASOS_TEST_RAPIDO = 4;
constexpr uint8_t PINES_TEST_RAPIDO[6] = {
    PIN_SALIDA_IMPACTO_LEVE, PIN_SALIDA_IMPACTO_GRAVE, PIN_SALIDA_INCLINACION_PERM,
    PIN_SALIDA_INCLINACION_BASC, PIN_LED_1, PIN_LED_2};
constexpr uint8_t NIVELES_TEST_RAPIDO[NUM_PASOS_TEST_RAPIDO][6] = {
    {HIGH, LOW, LOW, LOW, HIGH, HIGH},
    {LOW, HIGH, LOW, LOW, LOW, HIGH},
    {LOW, LOW, HIGH, LOW, HIGH, HIGH},
    {LOW, LOW, LOW, HIGH, HIGH, LOW},
};

// Raw count to g, in double precision.
double cuentas_a_g(int16_t cuentas) { return cuentas * G_POR_CUENTA; }

void paso_test_rapido() {
  // Only the mode commands (0) and this step (0..3) write the position; a
  // value out of range would index past the table, so it restarts the cycle.
  uint8_t cpaso = test.posicion_test_rapido;
  if (cpaso >= NUM_PASOS_TEST_RAPIDO) cpaso = 0;
  for (uint8_t i = 0; i < 6; ++i) digitalWrite(PINES_TEST_RAPIDO[i], NIVELES_TEST_RAPIDO[cpaso][i]);
  test.posicion_test_rapido = static_cast<uint8_t>((cpaso + 1) % NUM_PASOS_TEST_RAPIDO);
}

void imprimir_linea_diagnostico(const aceleracion& acMedida) {
  Serial1.print("Impacto;");
  // Each value is held as a float, as the line has always shown it.
  const float fvalores[3] = {static_cast<float>(cuentas_a_g(acMedida.acc_x)),
                             static_cast<float>(cuentas_a_g(acMedida.acc_y)),
                             static_cast<float>(cuentas_a_g(acMedida.acc_z))};
  for (float fvalor : fvalores) {
    Serial1.print(fvalor, 2);
    Serial1.print(";");
  }
  Serial1.println();
}

void imprimir_deteccion(const char* titulo, float fvalores[3]) {
  Serial1.println(titulo);
  Serial1.print("tr:");
  Serial1.print(fvalores[0], 2);
  Serial1.print(" - pk:");
  Serial1.print(fvalores[1], 2);
  Serial1.print(" - al:");
  Serial1.print(fvalores[2], 2);
  Serial1.println();
  Serial1.println();
  // A new event starts its time above the threshold from zero; the peak
  // and level stay for the detection to reset.
  fvalores[0] = 0.0f;
}

void imprimir_estado(const aceleracion& acMedida) {
  // Before the first sample acMedida is all zero (cleared at reset): the
  // block keeps its usual shape and shows 0.00 g on every axis, the same
  // values an average with no good read gives. A working sensor always
  // shows about 1 g on some axis, and a silent one is reported by
  // "Acelerometro no responde" once a second anyway.
  Serial1.print("X:");
  Serial1.println(cuentas_a_g(acMedida.acc_x), 2);
  Serial1.print("Y:");
  Serial1.println(cuentas_a_g(acMedida.acc_y), 2);
  Serial1.print("Z:");
  Serial1.println(cuentas_a_g(acMedida.acc_z), 2);
  if (config_impacto.ceje == EJE_MAGNITUD) {
    Serial1.print("M:");
    Serial1.println(fmedida, 2);
  }
  Serial1.println();
}

}  // namespace

void paso_test(aceleracion& acMedida, uint32_t& t_actuacion_test) {
  // Not yet due while the next step time lies less than one period ahead.
  // Measured as the unsigned time still to go, so that the millis() wrap
  // (every 49.7 days) neither runs a step on every pass for a second nor
  // holds the steps back; elsewhere it decides as "millis() before the step
  // time" does.
  // 0 means no step yet since the reset: the first step is due at once,
  // whatever millis() reads (just before its wrap, 0 would otherwise lie
  // less than a period ahead and hold the step until the wrap).
  const uint32_t lfalta = t_actuacion_test - millis();
  if (t_actuacion_test != SIN_PASO_TEST && lfalta != 0 && lfalta <= PERIODO_TEST_MS) return;

  if (test.test_rapido == 1) paso_test_rapido();

  if (test.test_rapido == 1 || test.test_acelerometro == 1) {
    // Without a batch ready the countdown is left to run out.
    if (cdatos_ready == 1) {
      leer_lote(acMedida, TIMEOUT_ACELEROMETRO_TEST);
      liberar_datos_ready();
    }
  } else {
    ctimeout_acelerometro = TIMEOUT_ACELEROMETRO_TEST;
  }

  // Counted from the end of this step's work, not on a fixed grid. A step
  // time that falls on 0 is taken 1 ms later, as 0 stands for no step yet.
  t_actuacion_test = millis() + PERIODO_TEST_MS;
  if (t_actuacion_test == SIN_PASO_TEST) t_actuacion_test = 1;
}

void paso_diagnostico(aceleracion& acMedida) {
  if (cdatos_ready != 1) return;
  leer_lote(acMedida, TIMEOUT_ACELEROMETRO);
  imprimir_linea_diagnostico(acMedida);
  liberar_datos_ready();
}

void imprimir_mensaje_debug(const aceleracion& acMedida) {
  if (cdebug != 1) return;
  // Read once: the tick may post another code while this one is printed.
  const uint8_t codigo = cmensaje_debug;
  if (codigo == 0) return;

  switch (codigo) {
    case 1: imprimir_deteccion("Detectado impacto grave:", fvalores_grave); break;
    case 2:
      Serial1.println("Fin alarma impacto grave");
      Serial1.println();
      break;
    case 3: imprimir_deteccion("Detectado impacto leve:", fvalores_leve); break;
    case 4:
      Serial1.println("Fin alarma impacto leve");
      Serial1.println();
      break;
    case 5: imprimir_estado(acMedida); break;
    default: break;
  }

  // Clear only the code just printed. Printing takes milliseconds, and a
  // code the tick posted meanwhile (a detection, an alarm end) must stay
  // pending for the next pass instead of being wiped out. The test and the
  // store are two instructions on the Cortex-M0+, so the tick is masked for
  // just those few cycles.
  noInterrupts();
  if (cmensaje_debug == codigo) cmensaje_debug = 0;
  interrupts();
}

void loop() {
  // The latest averaged sample and the time of the next paced test step live
  // for the whole run.
  static aceleracion acMedida = {0, 0, 0};
  static uint32_t t_actuacion_test = 0;

  wdt_reset();
  PinConfig(0);
  supervisar_acelerometro();

  switch (test.en_test) {
    case MODO_TEST:
      paso_test(acMedida, t_actuacion_test);
      break;
    case MODO_DIAGNOSTICO:
      paso_diagnostico(acMedida);
      break;
    default:
      paso_normal(acMedida);
      break;
  }

  recepcion_pc();
}

// ---- Measure ----------------------------------------------------------------------

// The largest whole number whose square is less than lsuma (0 for 0 and 1),
// that is floor(sqrt(lsuma - 1)). Found digit by digit, two bits of the sum
// per round: 16 rounds of shifts, adds and compares at most, where counting
// odd numbers off the sum would take one round per count of the result
// (7094 for a 13-bit reading at full scale on every axis). No division and no
// FPU needed.
uint16_t raiz_entera_inferior(uint32_t lsuma) {
  if (lsuma == 0) return 0;
  uint32_t lresto = lsuma - 1;
  uint32_t lraiz = 0;
  uint32_t lbit = 1ul << 30;  // highest power of four of 32 bits
  while (lbit > lresto) lbit >>= 2;
  while (lbit != 0) {
    if (lresto >= lraiz + lbit) {
      lresto -= lraiz + lbit;
      lraiz = (lraiz >> 1) + lbit;
    } else {
      lraiz >>= 1;
    }
    lbit >>= 2;
  }
  return static_cast<uint16_t>(lraiz);
}

namespace {

// |count| without the 16-bit trap: -32768 stays 32768, not negative.
uint16_t valor_absoluto(int16_t icuenta) {
  return static_cast<uint16_t>(icuenta < 0 ? -static_cast<int32_t>(icuenta) : icuenta);
}

}  // namespace

// The measure in g from the averaged sample: one axis, or the magnitude of
// the three, by config_impacto.ceje. The sum of squares is formed unsigned:
// three 16-bit squares reach 3 * 2^30, beyond a signed 32-bit word (a 13-bit
// reading stays below 2^26 either way).
void calcular_medida(const aceleracion& acMedida) {
  uint16_t imedia;
  switch (config_impacto.ceje) {
    case EJE_X: imedia = valor_absoluto(acMedida.acc_x); break;
    case EJE_Y: imedia = valor_absoluto(acMedida.acc_y); break;
    case EJE_Z: imedia = valor_absoluto(acMedida.acc_z); break;
    default: {
      // 3, and any other value: loading repairs a selector above 3 to 3, so
      // the magnitude is what such a configuration would end up with.
      const int32_t x = acMedida.acc_x;
      const int32_t y = acMedida.acc_y;
      const int32_t z = acMedida.acc_z;
      const uint32_t laux = static_cast<uint32_t>(x * x) + static_cast<uint32_t>(y * y) + static_cast<uint32_t>(z * z);
      imedia = raiz_entera_inferior(laux);
      break;
    }
  }
  // Product in double, rounded once to float; one 32-bit store, so the tick
  // sees the old or the new measure whole.
  fmedida = static_cast<float>(imedia * G_POR_CUENTA);
}

// ---- Alarm outputs and status LED ---------------------------------------------------

namespace {

// An enabled output is HIGH when exactly one of flag and invert is 1; a
// disabled one is LOW and cancels its alarm (its remaining time keeps
// counting down in the tick). A cancelled impact alarm leaves no tr and no
// pk behind, as one that runs out does (cuenta_alarma): they are the
// cancelled event's. The tick does not touch a disabled level's values,
// so the main loop may clear them here.
void salida_alarma(uint8_t cpin, uint8_t& calarma, uint8_t cenable, uint8_t cinvertir, float* fvalores) {
  if (cenable == 1) {
    const bool bactiva = calarma == 1;
    const bool binvertida = cinvertir == 1;
    digitalWrite(cpin, bactiva != binvertida ? HIGH : LOW);
  } else {
    digitalWrite(cpin, LOW);
    if (calarma == 1 && fvalores != nullptr) {
      fvalores[VALOR_TR] = 0.0f;
      fvalores[VALOR_PK] = 0.0f;
    }
    calarma = 0;
  }
}

}  // namespace

void actualizar_salidas() {
  salida_alarma(PIN_SALIDA_IMPACTO_LEVE, cimpacto_leve, config_impacto.cenable_leve, config_impacto.cinvertir_leve,
                fvalores_leve);
  salida_alarma(PIN_SALIDA_IMPACTO_GRAVE, cimpacto_grave, config_impacto.cenable_grave,
                config_impacto.cinvertir_grave, fvalores_grave);
  // The tilt outputs record no event values.
  salida_alarma(PIN_SALIDA_INCLINACION_PERM, cinclinacion_permanente, config_inclinacion.cenable_permanente,
                config_inclinacion.cinvertir_permanente, nullptr);
  salida_alarma(PIN_SALIDA_INCLINACION_BASC, cinclinacion_basculante, config_inclinacion.cenable_basculante,
                config_inclinacion.cinvertir_basculante, nullptr);
}

// The most important active condition picks the pattern; the LED pins rest
// HIGH and the pattern is made of LOW pulses, one cycle per second of the
// tick's LED phase (0..9, 100 ms each).
void actualizar_led() {
  if (cimpacto_grave == 1) {
    cled_estado = LED_IMPACTO_GRAVE;
  } else if (cimpacto_leve == 1) {
    cled_estado = LED_IMPACTO_LEVE;
  } else if (cinclinacion_permanente == 1) {
    cled_estado = LED_IMPACTO_GRAVE;
  } else if (cinclinacion_basculante == 1) {
    cled_estado = LED_IMPACTO_LEVE;
  } else {
    cled_estado = LED_REPOSO;
  }

  // One reading of the phase for both pins, so they show the same phase.
  const uint8_t cfase = ctimer_led_estado;
  const bool binicio_ciclo = cfase < 2;  // phases 0 and 1: a 200 ms pulse
  uint8_t cnivel_led_1 = HIGH;
  uint8_t cnivel_led_2 = HIGH;
  switch (cled_estado) {
    case LED_IMPACTO_LEVE:
      if (binicio_ciclo) cnivel_led_1 = LOW;
      break;
    case LED_IMPACTO_GRAVE:
      if (cfase % 2 == 0) cnivel_led_1 = LOW;  // five pulses a second
      break;
    default:
      if (binicio_ciclo) cnivel_led_2 = LOW;
      break;
  }
  digitalWrite(PIN_LED_1, cnivel_led_1);
  digitalWrite(PIN_LED_2, cnivel_led_2);
}

// ---- TC0 timer ----------------------------------------------------------------------

namespace {

// Every wait on TC0 is bounded: a synchronisation that never ends is noted
// for the start-up report after the banner, and the set-up goes on (a tick
// that does not run then shows as a status LED that does not blink).
void anotar_si_agotada(bool llego, uint16_t fallo) {
  if (!llego) board::note_start_fault(fallo);
}

void esperar_sincronizacion_tc0() {
  anotar_si_agotada(board::wait_until([] { return TC0->SYNCBUSY == 0; }, board::kBoundSync), board::kFaultTc0);
}

uint32_t prescalerConfigBits(uint32_t prescaler) {
  switch (prescaler) {
    case 2: return TC_CTRLA_PRESCALER_DIV2;
    case 4: return TC_CTRLA_PRESCALER_DIV4;
    case 8: return TC_CTRLA_PRESCALER_DIV8;
    case 16: return TC_CTRLA_PRESCALER_DIV16;
    case 64: return TC_CTRLA_PRESCALER_DIV64;
    case 256: return TC_CTRLA_PRESCALER_DIV256;
    case 1024: return TC_CTRLA_PRESCALER_DIV1024;
    default: return TC_CTRLA_PRESCALER_DIV1;
  }
}

void resetTC() {
  TC0->CTRLA = TC0->CTRLA & ~TC_CTRLA_ENABLE;
  esperar_sincronizacion_tc0();
  TC0->CTRLA = TC_CTRLA_SWRST;
  esperar_sincronizacion_tc0();
  anotar_si_agotada(board::wait_until([] { return (TC0->CTRLA & TC_CTRLA_SWRST) == 0; }, board::kBoundSync),
                    board::kFaultTc0);
}

}  // namespace

void setup_timerTC0(uint32_t prescaler, uint32_t ccVal) {
  NVIC->ICER[0] = 1u << TC0_IRQn;
  NVIC->ICPR[0] = 1u << TC0_IRQn;
  // ARMv6-M: the priority registers take word accesses only.
  const uint32_t desplazamiento = 8 * (TC0_IRQn % 4);
  uint32_t ipr = NVIC->IPR[TC0_IRQn / 4];
  ipr &= ~(0xFFu << desplazamiento);
  ipr |= static_cast<uint32_t>(nvic_priority_byte(TC0_NIVEL_PRIORIDAD)) << desplazamiento;
  NVIC->IPR[TC0_IRQn / 4] = ipr;

  // Writing a flag back clears it, and every other flag that is set.
  TC0->INTFLAG = TC0->INTFLAG | TC_INTFLAG_MC0;

  GCLK->PCHCTRL[GCLK_PCH_TC0_TC1] = GCLK_PCHCTRL_CHEN | GCLK_PCHCTRL_GEN_GCLK0;
  anotar_si_agotada(
      board::wait_until([] { return (GCLK->PCHCTRL[GCLK_PCH_TC0_TC1] & GCLK_PCHCTRL_CHEN) != 0; }, board::kBoundSync),
      board::kFaultChannel);

  const uint32_t bits_prescaler = prescalerConfigBits(prescaler);
  resetTC();

  // Every other CTRLA field keeps its reset value: COUNT16, PRESCSYNC GCLK.
  TC0->CTRLA = TC0->CTRLA | bits_prescaler;
  esperar_sincronizacion_tc0();
  TC0->WAVE = TC_WAVE_WAVEGEN_MFRQ;
  esperar_sincronizacion_tc0();
  TC0->CC0 = static_cast<uint16_t>(ccVal);
  esperar_sincronizacion_tc0();
  TC0->INTENSET = TC_INTENSET_MC0;
}

void start_timerTC0() {
  TC0->CTRLA = TC0->CTRLA | TC_CTRLA_ENABLE;
  esperar_sincronizacion_tc0();
  NVIC->ISER[0] = 1u << TC0_IRQn;
}

// ---- The 1 ms tick --------------------------------------------------------------------

namespace {

// INT1 follows the pin on the third consecutive tick at the new level; the
// rising edge of the debounced level raises data ready.
__attribute__((always_inline)) inline void antirrebote_int1() {
  const int nivel = digitalReadFast<PIN_INT1_ACELEROMETRO>();
  if (nivel == HIGH) {
    if (cestado_int1 == 0) {
      cseguridad_on_int1++;
      if (cseguridad_on_int1 > 2) {
        cestado_int1 = 1;
        cseguridad_on_int1 = 0;
        cdatos_ready = 1;
      }
    } else {
      cseguridad_off_int1 = 0;
    }
  } else {
    if (cestado_int1 == 1) {
      cseguridad_off_int1++;
      if (cseguridad_off_int1 > 2) {
        cestado_int1 = 0;
        cseguridad_off_int1 = 0;
      }
    } else {
      cseguridad_on_int1 = 0;
    }
  }
}

// Counts down an alarm time in 100 ms units; its end clears the alarm and,
// with debug on, posts the alarm-end code (which replaces a pending one).
// The next event starts with no tr and no pk: while the alarm was latched
// the level was frozen, so the values still held are the ended event's,
// not the first and highest measure of the next one. al stays until the
// next latch writes it. An alarm cancelled by disabling its level had its
// values cleared then (salida_alarma); its time still runs out later, and
// by then the values may be those of a new event already counting, which
// stay.
__attribute__((always_inline)) inline void cuenta_alarma(uint16_t& itemporizado, uint8_t& cimpacto,
                                                          float* fvalores, uint8_t codigo_fin) {
  if (itemporizado == 0) return;
  itemporizado--;
  if (itemporizado != 0) return;
  if (cimpacto == 1) {
    fvalores[VALOR_TR] = 0.0f;
    fvalores[VALOR_PK] = 0.0f;
  }
  cimpacto = 0;
  if (cdebug == 1) cmensaje_debug = codigo_fin;
}

// Order of two floats without the soft-float compare routines (some 80
// cycles each on the M0+, six of them per tick): the IEEE-754 bit pattern
// read as a signed word orders the non-negative values; negative ones are
// mirrored below them, -0 onto +0. Same answers as the float operators for
// every value but NaN, which neither the measure (counts x 0.0039) nor a
// threshold loaded from tenths of g can be.
int32_t clave_orden(float f) {
  int32_t i;
  memcpy(&i, &f, sizeof i);
  return i < 0 ? static_cast<int32_t>(0x80000000u - static_cast<uint32_t>(i)) : i;
}

// f == 0.0f for either zero: every bit but the sign clear.
bool es_cero(float f) {
  uint32_t i;
  memcpy(&i, &f, sizeof i);
  return (i << 1) == 0;
}

// One impact level, severe or light: the same procedure on the level's own
// variables. A latched or disabled level is frozen. Otherwise each tick with
// the measure strictly above the threshold counts; the count exceeding the
// delay latches the alarm for its time. tr is the first measure of the
// event, pk the highest after it, al the measure at the latch. `lm` is the
// measure's clave_orden, worked out once for both levels.
// Inlined into the tick: passing eleven arguments would cost more than the work.
__attribute__((always_inline)) inline void deteccion_impacto(float m, int32_t lm, uint8_t& cimpacto, uint8_t cenable,
                                                              float fumbral, uint16_t iretardo_config,
                                                              uint8_t ctiempo_alarma, uint16_t& iretardo,
                                                              uint16_t& itemporizado, float* fvalores,
                                                              uint8_t ccodigo_debug, bool bsustituye_codigo) {
  if (cimpacto != 0 || cenable != 1) return;
  if (lm > clave_orden(fumbral)) {
    iretardo++;
    if (es_cero(fvalores[VALOR_TR])) {  // none recorded yet
      fvalores[VALOR_TR] = m;
    } else if (clave_orden(fvalores[VALOR_PK]) < lm) {
      fvalores[VALOR_PK] = m;
    }
    if (iretardo > iretardo_config) {
      cimpacto = 1;
      iretardo = 0;
      fvalores[VALOR_AL] = m;
      // Units of 100 ms; 255 s make 2550, well inside 16 bits.
      itemporizado = static_cast<uint16_t>(ctiempo_alarma * 10u);
      if (cdebug == 1 && (bsustituye_codigo || cmensaje_debug == 0)) cmensaje_debug = ccodigo_debug;
    }
  } else {
    iretardo = 0;
    fvalores[VALOR_TR] = 0.0f;
    fvalores[VALOR_PK] = 0.0f;
  }
}

__attribute__((always_inline)) inline void paso_100ms() {
  ctimer_led_estado++;
  if (ctimer_led_estado > 9) ctimer_led_estado = 0;
  if (ctimeout_acelerometro != 0) ctimeout_acelerometro--;
  cuenta_alarma(itemporizado_impacto_grave, cimpacto_grave, fvalores_grave, CODIGO_FIN_GRAVE);
  cuenta_alarma(itemporizado_impacto_leve, cimpacto_leve, fvalores_leve, CODIGO_FIN_LEVE);
}

__attribute__((always_inline)) inline void paso_1s() {
  if (cdebug == 1 && cmensaje_debug == 0) cmensaje_debug = 5;
}

// The tick's work, inlined both into TC0_Handler (a call from the handler
// costs a call, a return and a second stack frame: Thumb-1 has no tail
// call across the image) and into interrupcion_timer_cada_miliseg, which
// only the host's tests and the benchmark's entry table call. Its helpers
// are forced inline too: with two callers the compiler keeps them as calls.
__attribute__((always_inline)) inline void paso_1ms() {
  antirrebote_int1();

  // Both levels compare the same measure: the main loop cannot write it
  // while the tick runs. Severe first, so its latch code wins the tick.
  const float m = fmedida;
  const int32_t lm = clave_orden(m);
  deteccion_impacto(m, lm, cimpacto_grave, config_impacto.cenable_grave, config_impacto.fumbral_impacto_grave,
                    config_impacto.iretardo_impacto_grave, config_impacto.ctiempo_alarma_impacto_grave,
                    iretardo_impacto_grave, itemporizado_impacto_grave, fvalores_grave, CODIGO_DETECCION_GRAVE,
                    true);
  deteccion_impacto(m, lm, cimpacto_leve, config_impacto.cenable_leve, config_impacto.fumbral_impacto_leve,
                    config_impacto.iretardo_impacto_leve, config_impacto.ctiempo_alarma_impacto_leve,
                    iretardo_impacto_leve, itemporizado_impacto_leve, fvalores_leve, CODIGO_DETECCION_LEVE, false);

  // Dividers: 10 ticks make the 10 ms step, ten of those the 100 ms step,
  // ten of those the 1 s step.
  uint8_t cuenta = cacciones_cada_10ms + 1;
  if (cuenta <= 9) {
    cacciones_cada_10ms = cuenta;
    return;
  }
  cacciones_cada_10ms = 0;

  cuenta = cacciones_cada_100ms + 1;
  if (cuenta <= 9) {
    cacciones_cada_100ms = cuenta;
    return;
  }
  cacciones_cada_100ms = 0;
  paso_100ms();

  cuenta = cacciones_cada_1s + 1;
  if (cuenta <= 9) {
    cacciones_cada_1s = cuenta;
    return;
  }
  cacciones_cada_1s = 0;
  paso_1s();
}

}  // namespace

extern "C" void TC0_Handler(void) {
  TC0->INTFLAG = TC_INTFLAG_MC0;
  paso_1ms();
}

void interrupcion_timer_cada_miliseg() { paso_1ms(); }
