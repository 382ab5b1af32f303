/* The SAML21E17B image at address 0, programmed over SWD: 128 KB of flash
 * at 0x00000000, 16 KB of SRAM at 0x20000000. */

MEMORY
{
  FLASH (rx)  : ORIGIN = 0x00000000, LENGTH = 128K
  /* The settings' data area: the read-while-write EEPROM section, an array
   * of its own beside the main array (erasing or programming it leaves the
   * program readable). Outside the program image, so that programming or
   * updating the firmware leaves the settings in place. */
  RWWEE (r)   : ORIGIN = 0x00400000, LENGTH = 4K
  RAM   (rwx) : ORIGIN = 0x20000000, LENGTH = 16K
}

INCLUDE saml21e17b_sections.ld
