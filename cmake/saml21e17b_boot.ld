/* The SAML21E17B application image behind an 8 KB bootloader (BOOTPROT
 * 0x2): the bootloader keeps 0x0000-0x1FFF, the application's vector table
 * starts at 0x2000 (aligned as VTOR needs). */

MEMORY
{
  FLASH (rx)  : ORIGIN = 0x00002000, LENGTH = 128K - 8K
  /* The settings' data area: the read-while-write EEPROM section, an array
   * of its own beside the main array (erasing or programming it leaves the
   * program readable). Outside the program image, so that programming or
   * updating the firmware leaves the settings in place. */
  RWWEE (r)   : ORIGIN = 0x00400000, LENGTH = 4K
  RAM   (rwx) : ORIGIN = 0x20000000, LENGTH = 16K
}

INCLUDE saml21e17b_sections.ld
