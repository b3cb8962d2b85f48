#!/usr/bin/env python3
"""Boots MS-DOS 4.00 and FreeDOS through our own system loaders, in a whole emulated PC.

    sys_boot.py [BUILD]

BUILD is the folder that holds the built quarnel and quarnel-format (default: build/release
of this project). The floppies are the gzip'd 1.44 MB images that QUARNEL_MSDOS_FLOPPY and
QUARNEL_FREEDOS_FLOPPY name, else ../shared/msdos4/floppy.img.gz and
../shared/freedos/floppy.img.gz beside the project.

For each DOS and each drive (FAT12, FAT16 below and above 32 MiB) it makes an image with
quarnel and quarnel-format, places the system files from the DOS's floppy as SYS would (the
MS-DOS pair as root entries 0 and 1, IO.SYS from the first data cluster), COMMAND.COM, CHKDSK
and an AUTOEXEC.BAT, puts our loader (src/dos/boot/load_*.asm) into the volume's boot sector
behind its BPB, and boots qemu from the disk (the floppy in drive A:). The boot must reach
the AUTOEXEC.BAT's marker on COM1, VER must name the DOS, DIR A: must list the floppy,
CHKDSK C: must report a clean volume, and qemu's log of the code it translated must show,
from the loader's start to the system's entry, nothing run from memory but the loader's own
bytes, every one an 8086 instruction. The BPB's drive number says 81h in that boot: the
loaders must take the drive from DL, as the drive's first sector hands it over. Then the
DOS's own SYS C:, run from its floppy, must put its system onto that drive, which must boot
again with a clean CHKDSK.

FreeDOS also boots from a KERNEL.SYS that lies in pieces, away from the root's first entry,
its chain crossing FAT sectors (and, on the large drive, clusters beyond the volume's first
65536 sectors and beyond 32767), and from volumes of 4084 clusters (FAT12) and 4085 (FAT16).
Volumes without the system files, with a broken chain or with a BPB that sends the loader
beyond the disk must make the loader print its one line and nothing else; the read error
after the set number of tries, each followed by a reset.

Before, it checks that src/dos/boot/loadercode.cc holds the bytes the sources assemble to.
Prints a line for each run with its time, and exits 0 when every check held, 1 otherwise, 77
when it cannot run here (no floppy, or a tool missing outside CI).
"""
import concurrent.futures
import gzip
import os
import re
import select
import shutil
import struct
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
PROJECT = os.path.dirname(os.path.dirname(HERE))
SOURCES = os.path.join(PROJECT, "src", "dos", "boot")
BUILD = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else os.path.join(PROJECT, "build",
                                                                              "release")
# Seconds a DOS may take to reach its marker, and a loader to say what is wrong: generous, so
# that a busy machine of two cores gets there too (QUARNEL_EMULATOR_LIMIT sets the first).
LIMIT = float(os.environ.get("QUARNEL_EMULATOR_LIMIT", "600"))
SCREENLIMIT = LIMIT / 3
# PCs at a time: four, or one a core where fewer are ours.
WORKERS = max(1, min(4, len(os.sched_getaffinity(0))))
MARKER = "QUARNEL-BOOTED"
SYSDONE = "QUARNEL-SYSDONE"
TRIES = 5           # reads of a sector the loaders make before giving up
BPBEND = 62         # the loader's code starts there; 510 and 511 hold 55AA

# Lines a clean CHKDSK report may hold, # standing for a number (FreeDOS groups thousands
# with dots); a report must hold the first line of the list marked as required.
FREEDOSREPORT = [
    r"ChkDsk beta [0-9.]+",
    r"Copyright [0-9, ]+ Imre Leber under the GNU GPL",
    r"Elapsed time: [0-9hms :]+",
    r"The disk serial number is [0-9A-F]{1,4}-[0-9A-F]{1,4}",
    r"# bytes total drive size",
    r"# bytes in a total of # files",
    r"# bytes in # directories",
    r"# total size of files",
    r"# bytes available on the volume",
    r"# bytes in every cluster",
    r"# total number of clusters",
    r"# number of free clusters",
]
MSDOSREPORT = [
    r"Volume Serial Number is [0-9A-F]{4}-[0-9A-F]{4}",
    r"# bytes total disk space",
    r"# bytes in # hidden files",
    r"# bytes in # directories",
    r"# bytes in # user files",
    r"# bytes available on disk",
    r"# bytes in each allocation unit",
    r"# total allocation units on disk",
    r"# available allocation units on disk",
    r"# total bytes memory",
    r"# bytes free",
]


