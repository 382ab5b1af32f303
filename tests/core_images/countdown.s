@ A counted loop, then a breakpoint that stops the core: 100 turns of
@ SUBS and a taken BNE, the last not taken.
        .include "common.inc"
        VECTORS default_handler, default_handler, default_handler
        .thumb_func
reset:
        movs r0, #100
1:      subs r0, #1
        bne 1b
        bkpt #0
