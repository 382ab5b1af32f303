// Entry points that the cycle benchmark needs in the measuring image, kept
// apart from the firmware in the .bench section (the size report lists it
// on its own line):
// - a table that keeps the measured firmware routines in the image even
//   while nothing in the firmware calls them yet;
// - the measure as a loop of subtractions, the reference the firmware's
//   magnitude code is compared with;
// - the layout of the firmware's records, in a section that is never
//   loaded, so that the benchmark writes fields by name, not by guess.
#include <stddef.h>
#include <stdint.h>

#include "adxl345.h"
#include "globals.h"
#include "procesado.h"

// The measure of the magnitude of three raw counts, as the loop of
// subtractions: the largest whole number whose square is below the sum of
// squares, times 0.0039 g per count in double precision, rounded once to
// single precision.
extern "C" __attribute__((section(".bench.text"), noinline)) float bench_measure_by_subtraction(
    int16_t acc_x, int16_t acc_y, int16_t acc_z) {
  int32_t laux = static_cast<int32_t>(acc_x) * acc_x + static_cast<int32_t>(acc_y) * acc_y +
                 static_cast<int32_t>(acc_z) * acc_z;
  int16_t imedia = 0;
  int16_t iaux = 1;
  while (laux > iaux) {
    laux -= iaux;
    imedia++;
    iaux = static_cast<int16_t>(2 * imedia + 1);
  }
  return static_cast<float>(imedia * 0.0039);
}

extern "C" __attribute__((section(".bench.keep"), used)) const void* const bench_kept_routines[] = {
    reinterpret_cast<const void*>(&calculo_crc16),
    reinterpret_cast<const void*>(&verificar_trama),
    reinterpret_cast<const void*>(&media_aceleracion),
    reinterpret_cast<const void*>(&interrupcion_timer_cada_miliseg),
    reinterpret_cast<const void*>(&bench_measure_by_subtraction),
};

// Field offsets, one named word each, read by the benchmark from the ELF.
#define BENCH_FIELD(record, field)                                                          \
  extern "C" __attribute__((section(".bench_info"), used)) const uint32_t bench_field_##record##_##field = \
      offsetof(record, field)

BENCH_FIELD(stconfig_impacto, ceje);
BENCH_FIELD(stconfig_impacto, cenable_leve);
BENCH_FIELD(stconfig_impacto, fumbral_impacto_leve);
BENCH_FIELD(stconfig_impacto, iretardo_impacto_leve);
BENCH_FIELD(stconfig_impacto, ctiempo_alarma_impacto_leve);
BENCH_FIELD(stconfig_impacto, cinvertir_leve);
BENCH_FIELD(stconfig_impacto, cenable_grave);
BENCH_FIELD(stconfig_impacto, fumbral_impacto_grave);
BENCH_FIELD(stconfig_impacto, iretardo_impacto_grave);
BENCH_FIELD(stconfig_impacto, ctiempo_alarma_impacto_grave);
BENCH_FIELD(stconfig_impacto, cinvertir_grave);
BENCH_FIELD(sttest, en_test);
BENCH_FIELD(sttest, test_rapido);
BENCH_FIELD(sttest, test_acelerometro);
BENCH_FIELD(stcom_pc, iBytesRx);
BENCH_FIELD(stcom_pc, ltimestamp);
BENCH_FIELD(stcom_pc, bufferRx);
BENCH_FIELD(aceleracion, acc_x);
BENCH_FIELD(aceleracion, acc_y);
BENCH_FIELD(aceleracion, acc_z);
