/* The SAML21E17B image at address 0, programmed over SWD: 128 KB of flash
 * at 0x00000000, 16 KB of SRAM at 0x20000000. */

MEMORY
{
  FLASH (rx)  : ORIGIN = 0x00000000, LENGTH = 128K - 2560
  /* The settings' data area: their copy, then their primary area up to the
   * end of flash (10 rows of 256 bytes). Outside the program image, so that
   * programming or updating the firmware leaves the settings in place. */
  DATA_FLASH (r) : ORIGIN = 0x0001F600, LENGTH = 2560
  RAM   (rwx) : ORIGIN = 0x20000000, LENGTH = 16K
}

INCLUDE saml21e17b_sections.ld
