/* The SAML21E17B application image behind an 8 KB bootloader (BOOTPROT
 * 0x2): the bootloader keeps 0x0000-0x1FFF, the application's vector table
 * starts at 0x2000 (aligned as VTOR needs). */

MEMORY
{
  FLASH (rx)  : ORIGIN = 0x00002000, LENGTH = 128K - 8K - 2560
  /* The settings' data area at the top of flash, as for the image at 0:
   * outside the program image, so that an update leaves the settings. */
  DATA_FLASH (r) : ORIGIN = 0x0001F600, LENGTH = 2560
  RAM   (rwx) : ORIGIN = 0x20000000, LENGTH = 16K
}

INCLUDE saml21e17b_sections.ld
