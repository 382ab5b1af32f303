#!/usr/bin/env python3
"""Copies the firmware with one fault planted, for the random-scenario test
to find: plant.py FAULT FROM_DIR TO_DIR. Each fault is a few literal
replacements; one that no longer matches the firmware stops the build, so
that a planted fault never silently turns into no fault at all."""

import shutil
import sys
from pathlib import Path

FAULTS = {
    # Every response frame goes out twice.
    "answers-twice": [
        ("procesado_tramas.cpp", "  Serial1.write(vSalida, lenTrama);\n}",
         "  Serial1.write(vSalida, lenTrama);\n  Serial1.write(vSalida, lenTrama);\n}"),
    ],
    # A write answers "done" without committing: the flash has it only once
    # a later save commits.
    "loses-write": [
        ("procesado_tramas.cpp", "return EEPROM.commit() ? RESULTADO_HECHO : RESULTADO_RECHAZADO;",
         "return RESULTADO_HECHO;"),
    ],
    # The wait for the flash controller, unbounded, kicks the watchdog: a
    # controller that never gets ready holds the device for good.
    "stall-without-reset": [
        ("almacen_flash_impl.h", '#include "almacen_flash.h"', '#include "almacen_flash.h"\n#include "wdt.h"'),
        ("almacen_flash_impl.h", "  if (!board::wait_until([] { return (NVMCTRL->INTFLAG & NVMCTRL_INTFLAG_READY) != 0; }, "
         "board::kBoundNvmReady))\n    return false;\n",
         "  while ((NVMCTRL->INTFLAG & NVMCTRL_INTFLAG_READY) == 0) wdt_reset();\n"),
    ],
    # The light threshold is repaired to 16.0 g, which the load refuses.
    "repairs-out-of-range": [
        ("procesado_configuracion.cpp", "UMBRAL_LEVE_REPARADO = 3.0f;", "UMBRAL_LEVE_REPARADO = 16.0f;"),
    ],
    # The load takes the primary area whole or not: a commit cut in it
    # comes back half written, the rows it had erased blank, and the
    # settings written before are lost.
    "mixes-store": [
        ("eeprom_flash_impl.h", "  if (!imagen_entera(_eeprom)) {\n    eeprom_copia.read(_eeprom);",
         "  if (false) {\n    eeprom_copia.read(_eeprom);"),
    ],
    # Reads past the end of the store are no longer refused nor checked.
    "reads-past-store": [
        ("procesado_tramas.cpp", "if (nAddress >= TAMANO_MEMORIA_EEPROM || !rango_en_memoria(nAddress, iNbBytes)) "
         "return RESULTADO_RECHAZADO;\n  for (uint16_t i = 0; i < iNbBytes; ++i) bufferOut[i]",
         "if (nAddress >= TAMANO_MEMORIA_EEPROM) return RESULTADO_RECHAZADO;\n"
         "  for (uint16_t i = 0; i < iNbBytes; ++i) bufferOut[i]"),
        ("eeprom_flash_impl.h", "  if (!direccion_valida(address)) return 0xFF;  // reads like erased flash\n", ""),
    ],
}


def main():
    if len(sys.argv) != 4 or sys.argv[1] not in FAULTS:
        sys.exit(f"usage: plant.py {{{','.join(FAULTS)}}} FROM_DIR TO_DIR")
    fault, source, target = sys.argv[1], Path(sys.argv[2]), Path(sys.argv[3])
    shutil.rmtree(target, ignore_errors=True)
    shutil.copytree(source, target)
    for name, old, new in FAULTS[fault]:
        path = target / name
        text = path.read_text()
        if text.count(old) != 1:
            sys.exit(f"plant.py: {fault}: {name} no longer holds the code to change ({old.splitlines()[0].strip()!r});"
                     " update tests/planted/plant.py to the firmware")
        path.write_text(text.replace(old, new))


if __name__ == "__main__":
    main()
