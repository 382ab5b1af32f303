/* Sections of every SAML21E17B image, after a MEMORY of FLASH and RAM: the
 * vector table at the start of FLASH (where the core, or a bootloader,
 * fetches the initial stack pointer and the reset vector), code and
 * constants, initialised data copied from flash, bss. The stack grows down
 * from the top of SRAM. */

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
  } > RWWEE

  /* Layout facts for the benchmark (field offsets): never loaded. */
  .bench_info 0 (INFO) :
  {
    KEEP(*(.bench_info))
  }

  ASSERT(_ebss + _stack_reserve <= _estack, "static RAM leaves no room for the stack")
  ASSERT(ADDR(.datos_flash) == ORIGIN(RWWEE) && SIZEOF(.datos_flash) == 2560,
         "the settings' data area (2560 bytes) must start the RWWEE section")
}
