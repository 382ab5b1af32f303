@ TC0's CC1, which the board's TC model does not implement: one write of
@ 0x1234 and one read, then a breakpoint that stops the core.
        .include "common.inc"
        .equ TC0_CC1, 0x4200201E
        VECTORS default_handler, default_handler, default_handler
        .thumb_func
reset:
        ldr r0, =TC0_CC1
        ldr r1, =0x1234
        strh r1, [r0]
        ldrh r2, [r0]
        bkpt #0
        .pool
