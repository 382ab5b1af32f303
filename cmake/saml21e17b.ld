/* The SAML21E17B image at address 0, programmed over SWD: 128 KB of flash
 * at 0x00000000, 16 KB of SRAM at 0x20000000. The top 4 KB of flash hold
 * the emulated EEPROM's data area and its copy, outside every image, so that
 * programming an image never touches the stored settings. */

MEMORY
{
  FLASH (rx)  : ORIGIN = 0x00000000, LENGTH = 128K - 4K
  RAM   (rwx) : ORIGIN = 0x20000000, LENGTH = 16K
}

INCLUDE saml21e17b_sections.ld
