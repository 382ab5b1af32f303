/* Collects the firmware's RAM (data and bss of libkorvalt_firmware.a, the
   guard variables of function-local statics included) into one span, so
   the virtual board can restore all of it at reset without a list of
   variables. Added to the host linker's default script: the data section
   and the bss section follow each other, the span runs from the start of
   the one to the end of the other. */
SECTIONS
{
  .korvalt_data : ALIGN(64)
  {
    __korvalt_ram_start = .;
    *libkorvalt_firmware.a:*(.data .data.*)
  }
  .korvalt_bss (NOLOAD) : ALIGN(8)
  {
    *libkorvalt_firmware.a:*(.bss .bss.* COMMON)
    . = ALIGN(64);
    __korvalt_ram_end = .;
  }
}
INSERT AFTER .data;
