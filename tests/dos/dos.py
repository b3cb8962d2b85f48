#!/usr/bin/env python3
"""Runs a real DOS in a whole emulated PC until it reports through its first serial port.

    dos.py SERIAL IMAGE C H S MARKER [FLOPPY]

The PC is qemu-system-i386 with one IDE disk: the image from byte 512 on, with the geometry
C,H,S. With FLOPPY (a 1.44 MB image) it starts from that floppy, the disk attached as C:;
without, from the disk alone. What the guest writes to COM1 goes to the file SERIAL. The run
ends as soon as SERIAL holds MARKER, or a question that nobody will answer ("(Y/N)?"), or the
guest ends it, or after QUARNEL_EMULATOR_LIMIT seconds (default 600: a busy machine of two
cores still boots DOS well inside it); then SERIAL's text is printed (qemu's own messages go
to standard error), and a line saying so when the limit cut the run.
Exit status: 0 when MARKER appeared, 1 otherwise.

With QUARNEL_BLKDEBUG naming a qemu blkdebug configuration, the disk's requests go through it
(to make chosen sectors refuse writes), and with QUARNEL_KEY the key (a qemu sendkey name) is
pressed every half second, to answer what DOS asks on its screen when a write fails.
"""
import os
import subprocess
import sys
import time

serial, image, cylinders, heads, sectors, marker = sys.argv[1:7]
limit = float(os.environ.get("QUARNEL_EMULATOR_LIMIT", "600"))
floppy = sys.argv[7] if len(sys.argv) > 7 else None
if os.path.exists(serial):
    os.unlink(serial)

disk = f"file.driver=file,file.filename={image}"
blkdebug = os.environ.get("QUARNEL_BLKDEBUG")
if blkdebug:
    disk = (f"file.driver=blkdebug,file.config={blkdebug},file.image.driver=file,"
            f"file.image.filename={image}")
key = os.environ.get("QUARNEL_KEY")
start = ["-boot", "c"]
if floppy:
    start = ["-drive", f"file={floppy},if=floppy,format=raw", "-boot", "a"]
qemu = subprocess.Popen(
    ["qemu-system-i386", "-nodefaults", "-display", "none", "-vga", "std", "-m", "4",
     "-no-reboot", "-monitor", "stdio", "-serial", f"file:{serial}",
     "-blockdev", f"driver=raw,node-name=disk,offset=512,{disk}",
     "-device", f"ide-hd,drive=disk,cyls={cylinders},heads={heads},secs={sectors}"] + start,
    stdin=subprocess.PIPE, stdout=subprocess.DEVNULL)


def written():
    """What the guest has sent to COM1 so far."""
    try:
        with open(serial, "rb") as f:
            return f.read().decode("latin-1")
    except OSError:
        return ""


def gone(limit):
    """Waits up to `limit` seconds for qemu to end; True when it has."""
    try:
        qemu.wait(limit)
        return True
    except subprocess.TimeoutExpired:
        return False


# Polled every tenth of a second: the serial file is the guest's only way to say it is done.
found = False
cut = True
started = time.monotonic()
pressed = started
while time.monotonic() < started + limit:
    if key and time.monotonic() > pressed + 0.5:
        pressed = time.monotonic()
        try:
            qemu.stdin.write(f"sendkey {key}\n".encode())
            qemu.stdin.flush()
        except BrokenPipeError:
            pass
    text = written()
    found = marker in text
    if found or "(Y/N)?" in text or gone(0.1):
        cut = False
        break
if qemu.poll() is None:
    try:
        qemu.stdin.write(b"quit\n")
        qemu.stdin.flush()
    except BrokenPipeError:
        pass
    if not gone(10):
        qemu.kill()
        qemu.wait()
print(written(), end="")
if cut:
    print(f"\ndos.py: the run was cut by its limit of {limit:.0f} s (QUARNEL_EMULATOR_LIMIT)"
          f" before COM1 showed {marker}")
sys.exit(0 if found else 1)
