@ A row erase in the main array (its top rows, outside every image), then
@ straight on: the next fetch from flash waits for the erase to end.
        .include "common.inc"
        VECTORS default_handler, default_handler, default_handler
        SETTINGS_AREA .area
        .thumb_func
reset:
        ldr r0, =NVMCTRL_ADDR
        ldr r1, =(0x1F600 / 2)
        str r1, [r0]
        ldr r0, =NVMCTRL_CTRLA
        ldr r1, =0xA502          @ key, ER
        strh r1, [r0]
        b 1f
1:      ldr r0, =0x1F600
        ldr r1, [r0]             @ the erased word
        bkpt #0
