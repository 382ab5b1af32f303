@ A load from an address where nothing is.
        .include "common.inc"
        VECTORS default_handler, default_handler, default_handler
        .type reset, %function
        .thumb_func
reset:
        movs r4, #0x42
        ldr r0, =0x50000010
        ldr r1, [r0]
        b reset
        .size reset, . - reset
