# Host build: the firmware on the virtual board, the tools, the tests and
# the benchmarks.

set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
enable_testing()

include(cmake/core_cycles.cmake)

# Board services (printing) shared with the device build.
add_library(korvalt_board_common STATIC board/src/uart_print.cpp)
# The source root too: on the host the register cells take the virtual
# board's inline fast path (board/sim/host/register_fast_path.h).
target_include_directories(korvalt_board_common PUBLIC board/include ${CMAKE_SOURCE_DIR})
target_compile_definitions(korvalt_board_common PUBLIC KORVALT_HOST=1)
# Code that runs in the firmware's context is built as for the device: no
# exceptions ever travel through its frames.
target_compile_options(korvalt_board_common PRIVATE -fno-exceptions)

# The firmware and the board layer. Their data and bss are collected by cmake/firmware_ram.ld into
# one section that the virtual board restores at every reset, so the archive
# must keep this exact name.
add_library(korvalt_firmware STATIC ${FIRMWARE_SOURCES} ${BOARD_LAYER_SOURCES})
set_target_properties(korvalt_firmware PROPERTIES OUTPUT_NAME korvalt_firmware)
target_include_directories(korvalt_firmware PUBLIC firmware)
target_link_libraries(korvalt_firmware PUBLIC korvalt_board_common korvalt_core_cycles)
target_compile_options(korvalt_firmware PRIVATE ${FIRMWARE_WARNINGS} -fno-exceptions)

# The virtual board.
add_library(korvalt_sim STATIC
  board/sim/parts/accelerometer.cpp
  board/sim/peripherals/chip.cpp
  board/sim/peripherals/systick_scb_model.cpp
  board/sim/host/firmware_context.cpp
  board/sim/host/firmware_ram.cpp
  board/sim/host/flash_area_cells.cpp
  board/sim/host/flash_image_file.cpp
  board/sim/peripherals/flash_memory.cpp
  board/sim/peripherals/gclk_model.cpp
  board/sim/peripherals/mclk_model.cpp
  board/sim/peripherals/nvic_model.cpp
  board/sim/peripherals/nvmctrl_model.cpp
  board/sim/peripherals/oscctrl_model.cpp
  board/sim/parts/pins.cpp
  board/sim/peripherals/port_model.cpp
  board/sim/parts/recording_reader.cpp
  board/sim/host/register_bus.cpp
  board/sim/peripherals/sercom_i2c_master_model.cpp
  board/sim/peripherals/sercom_usart_model.cpp
  board/sim/parts/signal_knocks.cpp
  board/sim/parts/signal_noise.cpp
  board/sim/parts/signal_recording.cpp
  board/sim/peripherals/tc_model.cpp
  board/sim/parts/uart_line.cpp
  board/sim/host/unmodelled_log.cpp
  board/sim/host/virtual_board.cpp
  board/sim/host/virtual_device.cpp
  board/sim/peripherals/wdt_model.cpp
  board/sim/core/block_pricing.cpp
  board/sim/core/cortex_m0plus.cpp
  board/sim/core/exceptions.cpp
  board/sim/core/memory_bus.cpp
  board/sim/core/elf_image.cpp
  board/sim/core/thumb_pricing.cpp
)
target_include_directories(korvalt_sim PUBLIC ${CMAKE_SOURCE_DIR})
# Unicorn (Debian's libunicorn-dev) runs the device image on the same board.
find_package(PkgConfig REQUIRED)
pkg_check_modules(UNICORN REQUIRED IMPORTED_TARGET unicorn)
target_link_libraries(korvalt_sim PUBLIC korvalt_board_common korvalt_core_cycles PkgConfig::UNICORN)
target_compile_options(korvalt_sim PRIVATE -Wall -Wextra)

# A program that runs the firmware: the firmware, its RAM section, the board.
function(korvalt_device_program target)
  target_link_libraries(${target} PRIVATE korvalt_sim
    -Wl,--whole-archive korvalt_firmware -Wl,--no-whole-archive korvalt_sim korvalt_board_common)
  target_link_options(${target} PRIVATE -Wl,-T,${CMAKE_SOURCE_DIR}/cmake/firmware_ram.ld)
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${CMAKE_SOURCE_DIR}/cmake/firmware_ram.ld)
endfunction()

# The fuzz preset builds only the libraries and the fuzz targets.
if(KORVALT_FUZZ)
  # The virtual board is the harness, not the code under test: without
  # coverage tracing of its register look-ups (the flash controller is
  # polled thousands of times a commit) the firmware runs ten times faster.
  # It keeps its AddressSanitizer and UBSan checks.
  target_compile_options(korvalt_sim PRIVATE -fno-sanitize=fuzzer-no-link)
  add_subdirectory(tools/protocol)
  add_subdirectory(tests/fuzz)
  return()
endif()

add_subdirectory(tools)
add_subdirectory(tests)
# Benchmarks measure the optimised build; the sanitizer build leaves them out.
option(KORVALT_BENCH "build the benchmarks" ON)
if(KORVALT_BENCH)
  add_subdirectory(bench)
endif()
