/* Small test images of the instruction-level core: the SAML21E17B's flash
 * and SRAM, code from address 0, the stack at the top of SRAM. */
MEMORY
{
  FLASH (rx)  : ORIGIN = 0x00000000, LENGTH = 128K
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
  .moved 0x8000 : { KEEP(*(.moved)) } > FLASH
  .area 0x1F600 : { KEEP(*(.area)) } > FLASH
  .bss (NOLOAD) : { *(.bss*) } > RAM
}
_estack = ORIGIN(RAM) + LENGTH(RAM);
