; A stand-in for an old BIOS that passes no usable drive number, for the tests.
;
; Sits in the drive's first sector; the drive's real first sector is kept in its second one.
; Moves itself to 0000:0500 (below where the real sector copies itself), loads the second
; sector to 0000:7C00 and enters it there with DL = 00h instead of the drive's number.
CPU 8086
BITS 16
        ORG 0x0500

        cli
        xor ax, ax
        mov ss, ax
        mov sp, 0x7C00
        sti
        mov ds, ax
        mov es, ax
        cld
        mov si, 0x7C00
        mov di, 0x0500
        mov cx, 128
        rep movsw
        jmp 0:moved
moved:
        mov ax, 0x0201          ; read one sector
        mov cx, 0x0002          ; cylinder 0, sector 2
        mov dx, 0x0080          ; head 0, the first hard drive
        mov bx, 0x7C00
        int 0x13
        jc moved
        mov dl, 0x00            ; the number an old BIOS might leave behind
        jmp 0:0x7C00

        times 510 - ($ - $$) db 0
        dw 0xAA55
