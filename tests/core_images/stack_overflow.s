@ The stack pointer moved below SRAM, then SysTick fires.
        .include "common.inc"
        VECTORS default_handler, default_handler, default_handler
        .thumb_func
reset:
        ldr r0, =0x1FFFF000
        mov sp, r0
        ldr r0, =SYST_RVR
        movs r1, #99
        str r1, [r0]
        ldr r0, =SYST_CVR        @ cleared: its value at reset is not defined
        str r1, [r0]
        ldr r0, =SYST_CSR
        movs r1, #7
        str r1, [r0]
1:      b 1b
