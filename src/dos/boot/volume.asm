; A volume's boot sector, as the formatter leaves it: no system yet, so it says so.
;
; Loaded at 0000:7C00 and entered there, by the drive's first sector or by the BIOS. Says that
; the drive holds no system and how to make it bootable, waits for a key and asks the BIOS to
; try booting again (INT 19h). Expects nothing in any register. SYS keeps the BPB and puts a
; system's own code in place of this one.
; 8086 instructions only: the bridgeboards of the XT class have an 8088.
;
; The formatter writes the OEM name and the BPB (offsets 3 to 61) and the 55AA signature;
; this source leaves that room zero. Assemble with: nasm -f bin volume.asm
CPU 8086
BITS 16

LOADED  equ 0x7C00
BPBEND  equ 62                  ; the code starts behind the extended BPB

        ORG LOADED

        jmp short start
        nop
        times BPBEND - ($ - $$) db 0

start:
        ; a stack below the load address; nothing may interrupt while SS:SP is half set
        cli
        xor ax, ax
        mov ss, ax
        mov sp, LOADED
        sti
        mov ds, ax
        cld
        mov si, message
print:
        lodsb
        test al, al
        jz wait_key
        mov ah, 0x0E
        mov bx, 0x0007          ; page 0, grey
        int 0x10
        jmp print
wait_key:
        xor ah, ah              ; wait for a key
        int 0x16
        int 0x19                ; and boot again
        jmp wait_key            ; (INT 19h does not come back)

message:
        db "This drive holds no system yet.", 13, 10
        db "To make it bootable, start DOS from a floppy and run SYS C:", 13, 10
        db "Press a key to try again.", 13, 10, 0

        times 510 - ($ - $$) db 0   ; 55AA follows
