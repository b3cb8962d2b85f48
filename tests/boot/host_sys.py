#!/usr/bin/env python3
"""Boots drives that quarnel-format --system and quarnel-drive sys gave a DOS, in a whole PC.

    host_sys.py [BUILD]

BUILD is the folder that holds the built quarnel, quarnel-format and quarnel-drive (default:
build/release of this project). The DOSes are the floppies that sys_boot.py uses (MS-DOS 4.00
and FreeDOS), each floppy image the SOURCE as it is.

Each DOS goes onto each drive once: FAT12 (306,4,17), FAT16 below 32 MiB (615,4,17), FAT16
above (1024,16,63) and the --dos3 layout (1024,16,63, C: of 32 MiB with logical drives
behind). The two ways alternate, so that each drive is made both ways, by one DOS each:
`quarnel-format --system FLOPPY IMAGE FILE...` on a fresh image, and `quarnel-drive sys IMAGE
FLOPPY` on a drive that quarnel-format and quarnel-drive put filled with files and folders
first. The AUTOEXEC.BAT and CHKDSK always go on through quarnel-drive put or quarnel-format.
qemu-system-i386 then boots the image with its geometry and no floppy at all: the AUTOEXEC.BAT
must run (its marker on COM1), VER must name the DOS, CHKDSK C: must report a clean volume,
and qemu's log must show only our loader's own 8086 instructions from its start to the
system's entry. `quarnel-drive info` must say that the DOS is on C: and that its boot sector
loads it, and fsck.fat must find the volume clean.

On four of the drives (each DOS once each way) the DOS's own SYS C:, run from its floppy,
must then replace our system (a new boot sector) and the drive boot again with a clean CHKDSK.
One more drive takes MS-DOS, then FreeDOS over it with `sys --overwrite` (and boots FreeDOS),
then MS-DOS with an IO.SYS two clusters longer over that, and MS-DOS from its own files again
with plain `sys` (and boots MS-DOS): the old system replaced each time, by another DOS and by
the same one from files that differ.

The time: 9 drives and 18 boots, two PCs side by side on two cores; the SYS C: runs are the
slow part, which is why only four drives take them.
Exits 0 when every check held, 1 otherwise, 77 when it cannot run here.
"""
import concurrent.futures
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile

import sys_boot
from sys_boot import (BPBEND, FREEDOS, MARKER, MSDOS, SYSDONE, booted, check_report,
                      check_trace, run, why_not)

BUILD = sys_boot.BUILD

# The drives: a name, the geometry, and quarnel-format's options.
DRIVES = [
    ("FAT12", (306, 4, 17), []),
    ("FAT16 below 32 MiB", (615, 4, 17), []),
    ("FAT16 above 32 MiB", (1024, 16, 63), []),
    ("the --dos3 layout", (1024, 16, 63), ["--dos3"]),
]

AUTOEXEC = sys_boot.AUTOEXEC.replace("DIR A: > COM1\r\n", "DIR C:\\DATA > COM1\r\n")


class Drive(sys_boot.Case):
    """An image that quarnel made, formatted by quarnel-format with `options` and `files`."""

    def __init__(self, work, name, chs, options, files=()):
        self.name = name
        self.chs = chs
        self.dir = os.path.join(work, re.sub(r"[^A-Za-z0-9]+", "-", name))
        os.makedirs(self.dir)
        self.image = os.path.join(self.dir, "hardfile.aboot")
        run([os.path.join(BUILD, "quarnel"), "-y", "-chs", ",".join(map(str, chs))],
            cwd=self.dir)
        self.said = run([os.path.join(BUILD, "quarnel-format"), *options, "hardfile.aboot",
                         *files], cwd=self.dir)
        with open(self.image, "rb") as f:
            mbr = f.read(1024)[512:]
        self.start = struct.unpack_from("<I", mbr, 446 + 8)[0]
        self.count = struct.unpack_from("<I", mbr, 446 + 12)[0]
        self.offset = 512 + self.start * 512
        self.drive = f"{self.image}@@{self.offset}"

    def quarnel_drive(self, *args):
        return run([os.path.join(BUILD, "quarnel-drive"), *args], cwd=self.dir)


def host_files(folder, dos):
    """The files the drive gets besides the system, made in `folder`: the AUTOEXEC.BAT,
    CHKDSK from the floppy, and a folder of data."""
    with open(os.path.join(folder, "AUTOEXEC.BAT"), "wb") as f:
        f.write(AUTOEXEC.encode())
    shutil.copy(os.path.join(dos.files, dos.chkdsk), folder)
    data = os.path.join(folder, "data")
    os.makedirs(os.path.join(data, "deep"))
    for n in range(12):
        with open(os.path.join(data, f"file{n}.txt"), "wb") as f:
            f.write(bytes([65 + n]) * (700 * n + 1))
    with open(os.path.join(data, "deep", "big.bin"), "wb") as f:
        f.write(os.urandom(150000))
    return [os.path.join(folder, name) for name in ("AUTOEXEC.BAT", dos.chkdsk, "data")]


