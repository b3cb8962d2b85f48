; A volume's boot sector that starts MS-DOS or PC-DOS: loads the start of IO.SYS (IBMBIO.COM).
;
; Loaded at 0000:7C00 and entered there, by the drive's first sector (DL = the boot drive) or
; by the BIOS. Expects the system as SYS places it: root entries 0 and 1 are IO.SYS and
; MSDOS.SYS (or IBMBIO.COM and IBMDOS.COM), and the first file starts at the first data
; cluster and is contiguous. Reads that file's first sectors (all of it when it fits below
; this sector, else as many as fit: a larger IO.SYS, as of 4.00, needs only its first three
; and reads the rest itself) to 0070:0000 and enters it there with
;   CH    = the media descriptor,
;   DL    = the boot drive (also written to the BPB's drive number, here in memory),
;   AX:BX = the first sector of the data area, counted from the drive's start (AX high),
;   the BPB at 0000:7C00, the root's first sector at 0000:0500 (the system takes the second
;   file's first cluster from entry 1 there), SS:SP = 0000:7C00, interrupts on.
; The disk parameter table (INT 1Eh) stays the BIOS's own: the system copies it for itself.
; Any failure prints one line, waits for a key and asks the BIOS to boot again (INT 19h).
; 8086 instructions only: the bridgeboards of the XT class have an 8088.
;
; The formatter writes the OEM name and the BPB (offsets 3 to 61) and the 55AA signature;
; this source leaves that room zero. Assemble with: nasm -f bin load_msdos.asm
CPU 8086
BITS 16

LOADED   equ 0x7C00             ; where we are, and where the BPB stays
BPBEND   equ 62                 ; the code starts behind the extended BPB
ROOT     equ 0x0500             ; the root's first sector goes here, and stays for the system
SYSSEG   equ 0x0070             ; the system file goes to 0070:0000, right behind the root
STACK    equ 0x0200             ; bytes below us kept for the stack
SYSMOST  equ (LOADED - STACK - SYSSEG * 16) / 512 ; sectors of it that fit below the stack
TRIES    equ 5                  ; reads of a sector before giving up

; the BPB's fields, where the formatter writes them
reserved_sectors    equ LOADED + 14
fat_count           equ LOADED + 16
root_entries        equ LOADED + 17
media               equ LOADED + 21
fat_sectors         equ LOADED + 22
track_sectors       equ LOADED + 24
heads               equ LOADED + 26
hidden_sectors      equ LOADED + 28
drive_number        equ LOADED + 36

        ORG LOADED

        jmp short start
        nop
        times BPBEND - ($ - $$) db 0

start:
        ; a stack below us; nothing may interrupt while SS:SP is half set
        cli
        xor ax, ax
        mov ss, ax
        mov sp, LOADED
        sti
        mov ds, ax
        mov es, ax
        cld
        mov [drive_number], dl

        ; the root folder follows the reserved sectors and the FATs
        mov al, [fat_count]
        cbw
        mul word [fat_sectors]
        add ax, [reserved_sectors]
        adc dx, 0
        push dx
        push ax
        ; read its first sector, which holds entries 0 and 1
        mov bx, ROOT
        call read_sector

        ; entries 0 and 1 must carry the names of one of the two pairs
        mov bp, names
check_pair:
        mov si, bp
        mov di, ROOT
        mov cx, 11
        repe cmpsb
        jne next_pair
        mov di, ROOT + 32
        mov cl, 11
        repe cmpsb
        je names_found
next_pair:
        add bp, 22
        cmp bp, names_end
        jb check_pair
no_system:
        mov si, msg_system
        jmp fail

names_found:
        ; the first file must start at the first data cluster
        cmp word [ROOT + 26], 2
        jne no_system

        ; the data area follows the root: 32 bytes an entry, in whole sectors
        mov ax, [root_entries]
        add ax, 15
        mov cl, 4
        shr ax, cl
        pop bx
        pop dx
        add ax, bx
        adc dx, 0
        push dx                 ; the data area's first sector, for the system
        push ax

        ; the first file's length in sectors, but no more than fit below the stack
        mov cx, SYSMOST
        cmp word [ROOT + 30], 0
        jne count_done          ; 64 KiB or more
        mov bx, [ROOT + 28]
        add bx, 511
        jc count_done
        mov cl, 9
        shr bx, cl
        jz no_system            ; an empty file
        mov cx, bx
        cmp cx, SYSMOST
        jbe count_done
        mov cx, SYSMOST
count_done:

        ; read the file there, a sector at a time: no read crosses a 64 KiB boundary
        mov bx, SYSSEG
        mov es, bx
        xor bx, bx
read_file:
        call read_sector
        add ax, 1
        adc dx, 0
        mov di, es
        add di, 512 / 16
        mov es, di
        loop read_file

        ; hand over, the data area's first sector counted from the drive's start
        pop bx
        pop ax
        add bx, [hidden_sectors]
        adc ax, [hidden_sectors + 2]
        mov ch, [media]
        mov dl, [drive_number]
        jmp SYSSEG:0

; Reads the volume's sector DX:AX to ES:BX, through the BIOS by cylinder, head and sector.
; Keeps every register; a sector that will not read ends the boot with a message.
read_sector:
        push ax
        push cx
        push dx
        push di
        ; count from the drive's start
        add ax, [hidden_sectors]
        adc dx, [hidden_sectors + 2]
        ; track = sector / sectors per track, in two steps so that neither overflows
        xchg ax, cx
        xchg ax, dx
        xor dx, dx
        div word [track_sectors]
        xchg ax, cx
        div word [track_sectors]
        mov di, dx              ; the sector in its track, from 0
        ; cylinder = track / heads, head = the rest; the cylinder must fit in 10 bits
        mov dx, cx
        cmp dx, [heads]
        jae read_error
        div word [heads]
        cmp ax, 1024
        jae read_error
        mov dh, dl
        mov dl, [drive_number]
        mov ch, al              ; the cylinder's low 8 bits
        mov cl, ah
        ror cl, 1               ; and its high 2 on top of the sector number
        ror cl, 1
        xchg ax, di
        inc ax
        or cl, al
        mov di, TRIES
read_again:
        mov ax, 0x0201          ; read one sector
        int 0x13
        jnc read_done
        xor ax, ax              ; reset the drive before the next try
        int 0x13
        dec di
        jnz read_again
read_error:
        mov si, msg_read
        jmp fail
read_done:
        pop di
        pop dx
        pop cx
        pop ax
        ret

fail:
        ; print the message through the BIOS, a character at a time
        lodsb
        test al, al
        jz wait_key
        mov ah, 0x0E
        mov bx, 0x0007          ; page 0, grey
        int 0x10
        jmp fail
wait_key:
        xor ah, ah              ; wait for a key
        int 0x16
        int 0x19                ; and boot again
        jmp wait_key            ; (INT 19h does not come back)

names:
        db "IO      SYS", "MSDOS   SYS"
        db "IBMBIO  COM", "IBMDOS  COM"
names_end:
msg_system:
        db "No system files: IO.SYS, MSDOS.SYS (or IBMBIO.COM, IBMDOS.COM) first in root"
        db 13, 10, 0
msg_read:
        db "Disk read error", 13, 10, 0

        times 510 - ($ - $$) db 0   ; 55AA follows
