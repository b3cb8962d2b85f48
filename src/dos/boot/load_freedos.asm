; A volume's boot sector that starts FreeDOS: finds KERNEL.SYS in the root and loads all of it.
;
; Loaded at 0000:7C00 and entered there, by the drive's first sector (DL = the boot drive) or
; by the BIOS. Moves itself to 1FE0:7C00, out of the kernel's way, finds KERNEL.SYS among
; all the root's entries (at any place), follows its chain through the FAT (FAT12 or FAT16,
; told apart as DOS does, by the count of clusters: FAT12 below 4085) and reads every
; cluster of it, in the chain's order, to 0060:0000 on (at most 154 KiB: below 27000h).
; Enters it there, at 0060:0000, with
;   BL    = the boot drive (also written to the BPB's drive number),
;   SS:BP = 1FE0:7C00, this moved sector with its BPB, DS = SS, SP just below it,
;   interrupts on.
; The kernel covers 0000:7C00 once loaded: the BPB is only in the moved copy. (FreeDOS's
; kernel takes the boot drive from BL and reads the rest from the disk itself.)
; Expects 512-byte sectors, at most 64 of them a cluster, and the data area within the
; volume's first 65536 sectors, as every FAT12 and FAT16 volume of DOS has them.
; Any failure prints one line, waits for a key and asks the BIOS to boot again (INT 19h).
; 8086 instructions only: the bridgeboards of the XT class have an 8088.
;
; The formatter writes the OEM name and the BPB (offsets 3 to 61) and the 55AA signature;
; this source leaves that room zero. Assemble with: nasm -f bin load_freedos.asm
CPU 8086
BITS 16

LOADED   equ 0x7C00             ; where the BIOS or the drive's first sector puts us
BPBEND   equ 62                 ; the code starts behind the extended BPB
MOVED    equ 0x1FE0             ; the segment we run from, at the same offset
BUFFER   equ LOADED + 512       ; two sectors of the root or the FAT, behind our copy
KERNSEG  equ 0x0060             ; the kernel goes to 0060:0000 on
KERNEND  equ 0x2700             ; and must end below our stack, at 27000h
TRIES    equ 5                  ; reads of a sector before giving up
SMALLFAT equ 4085               ; the fewest clusters of a FAT16 volume

; the BPB's fields, from BP = LOADED
sectors_per_cluster equ 13
reserved_sectors    equ 14
fat_count           equ 16
root_entries        equ 17
total_sectors       equ 19
fat_sectors         equ 22
track_sectors       equ 24
heads               equ 26
hidden_sectors      equ 28
large_sectors       equ 32
drive_number        equ 36
; and what we work out, just below it
data_start          equ -2      ; the data area's first sector
fat12               equ -4      ; 1 on a FAT12 volume, 0 on FAT16

        ORG LOADED

        jmp short start
        nop
        times BPBEND - ($ - $$) db 0

start:
        ; move out of the way: the kernel grows over 0000:7C00
        cld
        xor ax, ax
        mov ds, ax
        mov bp, LOADED          ; BP stays there: the BPB's fields are counted from it
        mov si, bp
        mov di, bp
        mov ax, MOVED
        mov es, ax
        mov cx, 256
        rep movsw
        ; a stack below the copy; nothing may interrupt while SS:SP is half set
        cli
        mov ss, ax
        mov sp, LOADED + fat12
        sti
        mov ds, ax
        jmp MOVED:moved
moved:
        mov [bp + drive_number], dl

        ; the root follows the reserved sectors and the FATs, the data area follows the root
        mov al, [bp + fat_count]
        cbw
        mul word [bp + fat_sectors]
        add ax, [bp + reserved_sectors]
        push ax
        mov bx, [bp + root_entries]
        mov cl, 4
        add bx, 15
        shr bx, cl              ; 32 bytes an entry, in whole sectors
        add ax, bx
        mov [bp + data_start], ax

        ; FAT12 when the data area holds fewer than SMALLFAT clusters
        mov cx, [bp + total_sectors]
        xor bx, bx
        test cx, cx
        jnz count_data
        mov cx, [bp + large_sectors]
        mov bx, [bp + large_sectors + 2]
count_data:
        sub cx, ax
        sbb bx, 0               ; BX:CX = the data area's sectors
        mov al, [bp + sectors_per_cluster]
        cbw
        mov dx, SMALLFAT
        mul dx
        sub cx, ax
        sbb bx, dx
        sbb ax, ax
        neg ax
        mov [bp + fat12], ax

        ; search the root for the kernel, a sector at a time
        pop ax
        cwd
find_kernel:
        mov bx, BUFFER
        call read_sector
        mov di, bx
check_entry:
        mov si, kernel_name
        mov cx, 11
        repe cmpsb
        je found
        or di, 31               ; the next entry (the buffer is aligned to 32 bytes)
        inc di
        jns check_entry         ; the buffer ends at 8000h
        inc ax
        cmp ax, [bp + data_start]
        jb find_kernel
no_kernel:
        mov si, msg_kernel
        jmp fail

found:
        ; read the kernel cluster by cluster, following the FAT
        mov ax, [di + 26 - 11]  ; (DI is behind the name)
        mov bx, KERNSEG
        mov es, bx
load_cluster:
        ; clusters 2 to FFEFh only: not a free or reserved entry, not a bad cluster
        mov si, ax              ; (reading keeps SI)
        dec ax
        dec ax
        cmp ax, 0xFFF0 - 2
        jae bad_kernel
        mov cl, [bp + sectors_per_cluster]
        mul cx                  ; (CH is 0: the search and the FAT leave it so)
        add ax, [bp + data_start]
        adc dx, 0
load_sector:
        ; a sector at a time, into its own 512 bytes: no read crosses a 64 KiB boundary
        xor bx, bx
        call read_sector
        add ax, 1
        adc dx, 0
        mov bx, es
        add bx, 512 / 16
        mov es, bx
        cmp bh, KERNEND >> 8    ; a chain too long for memory
        jae bad_kernel
        loop load_sector
        xchg ax, si
        call next_cluster
        cmp ax, 0xFFF8          ; the end of the chain
        jb load_cluster

        ; hand over
        mov bl, [bp + drive_number]
        jmp KERNSEG:0

bad_kernel:
        mov si, msg_damaged
fail:
        ; say what is wrong, through the BIOS, a character at a time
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

; Reads the volume's sector DX:AX to ES:BX, through the BIOS by cylinder, head and sector.
; Keeps every register; a sector that will not read ends the boot with a message.
read_sector:
        push ax
        push cx
        push dx
        push di
        ; count from the drive's start; cylinders above 1023 cannot be reached
        add ax, [bp + hidden_sectors]
        adc dx, [bp + hidden_sectors + 2]
        cmp dx, [bp + track_sectors]
        jae read_error          ; (the division would overflow)
        div word [bp + track_sectors]
        mov cx, dx
        inc cx                  ; CL = the sector, from 1
        xor dx, dx
        div word [bp + heads]   ; AX = the cylinder, DL = the head
        cmp ax, 1024
        jae read_error
        mov ch, al              ; the cylinder's low 8 bits
        ror ah, 1               ; and its high 2 on top of the sector number
        ror ah, 1
        or cl, ah
        mov dh, dl
        mov dl, [bp + drive_number]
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

; Gives in AX the FAT's entry for cluster AX, a FAT12 entry's end or bad marks widened to
; 16 bits. Keeps ES; the FAT's sectors go through the buffer.
next_cluster:
        push es
        push ds
        pop es
        mov di, ax
        ; the entry's byte in the FAT: 1.5 bytes a cluster on FAT12, 2 on FAT16
        mov cx, [bp + fat12]
        shr ax, cl
        xor dx, dx
        add ax, di
        adc dx, dx
        mov bx, 512
        div bx
        mov si, dx
        ; read its sector and the next: a FAT12 entry may straddle them
        add ax, [bp + reserved_sectors]
        cwd                     ; (a FAT sector is below 8000h)
        mov bx, BUFFER
        call read_sector
        inc ax
        mov bh, (BUFFER + 512) >> 8
        call read_sector
        mov ax, [BUFFER + si]
        jcxz fat_done           ; FAT16
        shr di, 1               ; an odd cluster's entry is the word's top 12 bits
        jnc even_cluster
        mov cl, 4
        shr ax, cl
even_cluster:
        and ah, 0x0F
        cmp ax, 0x0FF0
        jb fat_done
        or ah, 0xF0
fat_done:
        pop es
        ret

kernel_name:
        db "KERNEL  SYS"
msg_kernel:
        db "No system file KERNEL.SYS", 13, 10, 0
msg_damaged:
        db "Bad KERNEL.SYS", 13, 10, 0
msg_read:
        db "Disk read error", 13, 10, 0

        times 510 - ($ - $$) db 0   ; 55AA follows
