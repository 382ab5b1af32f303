@ A row erase of the settings' area in the RWWEE section: the code runs on
@ from the main array meanwhile (a loop of 200 turns, then READY read while
@ the erase is still under way), and only a read of the area waits.
        .include "common.inc"
        VECTORS default_handler, default_handler, default_handler
        SETTINGS_AREA .area
        .thumb_func
reset:
        ldr r0, =NVMCTRL_ADDR
        ldr r1, =(0x000 / 2)     @ offset in the RWWEE section, 16-bit units
        str r1, [r0]
        ldr r0, =NVMCTRL_CTRLA
        ldr r1, =0xA51A          @ key, RWWEEER
        strh r1, [r0]
        movs r2, #0
1:      adds r2, #1
        cmp r2, #200
        bne 1b
        ldr r0, =NVMCTRL_INTFLAG
        ldrb r3, [r0]            @ READY still 0
        ldr r0, =0x400000
        ldr r1, [r0]             @ waits for the erase: the erased word
        bkpt #0
