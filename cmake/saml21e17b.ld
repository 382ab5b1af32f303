/* Memory map of the SAML21E17B for the measuring image: 128 KB of flash at
 * 0x00000000, 16 KB of SRAM at 0x20000000. The vector table must sit at the
 * start of flash, where the core fetches the initial stack pointer and the
 * reset vector. The stack grows down from the top of SRAM. */

MEMORY
{
  FLASH (rx)  : ORIGIN = 0x00000000, LENGTH = 128K - 2560
  /* The settings' data area: their copy, then their primary area up to the
   * end of flash (10 rows of 256 bytes). Outside the program image, so that
   * programming or updating the firmware leaves the settings in place. */
  DATA_FLASH (r) : ORIGIN = 0x0001F600, LENGTH = 2560
  RAM   (rwx) : ORIGIN = 0x20000000, LENGTH = 16K
}

ENTRY(Reset_Handler)

_estack = ORIGIN(RAM) + LENGTH(RAM);

/* Least room left between the end of bss and the top of SRAM for the stack. */
_stack_reserve = 1K;

SECTIONS
{
  .vectors ORIGIN(FLASH) :
  {
    KEEP(*(.vectors))
  } > FLASH

  .text :
  {
    *(.text .text.*)
    *(.rodata .rodata.*)
    . = ALIGN(4);
  } > FLASH

  /* Unwind tables that libgcc's objects may carry; the firmware itself is
   * built without exceptions. */
  .ARM.exidx :
  {
    *(.ARM.exidx* .gnu.linkonce.armexidx.*)
  } > FLASH

  .preinit_array :
  {
    __preinit_array_start = .;
    KEEP(*(.preinit_array))
    __preinit_array_end = .;
  } > FLASH

  .init_array :
  {
    __init_array_start = .;
    KEEP(*(SORT(.init_array.*)))
    KEEP(*(.init_array))
    __init_array_end = .;
  } > FLASH

  /* Entry points and reference routines of the cycle benchmark: not part of
   * the firmware, reported apart by the size report. */
  .bench :
  {
    KEEP(*(.bench .bench.*))
    . = ALIGN(4);
  } > FLASH

  .data :
  {
    . = ALIGN(4);
    _sdata = .;
    *(.data .data.*)
    . = ALIGN(4);
    _edata = .;
  } > RAM AT > FLASH
  _sidata = LOADADDR(.data);

  .bss (NOLOAD) :
  {
    . = ALIGN(4);
    _sbss = .;
    *(.bss .bss.* COMMON)
    . = ALIGN(4);
    _ebss = .;
  } > RAM

  /* NOLOAD: the ELF file and the binary carry no bytes for it, so a
   * programmer writes none and erases no row of it. */
  .datos_flash (NOLOAD) :
  {
    KEEP(*(.datos_flash))
  } > DATA_FLASH

  /* Layout facts for the benchmark (field offsets): never loaded. */
  .bench_info 0 (INFO) :
  {
    KEEP(*(.bench_info))
  }

  ASSERT(_ebss + _stack_reserve <= _estack, "static RAM leaves no room for the stack")
  ASSERT(ADDR(.datos_flash) == ORIGIN(DATA_FLASH) && SIZEOF(.datos_flash) == LENGTH(DATA_FLASH),
         "the settings' data area must fill DATA_FLASH exactly")
}
