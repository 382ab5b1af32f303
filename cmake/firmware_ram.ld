/* Collects the firmware's RAM (data and bss of libkorvalt_firmware.a, the
   guard variables of function-local statics included) into one section, so
   the virtual board can restore all of it at reset without a list of
   variables. Added to the host linker's default script. */
SECTIONS
{
  .korvalt_ram : ALIGN(64)
  {
    __korvalt_ram_start = .;
    *libkorvalt_firmware.a:*(.data .data.* .bss .bss.* COMMON)
    . = ALIGN(64);
    __korvalt_ram_end = .;
  }
}
INSERT AFTER .data;
