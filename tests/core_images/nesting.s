@ Priorities, PRIMASK, tail-chaining and preemption through the NVIC: IRQ0 at
@ level 3, IRQ1 at level 1. With PRIMASK set both are pended; nothing runs
@ until CPSIE, then IRQ1 first and IRQ0 tail-chained after it. IRQ0 pends
@ IRQ1 again, which preempts it at once. Each handler appends its mark to
@ `order` (0x10/0x11 at entry of IRQ0/IRQ1, 0x20 at IRQ0's end, 0xAA from the
@ thread while masked and 0xBB once everything is back).
        .include "common.inc"
        VECTORS default_handler, irq0_handler, irq1_handler
        .bss
        .global order, count
order:  .space 16
count:  .word 0
        .text
        .thumb_func
mark:                            @ r0: the mark
        ldr r1, =count
        ldr r2, [r1]
        ldr r3, =order
        strb r0, [r3, r2]
        adds r2, #1
        str r2, [r1]
        bx lr

        .thumb_func
reset:
        ldr r0, =NVIC_IPR0
        ldr r1, =0x40C0          @ IRQ0 level 3 (0xC0), IRQ1 level 1 (0x40)
        str r1, [r0]
        ldr r0, =NVIC_ISER
        movs r1, #3
        str r1, [r0]
        cpsid i
        ldr r0, =NVIC_ISPR
        movs r1, #3
        str r1, [r0]
        nop
        movs r0, #0xAA
        bl mark
        cpsie i
        nop
        movs r0, #0xBB
        bl mark
        bkpt #0

        .thumb_func
irq0_handler:
        push {lr}
        movs r0, #0x10
        bl mark
        ldr r0, =NVIC_ISPR
        movs r1, #2
        str r1, [r0]
        nop
        movs r0, #0x20
        bl mark
        pop {pc}

        .thumb_func
irq1_handler:
        push {lr}
        movs r0, #0x11
        bl mark
        pop {pc}
