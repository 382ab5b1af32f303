@ Linked at 0x2000 (image_boot.ld): records the state the core enters it
@ in, as a bootloader's jump leaves it, then stops on a breakpoint:
@ PRIMASK, the NVIC's enabled and pending lines, VTOR, and SP.
        .include "common.inc"
        .equ SCB_VTOR, 0xE000ED08
        .equ NVIC_ISER_ALL, 0xE000E100
        VECTORS default_handler, default_handler, default_handler
        .bss
        .global primask_at_entry, enabled_at_entry, pending_at_entry, vtor_at_entry, sp_at_entry
primask_at_entry: .word 0
enabled_at_entry: .word 0
pending_at_entry: .word 0
vtor_at_entry:    .word 0
sp_at_entry:      .word 0
        .text
        .thumb_func
reset:
        mrs r0, primask
        ldr r1, =primask_at_entry
        str r0, [r1]
        ldr r0, =NVIC_ISER_ALL
        ldr r0, [r0]
        ldr r1, =enabled_at_entry
        str r0, [r1]
        ldr r0, =NVIC_ISPR
        ldr r0, [r0]
        ldr r1, =pending_at_entry
        str r0, [r1]
        ldr r0, =SCB_VTOR
        ldr r0, [r0]
        ldr r1, =vtor_at_entry
        str r0, [r1]
        mov r0, sp
        ldr r1, =sp_at_entry
        str r0, [r1]
        bkpt #0
