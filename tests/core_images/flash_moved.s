@ The settings' area where the image puts it, away from where the board's
@ flash model holds it: a row erase, a word into the page buffer through the
@ area's own address and a page write, then the word read back.
        .include "common.inc"
        VECTORS default_handler, default_handler, default_handler
        SETTINGS_AREA .moved
        .thumb_func
reset:
        ldr r4, =NVMCTRL_CTRLA
        ldr r0, =NVMCTRL_ADDR
        ldr r1, =(0x600 / 2)     @ offset in the RWWEE section, 16-bit units
        str r1, [r0]
        ldr r1, =0xA51A          @ key, RWWEEER
        strh r1, [r4]
        b 1f
1:      ldr r0, =0x400600
        ldr r1, =0x12345678
        str r1, [r0]             @ into the page buffer
        ldr r1, =0xA51C          @ key, RWWEEWP
        strh r1, [r4]
        b 2f
2:      ldr r0, =0x400600
        ldr r1, [r0]
        bkpt #0
