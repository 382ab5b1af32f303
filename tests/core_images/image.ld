/* Small test images of the instruction-level core: the SAML21E17B's flash,
 * its RWWEE section and SRAM, code from address 0, the stack at the top of
 * SRAM. The settings' area carries no bytes (NOLOAD), as in the firmware. */
MEMORY
{
  FLASH (rx)  : ORIGIN = 0x00000000, LENGTH = 128K
  RWWEE (r)   : ORIGIN = 0x00400000, LENGTH = 4K
  RAM   (rwx) : ORIGIN = 0x20000000, LENGTH = 16K
}
SECTIONS
{
  .text : { KEEP(*(.vectors)) *(.text*) *(.rodata*) } > FLASH
  /* Code the image copies into SRAM before it runs it. */
  .ramcode : ALIGN(4) { *(.ramcode*) . = ALIGN(4); } > RAM AT > FLASH
  __ramcode_load = LOADADDR(.ramcode);
  __ramcode_start = ADDR(.ramcode);
  __ramcode_end = ADDR(.ramcode) + SIZEOF(.ramcode);
  .area 0x400000 (NOLOAD) : { KEEP(*(.area)) } > RWWEE
  .moved 0x400600 (NOLOAD) : { KEEP(*(.moved)) } > RWWEE
  .bss (NOLOAD) : { *(.bss*) } > RAM
}
_estack = ORIGIN(RAM) + LENGTH(RAM);