def make(work, dos, drive, way):
    """The drive with the DOS on it, made `way`: "format" or "sys"."""
    label, chs, options = drive
    name = f"{dos.name} {label} by {'quarnel-format --system' if way == 'format' else 'sys'}"
    folder = os.path.join(work, re.sub(r"[^A-Za-z0-9]+", "-", name) + "-files")
    os.makedirs(folder)
    files = host_files(folder, dos)
    if way == "format":
        case = Drive(work, name, chs, options + ["--system", dos.floppy], files)
    else:
        # a drive in use first: files in the room the formatter keeps free, then the system
        case = Drive(work, name, chs, options, [files[2]])
        case.quarnel_drive("put", "hardfile.aboot", *files[:2], "C:\\")
        case.said = case.quarnel_drive("sys", "hardfile.aboot", dos.floppy)
    case.loader = dos.loader
    return case


def judge_drive(case, dos, problems):
    """quarnel-drive info and fsck.fat on the drive."""
    info = case.quarnel_drive("info", "hardfile.aboot")
    if f"{dos.name.split()[0]} is on it, and its boot sector loads it" not in info:
        problems.append("quarnel-drive info does not say that the DOS is on C: and loads: "
                        + info.replace("\n", " | "))
    part = os.path.join(case.dir, "part")
    with open(case.image, "rb") as f, open(part, "wb") as out:
        f.seek(case.offset)
        out.write(f.read(case.count * 512))
    r = subprocess_run(["fsck.fat", "-n", part])
    os.unlink(part)
    if r.returncode != 0:
        problems.append("fsck.fat: " + r.stdout.decode(errors="replace").replace("\n", " | "))


def subprocess_run(args):
    """Runs a command whose failure is the verdict: its status and output together."""
    return subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)


def boot(case, dos):
    """Boots the drive alone, no floppy: the problems (see the module's text)."""
    # either loader's line ends the run at once: a wrong loader says the other's
    pc = booted(case, MARKER, [MSDOS.missing, FREEDOS.missing] + sys_boot.LOADERLINES,
                log=("in_asm", "qemu.log"))
    problems = [p for p in [why_not(pc, "marker", MARKER)] if p]
    if not problems:
        if dos.ver not in pc.text:
            problems.append(f"VER did not name {dos.name}")
        if "FILE11" not in pc.text.upper():
            problems.append("DIR C:\\DATA did not list the files put there")
        problems += check_report(dos, pc.text)
        problems += check_trace(pc, dos, True)
    return pc.seconds, problems


def its_own_sys(case, dos):
    """The DOS's own SYS C: from its floppy, then a boot from its boot sector."""
    results = []
    floppy = os.path.join(case.dir, "floppy.img")
    shutil.copy(dos.floppy, floppy)
    name = os.path.join(case.dir, "FLOPPY.BAT")
    with open(name, "wb") as f:
        f.write((dos.sys + "ECHO " + SYSDONE + " > COM1\r\n").encode())
    run(["mcopy", "-o", "-i", floppy, name, "::AUTOEXEC.BAT"])
    pc = booted(case, SYSDONE, floppy=floppy)
    problems = [p for p in [why_not(pc, "marker", SYSDONE)] if p]
    if not problems and case.sector(0)[BPBEND:510] == dos.code[BPBEND:510]:
        problems.append("SYS C: left our loader in the boot sector")
    results.append((f"{case.name}: its own SYS C: from the floppy", pc.seconds, problems))
    pc = booted(case, MARKER, floppy=dos.floppy, start="c")
    problems = [p for p in [why_not(pc, "marker", MARKER)] if p]
    if not problems:
        problems += check_report(dos, pc.text)
    results.append((f"{case.name}: boots with the boot sector of its SYS", pc.seconds, problems))
    return results


def system_on(work, dos, drive, way, own_sys):
    case = make(work, dos, drive, way)
    problems = []
    if case.sector(0)[BPBEND:510] != dos.code[BPBEND:510]:
        problems.append("the boot sector does not hold our loader")
    judge_drive(case, dos, problems)
    seconds, booted = boot(case, dos)
    results = [(f"{case.name}: boots on its own", seconds, problems + booted)]
    if own_sys and not problems + booted:
        results += its_own_sys(case, dos)
    return results