class Dos:
    """One DOS: its floppy, our loader for it, its files, what it says, how SYS is run."""

    def __init__(self, **fields):
        self.__dict__.update(fields)


MSDOS = Dos(name="MS-DOS 4.00", variable="QUARNEL_MSDOS_FLOPPY", folder="msdos4",
            loader="load_msdos.asm", table="kMsDosLoaderCode",
            system=["IO.SYS", "MSDOS.SYS"], hidden=True,
            chkdsk="CHKDSK.COM", ver="MS-DOS Version 4.00",
            report=MSDOSREPORT, required="# bytes total disk space",
            sys="SYS C:\r\n",  # MS-DOS's SYS writes to the screen only
            entry=0x0700, missing="No system files: IO.SYS, MSDOS.SYS (or IBMBIO.COM, "
            "IBMDOS.COM) first in root")
FREEDOS = Dos(name="FreeDOS", variable="QUARNEL_FREEDOS_FLOPPY", folder="freedos",
              loader="load_freedos.asm", table="kFreeDosLoaderCode",
              system=["KERNEL.SYS"], hidden=False,
              chkdsk="CHKDSK.EXE", ver="FreeCom version",
              report=FREEDOSREPORT, required="# bytes total drive size",
              sys="SYS C: > COM1\r\n", entry=0x0600, missing="No system file KERNEL.SYS")
DOSES = [MSDOS, FREEDOS]

# The drives: geometry, and the clusters that a fragmented KERNEL.SYS starts with (it goes on
# in every second cluster). FAT12: the entry of cluster 341 lies across two FAT sectors
# (341 * 1.5 = 511.5). FAT16 below 32 MiB: 254 leads to 256, in the FAT's next sector. Above:
# 32736 holds the volume's sector 65536 * 8 (537 + 32734 * 16 = 524281, and 16 on), and leads
# to 32768, the first whose entry's place in the FAT (65536) needs 17 bits.
DRIVES = [
    ("FAT12", (306, 4, 17), [341]),
    ("FAT16 below 32 MiB", (615, 4, 17), [254]),
    ("FAT16 above 32 MiB", (1024, 16, 63), [32736, 32768]),
]

# The FAT type's boundary: a volume of 4084 clusters is FAT12, one of 4085 FAT16.
EDGES = [(4084, 12), (4085, 16)]

# What our loaders print when they give up.
LOADERLINES = ["Bad KERNEL.SYS", "Disk read error"]

# Where each loader runs (address, length), and the offset in its sector that each range
# starts from: MS-DOS's stays at 0000:7C00, FreeDOS's moves itself to 1FE0:7C00.
RANGES = {"load_msdos.asm": [(0x7C00, 0x200)],
          "load_freedos.asm": [(0x7C00, 0x200), (0x27A00, 0x200)]}

# First bytes of instructions that the 8086 does not have (or runs as something else).
NOT8086 = {0x0F, 0xC0, 0xC1, 0xC8, 0xC9, 0xD6, 0xF1} | set(range(0x60, 0x70))
PREFIXES = {0x26, 0x2E, 0x36, 0x3E, 0xF0, 0xF2, 0xF3}


def skip(reason):
    print(f"sys_boot: skipped: {reason}")
    sys.exit(77)


def run(args, cwd=None, data=None):
    """Runs a judge's command; its output, or an exception that names what failed."""
    env = dict(os.environ, MTOOLS_NO_VFAT="1", MTOOLS_SKIP_CHECK="1")
    r = subprocess.run(args, cwd=cwd, input=data, capture_output=True, env=env)
    if r.returncode != 0:
        raise RuntimeError(f"{' '.join(args)}: {r.stderr.decode(errors='replace').strip()}")
    return r.stdout.decode("latin-1")


