/* A test image linked behind an 8 KB bootloader: its vector table at
 * 0x2000, nothing below it, as the product's korvalt-boot.elf. */
MEMORY
{
  FLASH (rx)  : ORIGIN = 0x00002000, LENGTH = 120K
  RAM   (rwx) : ORIGIN = 0x20000000, LENGTH = 16K
}
SECTIONS
{
  .text : { KEEP(*(.vectors)) *(.text*) *(.rodata*) } > FLASH
  .bss (NOLOAD) : { *(.bss*) } > RAM
}
_estack = ORIGIN(RAM) + LENGTH(RAM);