def chain(work):
    """MS-DOS, FreeDOS over it, MS-DOS of another IO.SYS over that, and the same MS-DOS again
    from its own files: each DOS that the chain ends a step with boots, the files beside it
    whole."""
    label, chs, options = DRIVES[1]
    name = f"MS-DOS, FreeDOS, MS-DOS again {label}"
    folder = os.path.join(work, "chain-files")
    os.makedirs(folder)
    files = host_files(folder, MSDOS)
    case = Drive(work, name, chs, options + ["--system", MSDOS.floppy], files)
    drive = os.path.join(BUILD, "quarnel-drive")
    results = []
    problems = []
    refused = subprocess_run([drive, "sys", case.image, FREEDOS.floppy])
    if refused.returncode != 1 or b"--overwrite" not in refused.stdout:
        problems.append("sys without --overwrite did not refuse to replace MS-DOS")
    said = case.quarnel_drive("sys", "--overwrite", "hardfile.aboot", FREEDOS.floppy)
    if "removed C:\\IO.SYS" not in said:
        problems.append("sys --overwrite did not say that it removed IO.SYS: " + said)
    # each DOS its own CHKDSK, which AUTOEXEC.BAT runs
    case.quarnel_drive("rm", "hardfile.aboot", "C:\\" + MSDOS.chkdsk)
    case.quarnel_drive("put", "hardfile.aboot", os.path.join(FREEDOS.files, FREEDOS.chkdsk), "C:\\")
    case.loader = FREEDOS.loader
    judge_drive(case, FREEDOS, problems)
    seconds, booted_problems = boot(case, FREEDOS)
    results.append((f"{case.name}: boots FreeDOS over MS-DOS", seconds, problems + booted_problems))

    # MS-DOS with an IO.SYS two clusters longer (never booted), then its own files again: the
    # same DOS from files that differ, its pair in the clusters of the other.
    problems = []
    older = os.path.join(work, "chain-older")
    os.makedirs(older)
    for name in MSDOS.system + ["COMMAND.COM"]:
        shutil.copy(os.path.join(MSDOS.files, name), older)
    with open(os.path.join(older, "IO.SYS"), "ab") as f:
        f.write(bytes(case.sector(0)[13] * 512 * 2))
    case.quarnel_drive("sys", "--overwrite", "hardfile.aboot", older)
    own = os.path.join(work, "chain-own")
    os.makedirs(own)
    for name in MSDOS.system + ["COMMAND.COM"]:
        shutil.copy(os.path.join(MSDOS.files, name), own)
    said = case.quarnel_drive("sys", "hardfile.aboot", own)
    if "replaced C:\\IO.SYS with IO.SYS of" not in said:
        problems.append("sys of the same DOS did not replace IO.SYS: " + said)
    case.quarnel_drive("rm", "hardfile.aboot", "C:\\" + FREEDOS.chkdsk)
    case.quarnel_drive("put", "hardfile.aboot", os.path.join(MSDOS.files, MSDOS.chkdsk), "C:\\")
    case.loader = MSDOS.loader
    judge_drive(case, MSDOS, problems)
    big = os.path.join(case.dir, "big.bin")
    run(["mcopy", "-n", "-i", case.drive, "::DATA/DEEP/BIG.BIN", big])
    with open(big, "rb") as got, open(os.path.join(folder, "data", "deep", "big.bin"), "rb") as f:
        if got.read() != f.read():
            problems.append("DATA\\DEEP\\BIG.BIN is not the file put there")
    seconds, booted_problems = boot(case, MSDOS)
    results.append((f"{case.name}: boots MS-DOS again", seconds, problems + booted_problems))
    return results


def main():
    tools = ["qemu-system-i386", "nasm", "mcopy", "fsck.fat"]
    missing = [t for t in tools if shutil.which(t) is None]
    if missing:
        if os.environ.get("CI") == "true":
            print(f"host_sys: CI must have {', '.join(missing)} (scripts/deps)")
            return 1
        sys_boot.skip(f"needs {', '.join(missing)}")
    for program in ("quarnel", "quarnel-format", "quarnel-drive"):
        if not os.access(os.path.join(BUILD, program), os.X_OK):
            print(f"host_sys: {BUILD}: no {program}; build the project first")
            return 1
    work = tempfile.mkdtemp(prefix="host_sys.")
    sys_boot.unpack_floppies(work)
    sys_boot.assemble(work)
    jobs = []
    for d, drive in enumerate(DRIVES):
        for k, dos in enumerate([MSDOS, FREEDOS]):
            way = "format" if (d + k) % 2 == 0 else "sys"
            # each DOS's own SYS once after each way: on FAT12 and on the --dos3 layout
            jobs.append((system_on, (work, dos, drive, way, d in (0, 3))))
    jobs.append((chain, (work,)))
    failed = False
    with concurrent.futures.ThreadPoolExecutor(sys_boot.WORKERS) as pool:
        futures = [pool.submit(job, *args) for job, args in jobs]
        for future in futures:
            try:
                results = future.result()
            except (RuntimeError, OSError, ValueError) as error:
                results = [("a case could not be set up", 0.0, [str(error)])]
            for name, seconds, problems in results:
                failed |= bool(problems)
                print(f"{'FAIL' if problems else 'ok  '} {seconds:6.1f} s  {name}", flush=True)
                for p in problems:
                    print(f"       {p}")
    if failed:
        print(f"host_sys: the images, screens and logs are kept in {work}")
        return 1
    shutil.rmtree(work)
    return 0


if __name__ == "__main__":
    sys.exit(main())