class Case:
    """A temporary folder with a drive image in it, and the facts about its volume C:."""

    def __init__(self, work, name, chs):
        self.name = name
        self.chs = chs
        self.dir = os.path.join(work, re.sub(r"[^A-Za-z0-9]+", "-", name))
        os.makedirs(self.dir)
        self.image = os.path.join(self.dir, "hardfile.aboot")
        run([os.path.join(BUILD, "quarnel"), "-y", "-chs", ",".join(map(str, chs))],
            cwd=self.dir)
        run([os.path.join(BUILD, "quarnel-format"), self.image])
        with open(self.image, "rb") as f:
            mbr = f.read(1024)[512:]
        self.start = struct.unpack_from("<I", mbr, 446 + 8)[0]
        self.offset = 512 + self.start * 512
        self.drive = f"{self.image}@@{self.offset}"
        bpb = self.sector(0)
        self.cluster = bpb[13] * 512
        self.reserved = struct.unpack_from("<H", bpb, 14)[0]
        self.fats = bpb[16]
        self.fatsectors = struct.unpack_from("<H", bpb, 22)[0]
        self.fat16 = bpb[54:59] == b"FAT16"
        self.rootstart = self.reserved + self.fats * self.fatsectors

    def sector(self, n):
        with open(self.image, "rb") as f:
            f.seek(self.offset + n * 512)
            return bytearray(f.read(512))

    def write_sector(self, n, data):
        with open(self.image, "r+b") as f:
            f.seek(self.offset + n * 512)
            f.write(data)

    def put(self, *files):
        run(["mcopy", "-i", self.drive, *files, "::"])

    def autoexec(self, text):
        name = os.path.join(self.dir, "AUTOEXEC.BAT")
        with open(name, "wb") as f:
            f.write(text.encode())
        run(["mcopy", "-o", "-i", self.drive, name, "::"])

    def chain(self, name):
        """The clusters of a file, from mshowfat's <first-last> runs."""
        runs = re.findall(r"<(\d+)(?:-(\d+))?>", run(["mshowfat", "-i", self.drive, "::" + name]))
        return [c for a, b in runs for c in range(int(a), int(b or a) + 1)]

    def set_fat(self, cluster, value):
        """Writes a FAT entry into every FAT, 12 or 16 bits as the volume has them."""
        for fat in range(self.fats):
            at = cluster * 2 if self.fat16 else cluster * 3 // 2
            n = self.reserved + fat * self.fatsectors + at // 512
            pair = self.sector(n) + self.sector(n + 1)
            at %= 512
            old = struct.unpack_from("<H", pair, at)[0]
            if self.fat16:
                new = value
            elif cluster & 1:
                new = (old & 0x000F) | (value << 4)
            else:
                new = (old & 0xF000) | value
            struct.pack_into("<H", pair, at, new)
            self.write_sector(n, pair[:512])
            self.write_sector(n + 1, pair[512:])

    def root_entry(self, index):
        sector = self.sector(self.rootstart + index // 16)
        return sector, (index % 16) * 32

    def set_drive_number(self, number):
        boot = self.sector(0)
        boot[36] = number
        self.write_sector(0, boot)

    def install_loader(self, code):
        """Our loader's code behind the BPB; the BPB (0 to 61) and 55AA stay as they are."""
        boot = self.sector(0)
        boot[BPBEND:510] = code[BPBEND:510]
        self.write_sector(0, boot)


def unpack_floppies(work):
    """Each DOS's floppy, unpacked once, and the files the tests take from it."""
    for dos in DOSES:
        packed = os.environ.get(dos.variable) or os.path.join(
            PROJECT, "..", "shared", dos.folder, "floppy.img.gz")
        if not os.path.isfile(packed):
            skip(f"{dos.variable} names no {dos.name} floppy (no such file: {packed})")
        dos.files = os.path.join(work, dos.folder)
        os.makedirs(dos.files)
        dos.floppy = os.path.join(dos.files, "floppy.img")
        with gzip.open(packed, "rb") as f, open(dos.floppy, "wb") as out:
            shutil.copyfileobj(f, out)
        with open(dos.floppy, "rb") as f:
            serial = struct.unpack_from("<I", f.read(512), 39)[0]
        dos.serial = f"{serial >> 16:04X}-{serial & 0xFFFF:04X}"  # as DIR shows it
        for name in dos.system + ["COMMAND.COM", dos.chkdsk]:
            run(["mcopy", "-n", "-i", dos.floppy, "::" + name, os.path.join(dos.files, name)])


def assemble(work):
    for dos in DOSES:
        out = os.path.join(work, dos.loader + ".bin")
        run(["nasm", "-f", "bin", "-o", out, os.path.join(SOURCES, dos.loader)])
        with open(out, "rb") as f:
            dos.code = f.read()


class Pc:
    """One qemu run; ends at the marker on COM1, or a text on the screen, or the limit."""

    def __init__(self, case, floppy=None, start="a", log=None):
        self.case = case
        self.serial = os.path.join(case.dir, "serial.out")
        self.screenfile = os.path.join(case.dir, "screen.bin")
        for name in (self.serial, self.screenfile):
            if os.path.exists(name):
                os.unlink(name)
        c, h, s = case.chs
        image = case.image.replace(",", ",,")
        args = ["qemu-system-i386", "-nodefaults", "-display", "none", "-vga", "std", "-m", "4",
                "-no-reboot", "-monitor", "stdio", "-serial", f"file:{self.serial}",
                "-blockdev", "driver=raw,node-name=disk,offset=512,file.driver=file,"
                f"file.filename={image}",
                "-device", f"ide-hd,drive=disk,cyls={c},heads={h},secs={s}"]
        if floppy:
            args += ["-drive", f"file={floppy.replace(',', ',,')},if=floppy,format=raw"
                     + (",readonly=on" if start == "c" else "")]
        args += ["-boot", start if floppy else "c"]
        self.log = None
        if log:
            kind, name = log
            self.log = os.path.join(case.dir, name)
            args += ["-d", kind, "-D", self.log]
            if kind.startswith("exec"):
                ranges = RANGES[case.loader]
                args += ["-dfilter", ",".join(f"0x{a:x}+0x{n:x}" for a, n in ranges)]
        self.qemu = subprocess.Popen(args, cwd=case.dir, stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)

    def prompt(self, limit):
        seen = b""
        end = time.monotonic() + limit
        while not seen.endswith(b"(qemu) "):
            ready, _, _ = select.select([self.qemu.stdout], [], [],
                                        max(0.0, end - time.monotonic()))
            if not ready:
                return False
            chunk = os.read(self.qemu.stdout.fileno(), 4096)
            if not chunk:
                return False
            seen += chunk
        return True

    def command(self, line):
        try:
            self.qemu.stdin.write(line.encode() + b"\n")
            self.qemu.stdin.flush()
        except BrokenPipeError:
            return False
        return self.prompt(10)

    def screen(self):
        # (a name, not a path: the monitor reads a slash as a division)
        if not self.command("pmemsave 0xb8000 4000 screen.bin"):
            return None
        try:
            with open(self.screenfile, "rb") as f:
                memory = f.read()
        except OSError:
            return None
        rows = [bytes(memory[(r * 80 + i) * 2] for i in range(80)).decode("latin-1").rstrip()
                for r in range(len(memory) // 160)]
        return [row for row in rows if row]

    def written(self):
        try:
            with open(self.serial, "rb") as f:
                return f.read().decode("latin-1")
        except OSError:
            return ""

    def wait(self, marker=None, text=None, limit=LIMIT, stops=()):
        """Runs until COM1 holds `marker` or the screen `text` (or one of `stops`: then the
        run has failed); returns what ended the run."""
        began = time.monotonic()
        ended = "limit"
        if not self.prompt(20):
            ended = "qemu did not start"
        else:
            while time.monotonic() - began < limit:
                time.sleep(0.2)
                serial = self.written()
                if marker and marker in serial:
                    ended = "marker"
                    break
                if "(Y/N)?" in serial:
                    ended = "a question"
                    break
                if self.qemu.poll() is not None:
                    ended = "qemu ended"
                    break
                if text or stops:
                    rows = "\n".join(self.screen() or [])
                    if text and text in rows:
                        ended = "text"
                        break
                    stop = next((line for line in stops if line in rows), None)
                    if stop:
                        ended = f"the loader's line {stop!r}"
                        break
        self.seconds = time.monotonic() - began
        self.rows = self.screen() or []
        if self.qemu.poll() is None:
            try:
                self.qemu.stdin.write(b"quit\n")
                self.qemu.stdin.flush()
            except BrokenPipeError:
                pass
        try:
            self.qemu.wait(10)
        except subprocess.TimeoutExpired:
            self.qemu.kill()
            self.qemu.wait()
        self.ended = ended
        self.text = self.written()
        return ended


def booted(case, marker, stops=(), **machine):
    """The Pc of `machine` (Pc's arguments) run until COM1 holds `marker` (see Pc.wait). On
    rare runs under load the emulated PC resets while the kernel starts; a PC that reset
    before DOS wrote anything to COM1 (so before any batch file ran) is started once more, and
    a line says so. A drive that fails twice fails."""
    pc = Pc(case, **machine)
    pc.wait(marker=marker, stops=stops)
    if pc.ended == "qemu ended" and not pc.text:
        print(f"again   {case.name}: the PC reset before DOS wrote to COM1; booting once more",
              flush=True)
        pc = Pc(case, **machine)
        pc.wait(marker=marker, stops=stops)
    return pc


def why_not(pc, wanted, what):
    """The problem of a run that did not end with `wanted`, in words."""
    if pc.ended == wanted:
        return None
    cut = f" (the time limit of {LIMIT if wanted == 'marker' else SCREENLIMIT} s cut the run)" \
        if pc.ended == "limit" else f" (the run ended by {pc.ended})"
    return f"no {what}{cut}; screen: {' | '.join(pc.rows[-4:])}"


def instructions(log):
    """(address, bytes, text) of each instruction in qemu's in_asm log, in its order."""
    found = []
    with open(log, errors="replace") as f:
        for line in f:
            m = re.match(r"^0x([0-9a-f]+):\s+((?:[0-9a-f]{2} )+)\s*(.*)$", line)
            if m:
                found.append((int(m.group(1), 16), bytes.fromhex(m.group(2)), m.group(3)))
    return found


def check_trace(pc, dos, handed_over):
    """Problems with the code qemu translated from the loader's start to the system's entry:
    any instruction run from memory below the ROMs that is not the loader's own bytes at its
    place, and any that the 8086 does not have."""
    problems = []
    code = instructions(pc.log)
    starts = [i for i, (a, b, _) in enumerate(code) if a == 0x7C00 and b[:2] == dos.code[:2]]
    if not starts:
        return ["qemu's log shows no run of the loader at 0000:7C00"]
    window = code[starts[0]:]
    if handed_over:
        entry = next((i for i, (a, _, _) in enumerate(window) if a == dos.entry), None)
        if entry is None:
            return [f"qemu's log shows no entry into the system at {dos.entry:05X}h"]
        window = window[:entry]
    ours = 0
    for address, data, text in window:
        if address >= 0xC0000:
            continue  # the BIOS and the video BIOS
        place = next((address - base for base, n in RANGES[dos.loader]
                      if base <= address < base + n), None)
        if place is None:
            problems.append(f"code ran from memory at {address:05X}h: {text}")
            continue
        ours += 1
        if dos.code[place:place + len(data)] != data:
            problems.append(f"{address:05X}h runs {data.hex()}, not the loader's bytes")
        at = 0
        while at < len(data) - 1 and data[at] in PREFIXES:
            at += 1
        if data[at] in NOT8086 or (data[at] in (0x8C, 0x8E) and len(data) > at + 1
                                    and (data[at + 1] >> 3) & 7 > 3):
            problems.append(f"{address:05X}h: {text} is no 8086 instruction")
    if ours < 20:
        problems.append(f"qemu's log shows only {ours} of the loader's instructions")
    return problems


def check_report(dos, text):
    """Problems with the CHKDSK report on COM1, between the line before it and the marker."""
    if CHKDSKNEXT not in text:
        return ["no CHKDSK report"]
    text = text[text.index(CHKDSKNEXT) + len(CHKDSKNEXT):]
    lines = [line.strip() for line in text.replace("\r", "").split("\n")]
    patterns = [re.compile(p.replace("#", "[0-9][0-9.]*")) for p in dos.report]
    required = re.compile(dos.required.replace("#", "[0-9][0-9.]*"))
    problems = []
    seen = False
    for line in lines:
        if not line or MARKER in line:
            continue
        if required.fullmatch(line):
            seen = True
        if not any(p.fullmatch(line) for p in patterns):
            problems.append(f"CHKDSK says: {line}")
    if not seen:
        problems.append("CHKDSK made no report")
    return problems


CHKDSKNEXT = "QUARNEL-CHKDSK"  # the line before CHKDSK's report
AUTOEXEC = ("VER > COM1\r\nDIR A: > COM1\r\nECHO " + CHKDSKNEXT + " > COM1\r\n"
            "CHKDSK C: > COM1\r\nECHO " + MARKER + " > COM1\r\n")


def place_system(case, dos):
    """The system files as SYS places them: first on the fresh volume, in their order."""
    case.put(*[os.path.join(dos.files, name) for name in dos.system])
    if dos.hidden:
        run(["mattrib", "-i", case.drive, "+r", "+h", "+s",
             *["::" + name for name in dos.system]])
    case.put(os.path.join(dos.files, "COMMAND.COM"), os.path.join(dos.files, dos.chkdsk))
    case.autoexec(AUTOEXEC)


def place_fragmented(case, dos, passes):
    """KERNEL.SYS in the clusters `passes` and then every second one, behind other entries:
    a file fills the clusters before, one a cluster the run, and the kernel the holes left
    by deleting those at its places."""
    size = os.path.getsize(os.path.join(dos.files, "KERNEL.SYS"))
    holes = list(passes)
    while len(holes) < -(-size // case.cluster):
        holes.append(holes[-1] + 2)
    big = os.path.join(case.dir, "BIG.DAT")
    with open(big, "wb") as f:
        f.truncate((holes[0] - 2) * case.cluster)
    case.put(big)
    singles = []
    for cluster in range(holes[0], holes[-1] + 2):
        name = os.path.join(case.dir, f"{cluster}.DAT")
        with open(name, "wb") as f:
            f.write(bytes([cluster & 0xFF]) * case.cluster)
        singles.append(name)
    case.put(*singles)
    run(["mdel", "-i", case.drive, *[f"::{cluster}.DAT" for cluster in holes]])
    case.put(os.path.join(dos.files, "KERNEL.SYS"), os.path.join(dos.files, "COMMAND.COM"),
             os.path.join(dos.files, dos.chkdsk))
    case.autoexec(AUTOEXEC)
    chain = case.chain("KERNEL.SYS")
    if chain != holes:
        raise RuntimeError(f"KERNEL.SYS lies in clusters {chain}, not in {holes}")
    return f"{len(chain)} pieces, clusters {chain[0]} to {chain[-1]}"


def boot_and_sys(work, dos, drive):
    """Our loader boots the DOS; then its own SYS puts the system on, and that boots."""
    label, chs, _ = drive
    case = Case(work, f"{dos.name} {label}", chs)
    case.loader = dos.loader
    place_system(case, dos)
    case.install_loader(dos.code)
    # the drive comes from DL (80h from the drive's first sector), not from the BPB
    case.set_drive_number(0x81)
    results = [(f"{case.name}: our loader boots it", *boot_ours(case, dos))]
    case.set_drive_number(0x80)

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
    results.append((f"{case.name}: its SYS C: from the floppy", pc.seconds, problems))

    pc = booted(case, MARKER, floppy=dos.floppy, start="c")
    problems = [p for p in [why_not(pc, "marker", MARKER)] if p]
    if not problems:
        problems += check_report(dos, pc.text)
    results.append((f"{case.name}: boots with the boot sector of its SYS", pc.seconds,
                    problems))
    return results


def fragmented(work, drive):
    label, chs, passes = drive
    case = Case(work, f"FreeDOS {label} fragmented", chs)
    case.loader = FREEDOS.loader
    layout = place_fragmented(case, FREEDOS, passes)
    case.install_loader(FREEDOS.code)
    return [(f"{case.name} ({layout}): our loader boots it", *boot_ours(case, FREEDOS))]


def boot_ours(case, dos):
    """Boots the drive through our loader, the DOS's floppy in drive A: (DOS must still read
    it: our loader leaves the BIOS's floppy parameters alone). Gives the seconds it took and
    the problems: no marker, VER naming another system, no listing of A:, an unclean CHKDSK
    report, or anything but the loader's own 8086 code run from memory before the system."""
    pc = booted(case, MARKER, [dos.missing] + LOADERLINES, floppy=dos.floppy, start="c",
                log=("in_asm", "qemu.log"))
    problems = [p for p in [why_not(pc, "marker", MARKER)] if p]
    if not problems:
        if dos.ver not in pc.text:
            problems.append(f"VER did not name {dos.name}")
        if f"Volume Serial Number is {dos.serial}" not in pc.text:
            problems.append(f"DIR A: did not list the floppy of serial number {dos.serial}")
        problems += check_report(dos, pc.text)
        problems += check_trace(pc, dos, True)
    case.serial = pc.text
    return pc.seconds, problems


def reshape(case, clusters, bits):
    """Makes C: a fresh volume of exactly `clusters` clusters of 4 sectors and a FAT of
    `bits`, its partition as long as its BPB says, the FAT as short as it can be."""
    spc = 4
    fatsectors = -(-((clusters + 2) * bits // 8 + 1) // 512)
    data = 1 + 2 * fatsectors + 32
    total = data + clusters * spc
    boot = case.sector(0)
    boot[13] = spc
    struct.pack_into("<HBHHBH", boot, 14, 1, 2, 512, total, 0xF8, fatsectors)
    struct.pack_into("<I", boot, 32, 0)
    boot[54:62] = b"FAT12   " if bits == 12 else b"FAT16   "
    case.write_sector(0, boot)
    for n in range(1, data):
        case.write_sector(n, bytes(512))
    media = bytes([0xF8, 0xFF, 0xFF] + ([0xFF] if bits == 16 else []))
    for fat in range(2):
        case.write_sector(1 + fat * fatsectors, media)
    _, heads, sectors = case.chs
    end = case.start + total - 1
    cylinder, rest = divmod(end, heads * sectors)
    with open(case.image, "r+b") as f:
        f.seek(512 + 446)
        entry = bytearray(f.read(16))
        entry[4] = 0x01 if bits == 12 else 0x04
        entry[5:8] = bytes([rest // sectors, rest % sectors + 1 | (cylinder >> 8) << 6,
                            cylinder & 0xFF])
        struct.pack_into("<I", entry, 12, total)
        f.seek(512 + 446)
        f.write(entry)
    case.fat16 = bits == 16
    case.fatsectors = fatsectors
    case.rootstart = 1 + 2 * fatsectors


def edge(work, clusters, bits):
    """FreeDOS from a volume on either side of the FAT type's boundary."""
    case = Case(work, f"FreeDOS {clusters} clusters", (615, 4, 17))
    case.loader = FREEDOS.loader
    reshape(case, clusters, bits)
    place_system(case, FREEDOS)
    case.install_loader(FREEDOS.code)
    seconds, problems = boot_ours(case, FREEDOS)
    # FreeDOS's CHKDSK counts the clusters as the volume has them (thousands after a dot)
    count = f"{clusters // 1000}.{clusters % 1000:03d} total number of clusters"
    if not problems and count not in case.serial:
        problems.append(f"CHKDSK counts no {count}")
    return [(f"{case.name} (FAT{bits}): our loader boots it", seconds, problems)]


def break_nothing(case, dos):
    pass


def swap_pair(case, dos):
    case.put(*[os.path.join(MSDOS.files, name) for name in reversed(MSDOS.system)])


def io_not_first(case, dos):
    place_system(case, dos)
    sector, at = case.root_entry(0)
    struct.pack_into("<H", sector, at + 26, 3)
    case.write_sector(case.rootstart, sector)


def chain_to_free(case, dos):
    place_system(case, dos)
    chain = case.chain("KERNEL.SYS")
    case.set_fat(chain[1], 0)  # the chain runs into a free cluster


def beyond_disk(case, dos):
    place_system(case, dos)
    c, h, s = case.chs
    boot = case.sector(0)
    struct.pack_into("<I", boot, 28, (c + 2) * h * s)  # a cylinder the disk lacks, below 1024
    case.write_sector(0, boot)


# Volumes our loaders must refuse: what is wrong, which loader, the drive, the line it prints.
BROKEN = [
    ("an empty root", MSDOS, 0, break_nothing, None),
    ("MSDOS.SYS before IO.SYS", MSDOS, 1, swap_pair, None),
    ("IO.SYS not from the first data cluster", MSDOS, 2, io_not_first, None),
    ("an empty root", FREEDOS, 0, break_nothing, None),
    ("KERNEL.SYS's chain running into a free cluster", FREEDOS, 0, chain_to_free,
     "Bad KERNEL.SYS"),
    ("KERNEL.SYS's chain running into a free cluster", FREEDOS, 1, chain_to_free,
     "Bad KERNEL.SYS"),
    ("a BPB whose hidden sectors lie beyond the disk", MSDOS, 0, beyond_disk, "Disk read error"),
    ("a BPB whose hidden sectors lie beyond the disk", FREEDOS, 1, beyond_disk,
     "Disk read error"),
]


def refused(work, what, dos, drive, spoil, message):
    label, chs, _ = DRIVES[drive]
    case = Case(work, f"{dos.name} {label} {what}", chs)
    case.loader = dos.loader
    spoil(case, dos)
    case.install_loader(dos.code)
    message = message or dos.missing
    reading = message == "Disk read error"
    pc = Pc(case, log=("exec,nochain", "exec.log") if reading else ("in_asm", "qemu.log"))
    pc.wait(text=message, limit=SCREENLIMIT)
    problems = [p for p in [why_not(pc, "text", f"line {message!r}")] if p]
    if not problems:
        # ours is the only line after the BIOS's
        after = pc.rows[pc.rows.index("Booting from Hard Disk...") + 1:] \
            if "Booting from Hard Disk..." in pc.rows else pc.rows
        if after != [message]:
            problems.append(f"the screen ends {after}, not just {message!r}")
        if reading:
            # each try comes back once from the read (mov ax, 0201h; int 13h) and once from
            # the reset after it (xor ax, ax; int 13h): qemu starts a block behind each INT
            read = dos.code.find(bytes([0xB8, 0x01, 0x02, 0xCD, 0x13])) + 5
            reset = dos.code.find(bytes([0x31, 0xC0, 0xCD, 0x13]), read) + 4
            with open(pc.log) as f:
                log = f.read()
            for name, place in (("reads", read), ("resets", reset)):
                base = RANGES[dos.loader][-1][0]
                count = log.count(f"/{base + place:08x}/")
                if count != TRIES:
                    problems.append(f"{count} {name} of the sector, not {TRIES}")
        else:
            problems += check_trace(pc, dos, False)
    return [(f"{case.name}: says {message!r}", pc.seconds, problems)]


def main():
    tools = ["qemu-system-i386", "nasm", "mcopy", "mattrib", "mdel", "mshowfat"]
    missing = [t for t in tools if shutil.which(t) is None]
    if missing:
        if os.environ.get("CI") == "true":
            print(f"sys_boot: CI must have {', '.join(missing)} (scripts/deps)")
            return 1
        skip(f"needs {', '.join(missing)}")
    for program in ("quarnel", "quarnel-format"):
        if not os.access(os.path.join(BUILD, program), os.X_OK):
            print(f"sys_boot: {BUILD}: no {program}; build the project first")
            return 1
    work = tempfile.mkdtemp(prefix="sys_boot.")
    unpack_floppies(work)
    assemble(work)
    problems = []
    with open(os.path.join(SOURCES, "loadercode.cc")) as f:
        tables = f.read()
    for dos in DOSES:
        if len(dos.code) != 510 or any(dos.code[3:BPBEND]):
            problems.append(f"{dos.loader}: not 510 bytes with the BPB's room zero")
        table = re.search(dos.table + r"\[\d+\] = \{([^}]*)\}", tables)
        if not table or bytes(int(b, 16) for b in re.findall(r"0x([0-9A-F]{2})",
                                                               table.group(1))) != dos.code:
            problems.append(f"loadercode.cc's {dos.table} is not {dos.loader} assembled: "
                            "run scripts/bootcode")
    jobs = [(boot_and_sys, (work, dos, drive)) for dos in DOSES for drive in DRIVES]
    jobs += [(fragmented, (work, drive)) for drive in DRIVES]
    jobs += [(edge, (work, *e)) for e in EDGES]
    jobs += [(refused, (work, *broken)) for broken in BROKEN]
    failed = bool(problems)
    for p in problems:
        print(f"FAIL {p}")
    with concurrent.futures.ThreadPoolExecutor(WORKERS) as pool:
        futures = [pool.submit(job, *args) for job, args in jobs]
        for future in futures:
            try:
                results = future.result()
            except (RuntimeError, OSError, ValueError) as error:
                results = [("a case could not be set up", 0.0, [str(error)])]
            for name, seconds, problems in results:
                failed |= bool(problems)
                print(f"{'FAIL' if problems else 'ok  '} {seconds:6.1f} s  {name}")
                for p in problems:
                    print(f"       {p}")
    if failed:
        print(f"sys_boot: the images, screens and logs are kept in {work}")
        return 1
    shutil.rmtree(work)
    return 0


if __name__ == "__main__":
    sys.exit(main())
