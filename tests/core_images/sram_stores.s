@ Stores of each width to SRAM's data, each landing on its own bytes
@ alone, read back at each width; then a store to flash, a bus error.
        .include "common.inc"
        VECTORS default_handler, default_handler, default_handler
        .bss
        .global words
        .align 2
words:  .word 0, 0, 0
        .text
        .type reset, %function
        .thumb_func
reset:
        ldr r0, =words
        ldr r1, =0x11223344
        str r1, [r0]             @ word 0: 0x11223344
        movs r1, #0x55
        strb r1, [r0, #1]        @ word 0: 0x11225544
        ldr r1, =0x6677
        strh r1, [r0, #6]        @ word 1: 0x66770000
        movs r1, #0
        mvns r1, r1
        str r1, [r0, #8]
        movs r1, #0
        strb r1, [r0, #11]       @ word 2: 0x00FFFFFF
        ldrb r4, [r0, #1]        @ 0x55
        ldrh r5, [r0, #2]        @ 0x1122
        ldr r6, [r0, #4]         @ 0x66770000
        ldr r0, =0x100
        str r1, [r0]             @ flash: a bus error
        b reset
        .size reset, . - reset
