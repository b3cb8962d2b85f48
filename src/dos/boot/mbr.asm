; The drive's first sector: starts the active partition's boot sector.
;
; Loaded by the BIOS at 0000:7C00 and entered there with DL = the drive it was read from.
; Copies itself to 0000:0600, finds the one active entry of the partition table at its end,
; reads that partition's first sector to 0000:7C00 and jumps there with
;   DL    = the boot drive (80h when the BIOS passed a number outside 80h-8Fh),
;   DS:SI = the active entry of this copy's table, CS = DS = ES = SS = 0.
; Every failure prints a line of its own and waits, interrupts on, for Ctrl+Alt+Del.
; 8086 instructions only: the bridgeboards of the XT class have an 8088.
;
; The formatter writes the partition table (offset 446) and the 55AA signature; this source
; leaves that room zero. Assemble with: nasm -f bin mbr.asm
CPU 8086
BITS 16

LOADED   equ 0x7C00             ; where the BIOS puts us, and where the next sector goes
RELOCATED equ 0x0600            ; where we run from
TABLE    equ RELOCATED + 446    ; the four partition entries of the running copy
TRIES    equ 5                  ; reads of the boot sector before giving up

        ORG RELOCATED

start:
        ; a stack below the load address; nothing may interrupt while SS:SP is half set
        cli
        xor ax, ax
        mov ss, ax
        mov sp, LOADED
        sti
        mov ds, ax
        mov es, ax
        cld
        ; move out of the way: the partition's boot sector loads where we are now
        mov si, LOADED
        mov di, RELOCATED
        mov cx, 256
        rep movsw
        jmp 0:relocated

relocated:
        ; some old BIOSes pass no usable drive number: the first hard drive then
        mov al, dl
        and al, 0xF0
        cmp al, 0x80
        je keep_drive
        mov dl, 0x80
keep_drive:
        mov [boot_drive], dl

        ; exactly one entry flagged 80h, the others 00h; anything else is no valid table
        mov si, TABLE
        xor bp, bp              ; the active entry, once found
        mov cx, 4
find_active:
        mov al, [si]
        test al, al
        jz next_entry
        cmp al, 0x80
        jne bad_table
        test bp, bp
        jnz bad_table           ; a second active entry
        mov bp, si
next_entry:
        add si, 16
        loop find_active
        test bp, bp
        jz bad_table            ; no active entry at all

        ; read the partition's first sector by the CHS of its entry
        mov di, TRIES
read_again:
        mov bx, LOADED          ; ES:BX = 0000:7C00
        mov dl, [boot_drive]
        mov dh, [bp+1]          ; head
        mov cx, [bp+2]          ; sector and cylinder, packed as the BIOS wants them
        mov ax, 0x0201          ; read one sector
        int 0x13
        jnc read_done
        xor ax, ax              ; reset the drive before the next try
        mov dl, [boot_drive]
        int 0x13
        dec di
        jnz read_again
        mov si, msg_read
        jmp fail

read_done:
        cmp word [LOADED + 510], 0xAA55
        jne no_boot_sector
        ; hand over as DOS boot sectors expect it
        mov si, bp
        mov dl, [boot_drive]
        jmp 0:LOADED

bad_table:
        mov si, msg_table
        jmp fail
no_boot_sector:
        mov si, msg_boot
fail:
        ; print the message through the BIOS, a character at a time
        lodsb
        test al, al
        jz wait_forever
        mov ah, 0x0E
        mov bx, 0x0007          ; page 0, grey
        int 0x10
        jmp fail
wait_forever:
        sti                     ; the keyboard still works: Ctrl+Alt+Del restarts
        hlt
        jmp wait_forever

boot_drive:  db 0x80
msg_table:   db "No active partition, or the partition table is invalid.", 13, 10, 0
msg_read:    db "The active partition cannot be read.", 13, 10, 0
msg_boot:    db "The active partition holds no boot sector.", 13, 10, 0

        times 446 - ($ - $$) db 0   ; the partition table and 55AA follow
