// Rows and pages of the read-while-write EEPROM section (RWWEE) programmed
// through the NVM controller (NVMCTRL), and one record kept in one area of
// it. The section is an array of its own: while it erases or programs, the
// CPU goes on fetching from the main array and interrupts are taken.
//
// The member functions of FlashClass are defined in almacen_flash_impl.h,
// compiled once with the emulated EEPROM (eeprom_flash.cpp).
#pragma once

#include <Arduino.h>
#include <chip/flash_area.h>
#include <stdint.h>

class FlashClass {
 public:
  // Reads the RWWEE section's geometry from NVMCTRL.PARAM; `size` is the
  // byte count of the object stored at `flash_addr`, in that section.
  FlashClass(const volatile void* flash_addr, uint32_t size);

  // Each command's end is checked for the controller's errors (a locked
  // region, a refused command); false as soon as one fails, and nothing
  // further is issued.

  // Programs flash_size bytes (whole 32-bit words) from `data` into erased
  // flash at `flash_ptr`, which must start a page; pages in address order.
  bool write(const volatile void* flash_ptr, const void* data);
  // Copies flash_size bytes from `flash_ptr` (word-aligned) to `data`.
  void read(const volatile void* flash_ptr, void* data);
  // Erases the consecutive rows from `flash_ptr` that cover `size` bytes,
  // at least one row, the last row first.
  bool erase(const volatile void* flash_ptr, uint32_t size);
  // Erases the row that holds `flash_ptr`.
  bool erase(const volatile void* flash_ptr);

  // Brings the object's area to `data` (flash_size bytes, word-aligned)
  // and reads it back: true only when every byte of the area's rows reads
  // as `data` (0xFF past its end). Rows that already hold their bytes are
  // neither erased nor programmed, and a page that is all 0xFF after its
  // row's erase is not programmed: a settings write of a few bytes erases
  // two rows, not all of them. The last row, which holds the object's last
  // bytes, is erased first whenever any row changes and programmed last,
  // as write() and erase() do, and each erased row is read back blank
  // before anything is programmed.
  bool update(const void* data);
  // Whether the object's area reads as `data`, 0xFF past its end to the
  // end of its last row.
  bool matches(const void* data) const;
  // The 32-bit word at `loffset` (a multiple of 4) from the object's start.
  uint32_t word(uint32_t loffset) const;

  // Page size in bytes for each value 0 to 7 of PARAM.PSZ.
  static constexpr uint32_t pageSizes[8] = {8, 16, 32, 64, 128, 256, 512, 1024};

  const uint32_t PAGE_SIZE;  // bytes
  const uint32_t PAGES;      // pages in the RWWEE section
  const uint32_t MAX_FLASH;  // bytes
  const uint32_t ROW_SIZE;   // bytes, the erase unit of 4 pages
  const volatile void* const flash_address;
  const uint32_t flash_size;  // bytes of the stored object

 private:
  bool ejecutar_orden(uint16_t corden);
  bool write_page(const volatile void* ppagina, const uint8_t* pdatos, uint32_t cbytes);
  bool coincide(uint32_t loffset, uint32_t cbytes, const uint8_t* pdatos) const;
  bool pagina_en_blanco(const uint8_t* pdatos, uint32_t loffset) const;
  uint32_t palabra_nueva(const uint8_t* pdatos, uint32_t loffset) const;
  uint32_t filas() const;
};

// One record of type T in the flash area given to the constructor.
template <class T>
class FlashStoreClass {
 public:
  explicit FlashStoreClass(const volatile void* flash_addr) : flash(flash_addr, sizeof(T)) {}

  void read(T& data) { flash.read(flash.flash_address, &data); }
  // Erase first: programming can only clear bits. The erase goes from the
  // last row down and the programming from the first page up, so the
  // record's last bytes are the first to go and the last to come back: a
  // record that ends in a marker is whole only while the marker is there.
  // Only the rows that change are rewritten, and the area is read back:
  // false if a command failed or a byte does not read as written. The
  // record is then the old one, or not whole.
  bool write(T& data) { return flash.update(&data); }
  static_assert(alignof(T) >= 4, "update() reads the record a word at a time");

  FlashClass flash;
};
