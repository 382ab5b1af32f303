@ A branch into SRAM's data, where the image places no function.
        .include "common.inc"
        VECTORS default_handler, default_handler, default_handler
        .bss
        .align 2
data:   .word 0
        .text
        .thumb_func
reset:
        ldr r0, =data + 1
        bx r0
