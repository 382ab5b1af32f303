# Device build: every firmware file and the board layer compiled for the
# Cortex-M0+, linked into three images from the same objects:
#   korvalt.elf        the product at address 0 (a probe on SWD), with .bin and .hex
#   korvalt-boot.elf   the product behind an 8 KB bootloader (at 0x2000), with .bin
#   korvalt-bench.elf  the measuring image of bench/target: stand-in board
#                      services in place of the board layer, so that the
#                      benchmark chooses what the firmware sees.

# -fstack-usage and -fcallgraph-info leave a .su and a .ci file beside each
# object: the stack of every function and who calls whom.
set(KORVALT_STACK_FLAGS -fstack-usage -fcallgraph-info=su)

add_library(korvalt_firmware_target OBJECT ${FIRMWARE_SOURCES} board/src/uart_print.cpp)
target_include_directories(korvalt_firmware_target PRIVATE firmware board/include)
target_compile_options(korvalt_firmware_target PRIVATE ${FIRMWARE_WARNINGS} ${KORVALT_STACK_FLAGS})
# The main file defines the globals the 1 ms tick works on. Kept in the
# file's one data and one bss section (not a section each), they lie at
# offsets the compiler knows, so the tick reaches all of them from one
# address loaded from flash (GCC's section anchors) instead of loading each
# one's address: a flash load, and often a cache miss, per variable. In the
# order of their definitions, which puts the tick's bytes within reach of
# a single load instruction.
set_property(SOURCE firmware/korvalt.ino APPEND PROPERTY COMPILE_OPTIONS -fno-data-sections)

# The Cortex-M0+ cycle table as a header: the flash wait state the clock
# set-up programs is the one the benchmark prices.
include(cmake/core_cycles.cmake)

# The firmware's waits take their bounds from the same table.
target_link_libraries(korvalt_firmware_target PRIVATE korvalt_core_cycles)

add_library(korvalt_startup_target OBJECT board/target/startup.cpp)
target_include_directories(korvalt_startup_target PRIVATE board/include)
target_compile_options(korvalt_startup_target PRIVATE -Wall -Wextra ${KORVALT_STACK_FLAGS})

add_library(korvalt_board_layer_target OBJECT ${BOARD_LAYER_SOURCES})
target_include_directories(korvalt_board_layer_target PRIVATE board/include)
target_compile_options(korvalt_board_layer_target PRIVATE ${FIRMWARE_WARNINGS} ${KORVALT_STACK_FLAGS})
target_link_libraries(korvalt_board_layer_target PRIVATE korvalt_core_cycles)

add_library(korvalt_stand_ins_target OBJECT board/target/board_services.cpp bench/target/bench_entries.cpp)
target_include_directories(korvalt_stand_ins_target PRIVATE firmware board/include)
target_compile_options(korvalt_stand_ins_target PRIVATE -Wall -Wextra ${KORVALT_STACK_FLAGS})

# An image: no C run-time start files (ours are in board/target), newlib-nano
# for the few string routines the compiler may call, unused sections dropped.
# Linked by the C driver: the firmware needs nothing of libstdc++. The link
# check after every link: nothing undefined, no heap, no stdio printing, no
# C++ exception or RTTI machinery pulled in by any object.
function(korvalt_image target name script check)
  add_executable(${target} ${ARGN})
  set_target_properties(${target} PROPERTIES OUTPUT_NAME ${name} SUFFIX .elf
    LINK_DEPENDS "${CMAKE_SOURCE_DIR}/cmake/${script};${CMAKE_SOURCE_DIR}/cmake/saml21e17b_sections.ld"
    LINKER_LANGUAGE C)
  target_link_options(${target} PRIVATE
    -nostartfiles -nodefaultlibs
    -L${CMAKE_SOURCE_DIR}/cmake -Wl,-T,${CMAKE_SOURCE_DIR}/cmake/${script} -Wl,--gc-sections -Wl,--no-undefined
    -Wl,-Map=${CMAKE_BINARY_DIR}/${name}.map -Wl,--cref)
  target_link_libraries(${target} PRIVATE -Wl,--start-group c_nano gcc -Wl,--end-group)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_SOURCE_DIR}/bench/target/check_image.sh ${check} $<TARGET_FILE:${target}>
    VERBATIM)
endfunction()

set(KORVALT_PRODUCT_OBJECTS
  $<TARGET_OBJECTS:korvalt_firmware_target>
  $<TARGET_OBJECTS:korvalt_startup_target>
  $<TARGET_OBJECTS:korvalt_board_layer_target>)

korvalt_image(korvalt_image korvalt saml21e17b.ld --product ${KORVALT_PRODUCT_OBJECTS})
korvalt_image(korvalt_boot_image korvalt-boot saml21e17b_boot.ld --product ${KORVALT_PRODUCT_OBJECTS})
korvalt_image(korvalt_bench_image korvalt-bench saml21e17b.ld --measuring
  $<TARGET_OBJECTS:korvalt_firmware_target>
  $<TARGET_OBJECTS:korvalt_startup_target>
  $<TARGET_OBJECTS:korvalt_stand_ins_target>)

# Raw and Intel-hex copies of the product for programmers that take them
# (bossac takes the .bin, at the bootloader's offset).
find_program(KORVALT_OBJCOPY arm-none-eabi-objcopy REQUIRED)
add_custom_command(TARGET korvalt_image POST_BUILD
  COMMAND ${KORVALT_OBJCOPY} -O binary $<TARGET_FILE:korvalt_image> ${CMAKE_BINARY_DIR}/korvalt.bin
  COMMAND ${KORVALT_OBJCOPY} -O ihex $<TARGET_FILE:korvalt_image> ${CMAKE_BINARY_DIR}/korvalt.hex
  VERBATIM)
add_custom_command(TARGET korvalt_boot_image POST_BUILD
  COMMAND ${KORVALT_OBJCOPY} -O binary $<TARGET_FILE:korvalt_boot_image> ${CMAKE_BINARY_DIR}/korvalt-boot.bin
  VERBATIM)
