@ A counted loop copied into SRAM and run there, the flash at 15 wait
@ states with its cache off: code in SRAM waits for no flash. The loop's
@ data word lies on its code's page.
        .include "common.inc"
        VECTORS default_handler, default_handler, default_handler
        .thumb_func
reset:
        ldr r0, =NVMCTRL_CTRLB
        ldr r1, =(15 << 1) | (1 << 18)   @ RWS 15, CACHEDIS
        str r1, [r0]
        ldr r0, =__ramcode_load
        ldr r1, =__ramcode_start
        ldr r2, =__ramcode_end
1:      ldr r3, [r0]
        str r3, [r1]
        adds r0, #4
        adds r1, #4
        cmp r1, r2
        bne 1b
        ldr r0, =ram_loop + 1
        bx r0

        .section .ramcode, "ax"
        .type ram_loop, %function
        .thumb_func
ram_loop:
        ldr r0, =1000
2:      subs r0, #1
        bne 2b
        ldr r1, =ram_word
        str r0, [r1]
        ldr r2, [r1]             @ 0, read back from the code's page
        bkpt #0
        .size ram_loop, . - ram_loop
        .ltorg
        .align 2
ram_word:
        .word 0xFFFFFFFF
