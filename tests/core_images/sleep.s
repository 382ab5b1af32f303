@ The thread sleeps in WFI; SysTick every 1000 CPU clocks wakes it, and it counts
@ its wake-ups in `wakes` and SysTick's handler its runs in `ticks`.
        .include "common.inc"
        VECTORS systick_handler, default_handler, default_handler
        .bss
        .global ticks, wakes
ticks:  .word 0
wakes:  .word 0
        .text
        .thumb_func
reset:
        ldr r0, =SYST_RVR
        ldr r1, =999
        str r1, [r0]
        ldr r0, =SYST_CVR        @ cleared: its value at reset is not defined
        str r1, [r0]
        ldr r0, =SYST_CSR
        movs r1, #7
        str r1, [r0]
        ldr r4, =wakes
1:      wfi
        ldr r1, [r4]
        adds r1, #1
        str r1, [r4]
        b 1b

        .thumb_func
systick_handler:
        COUNT ticks
        bx lr
