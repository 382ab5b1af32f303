/* The SAML21E17B application image behind an 8 KB bootloader (BOOTPROT
 * 0x2): the bootloader keeps 0x0000-0x1FFF, the application's vector table
 * starts at 0x2000 (aligned as VTOR needs). The top 4 KB of flash hold the
 * emulated EEPROM's data area and its copy, outside every image. */

MEMORY
{
  FLASH (rx)  : ORIGIN = 0x00002000, LENGTH = 128K - 8K - 4K
  RAM   (rwx) : ORIGIN = 0x20000000, LENGTH = 16K
}

INCLUDE saml21e17b_sections.ld
