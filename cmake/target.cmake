# Device build: every firmware file compiled for the Cortex-M0+, and the
# measuring image: the firmware linked for the SAML21E17B's memory map with
# our own start-up and stand-in board services, from which the size report,
# the stack depth and the cycle benchmark are taken.

set(KORVALT_TARGET_LD ${CMAKE_SOURCE_DIR}/cmake/saml21e17b.ld)

# -fstack-usage and -fcallgraph-info leave a .su and a .ci file beside each
# object: the stack of every function and who calls whom.
set(KORVALT_STACK_FLAGS -fstack-usage -fcallgraph-info=su)

add_library(korvalt_firmware_target OBJECT ${FIRMWARE_SOURCES} board/src/uart_print.cpp)
target_include_directories(korvalt_firmware_target PRIVATE firmware board/include)
target_compile_options(korvalt_firmware_target PRIVATE ${FIRMWARE_WARNINGS} ${KORVALT_STACK_FLAGS})

# The Cortex-M0+ cycle table as a header: the flash wait state the clock
# set-up programs is the one the benchmark prices.
include(cmake/core_cycles.cmake)

add_library(korvalt_board_target OBJECT board/target/startup.cpp board/target/board_services.cpp)
target_include_directories(korvalt_board_target PRIVATE board/include)
target_link_libraries(korvalt_board_target PRIVATE korvalt_core_cycles)
target_compile_options(korvalt_board_target PRIVATE -Wall -Wextra ${KORVALT_STACK_FLAGS})

add_library(korvalt_bench_target OBJECT bench/target/bench_entries.cpp)
target_include_directories(korvalt_bench_target PRIVATE firmware board/include)
target_compile_options(korvalt_bench_target PRIVATE -Wall -Wextra ${KORVALT_STACK_FLAGS})

# The image. No C run-time start files (ours are in board/target), newlib-nano
# for the few string routines the compiler may call, unused sections dropped.
# Linked by the C driver: the firmware needs nothing of libstdc++.
add_executable(korvalt_image
  $<TARGET_OBJECTS:korvalt_firmware_target>
  $<TARGET_OBJECTS:korvalt_board_target>
  $<TARGET_OBJECTS:korvalt_bench_target>)
set_target_properties(korvalt_image PROPERTIES OUTPUT_NAME korvalt SUFFIX .elf LINK_DEPENDS ${KORVALT_TARGET_LD}
  LINKER_LANGUAGE C)
target_link_options(korvalt_image PRIVATE
  -nostartfiles -nodefaultlibs
  -Wl,-T,${KORVALT_TARGET_LD} -Wl,--gc-sections -Wl,--no-undefined
  -Wl,-Map=${CMAKE_BINARY_DIR}/korvalt.map -Wl,--cref)
# newlib-nano's C library (the small one) and libgcc for the soft-float and
# division helpers.
target_link_libraries(korvalt_image PRIVATE -Wl,--start-group c_nano gcc -Wl,--end-group)

# The link check: nothing undefined, no heap, no stdio printing, no C++
# exception or RTTI machinery pulled in by any object.
add_custom_command(TARGET korvalt_image POST_BUILD
  COMMAND ${CMAKE_SOURCE_DIR}/bench/target/check_image.sh $<TARGET_FILE:korvalt_image>
  VERBATIM)
