# Device build: every firmware file compiled for the Cortex-M0+.
add_library(korvalt_firmware_target OBJECT ${FIRMWARE_SOURCES} board/src/uart_print.cpp)
target_include_directories(korvalt_firmware_target PRIVATE firmware board/include)
target_compile_options(korvalt_firmware_target PRIVATE ${FIRMWARE_WARNINGS})
