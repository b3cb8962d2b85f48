#!/usr/bin/env python3
"""Boots the drive area of an AutoBoot image in a whole emulated PC and reads its screen.

    boot.py IMAGE C H S TEXT [TIMES]

The PC is qemu-system-i386 with one IDE disk: the image from byte 512 on, with the geometry
C,H,S, or the disk that the qemu options in QUARNEL_BOOT_DRIVE name. It runs until its screen shows TEXT (TIMES times, default once: each time it shows
fewer, a key is pressed), until the guest ends the run through the debug-exit port (0xF4), or
for at most QUARNEL_EMULATOR_LIMIT seconds (default 600: generous, so that a busy machine of
two cores gets there too). Then the screen's text is printed, and a line saying so when the
limit cut the run. The bytes the guest
wrote to port 0xE9 are left in debugcon.out, the code it ran in qemu.log, in this folder.
Exit status: 0 when TEXT appeared or the guest ended the run, 1 otherwise.
"""
import os
import select
import subprocess
import sys
import time

image, cylinders, heads, sectors, text = sys.argv[1:6]
times = int(sys.argv[6]) if len(sys.argv) > 6 else 1
limit = float(os.environ.get("QUARNEL_EMULATOR_LIMIT", "600"))
for name in ("debugcon.out", "qemu.log", "screen.bin"):
    if os.path.exists(name):
        os.unlink(name)

# QUARNEL_BOOT_DRIVE, where set, gives the disk's own qemu options (the words that
# quarnel-drive export prints) in place of the image and geometry.
disk = os.environ.get("QUARNEL_BOOT_DRIVE", "").split() or [
    "-blockdev", f"driver=raw,node-name=disk,offset=512,file.driver=file,file.filename={image}",
    "-device", f"ide-hd,drive=disk,cyls={cylinders},heads={heads},secs={sectors}"]
qemu = subprocess.Popen(
    ["qemu-system-i386", "-nodefaults", "-display", "none", "-vga", "std", "-m", "2",
     "-no-reboot", "-monitor", "stdio",
     *disk,
     "-device", "isa-debug-exit,iobase=0xf4,iosize=0x04",
     "-debugcon", "file:debugcon.out", "-d", "in_asm", "-D", "qemu.log"],
    stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)


def until_prompt(limit):
    """Reads the monitor's answer up to its next prompt; False when qemu has gone."""
    seen = b""
    end = time.monotonic() + limit
    while not seen.endswith(b"(qemu) "):
        ready, _, _ = select.select([qemu.stdout], [], [], max(0.0, end - time.monotonic()))
        if not ready:
            return False
        chunk = os.read(qemu.stdout.fileno(), 4096)
        if not chunk:
            return False
        seen += chunk
    return True


def screen():
    """The text of the 80x25 text screen, a line each, trailing blanks removed."""
    try:
        memory = open("screen.bin", "rb").read()
    except OSError:
        return ""
    rows = [bytes(memory[(r * 80 + i) * 2] for i in range(80)).decode("latin-1").rstrip()
            for r in range(min(25, len(memory) // 160))]
    return "\n".join(row for row in rows if row)


def command(line):
    """One monitor command; False when qemu has gone."""
    try:
        qemu.stdin.write(line.encode() + b"\n")
        qemu.stdin.flush()
    except BrokenPipeError:
        return False
    return until_prompt(limit)


found = False
seen = 0
ended = not until_prompt(limit)
deadline = time.monotonic() + limit
while not ended and not found and time.monotonic() < deadline:
    time.sleep(0.2)
    ended = not command("pmemsave 0xb8000 4000 screen.bin")
    count = screen().count(text)
    found = count >= times
    if not found and count > seen and not ended:
        seen = count
        ended = not command("sendkey ret")
if qemu.poll() is None:
    try:
        qemu.stdin.write(b"quit\n")
        qemu.stdin.flush()
    except BrokenPipeError:
        pass
try:
    qemu.wait(10)
except subprocess.TimeoutExpired:
    qemu.kill()
    qemu.wait()
print(screen())
if not found and not ended:
    print(f"boot.py: the run was cut by its limit of {limit:.0f} s (QUARNEL_EMULATOR_LIMIT)"
          f" before the screen showed {text!r}")
sys.exit(0 if found or ended else 1)
