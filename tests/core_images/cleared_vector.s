@ IRQ0 enabled and pended while its vector table entry is 0.
        .include "common.inc"
        .section .vectors, "a"
        .word _estack
        .word reset + 1
        .rept 14
        .word 0
        .endr
        .word 0                  @ IRQ0: cleared
        .text
        .thumb_func
reset:
        ldr r0, =NVIC_ISER
        movs r1, #1
        str r1, [r0]
        ldr r0, =NVIC_ISPR
        str r1, [r0]
        b reset
