; A probe in place of a volume's boot code: reports what the drive's first sector handed over.
;
; Sits at offset 62 of the boot sector, behind the BPB, and is entered through the sector's own
; jump at 0000:7C00. Writes to the debug port E9h: DL, SI, DS and CS (each low byte first),
; then the 16 bytes at DS:SI; then ends the emulator's run through its debug-exit port.
CPU 8086
BITS 16
        ORG 0x7C3E

        mov al, dl
        out 0xE9, al
        mov ax, si
        call word16
        mov ax, ds
        call word16
        mov ax, cs
        call word16
        cld
        mov cx, 16
entry:
        lodsb
        out 0xE9, al
        loop entry
        mov al, 0x10
        out 0xF4, al            ; the emulator ends here
        cli
        hlt

word16:
        out 0xE9, al
        mov al, ah
        out 0xE9, al
        ret
