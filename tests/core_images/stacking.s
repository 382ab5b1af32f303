@ SysTick every 100 CPU clocks; its handler counts in `ticks` and clobbers every
@ register the hardware stacks and clears Z. The thread checks after every step that
@ r0..r3, r12 and the flags survived; on a mismatch it stores 1 in `broken`.
        .include "common.inc"
        VECTORS systick_handler, default_handler, default_handler
        .bss
        .global ticks, broken, turns
ticks:  .word 0
broken: .word 0
turns:  .word 0
        .text
        .thumb_func
reset:
        ldr r0, =SYST_RVR
        movs r1, #99
        str r1, [r0]
        ldr r0, =SYST_CVR        @ cleared: its value at reset is not defined
        str r1, [r0]
        ldr r0, =SYST_CSR
        movs r1, #7              @ ENABLE, TICKINT, processor clock
        str r1, [r0]
        movs r4, #0
loop:
        adds r4, #1
        movs r0, r4
        adds r1, r4, #1
        adds r2, r4, #2
        adds r3, r4, #3
        mov r12, r4
        cmp r4, r4               @ Z set, live into the next block
        b 2f
2:      bne bad
        cmp r0, r4
        bne bad
        subs r1, #1
        cmp r1, r4
        bne bad
        subs r2, #2
        cmp r2, r4
        bne bad
        subs r3, #3
        cmp r3, r4
        bne bad
        mov r0, r12
        cmp r0, r4
        bne bad
        ldr r0, =turns
        str r4, [r0]
        b loop
bad:
        ldr r0, =broken
        movs r1, #1
        str r1, [r0]
        b loop

        .thumb_func
systick_handler:
        COUNT ticks
        movs r1, #0xFF
        movs r2, #0xFF
        movs r3, #0xFF
        mov r12, r3
        movs r0, #1              @ Z clear
        bx lr
