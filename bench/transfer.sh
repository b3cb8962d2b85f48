#!/usr/bin/env bash
# Measures quarnel-drive export and import against the route a user has without it (dd to cut
# off or put back the AutoBoot sector, qemu-img convert between raw and VHD) on the largest
# drive (1024,16,63) holding 10 MiB: wall time (median of interleaved runs) and the disk room
# each output takes. Prints a Markdown table. Everything it writes stays in a temporary folder.
#
#   bench/transfer.sh [BUILD] [RUNS]     defaults: build/release, 10 timed pairs
set -euo pipefail
build=$(realpath "${1:-build/release}")
runs=${2:-10}
for tool in qemu-img dd python3; do
  command -v "$tool" >/dev/null || { echo "bench: $tool is needed" >&2; exit 2; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
"$build/quarnel" -y -chs 1024,16,63 >/dev/null
head -c 10485760 /dev/urandom >data.bin
"$build/quarnel-format" hardfile.aboot data.bin >/dev/null
cp hardfile.aboot sector.aboot
truncate -s 512 sector.aboot  # the AutoBoot sector alone, which the dd route puts in front

# Each job makes out.* from hardfile.aboot or drive.vhd; the other route's output is removed
# before each run, so that both write a new file.
cat >jobs.py <<PY
drive = "$build/quarnel-drive"
jobs = {
    "export raw": (
        [[drive, "export", "hardfile.aboot", "out.img"]],
        [["dd", "if=hardfile.aboot", "of=out.img", "bs=1M", "skip=512", "iflag=skip_bytes",
          "conv=sparse", "status=none"]]),
    "export VHD": (
        [[drive, "export", "--vhd", "hardfile.aboot", "out.vhd"]],
        [["dd", "if=hardfile.aboot", "of=out.img", "bs=1M", "skip=512", "iflag=skip_bytes",
          "conv=sparse", "status=none"],
         ["qemu-img", "convert", "-f", "raw", "-O", "vpc", "-o", "subformat=fixed,force_size=on",
          "out.img", "out.vhd"]]),
    "import VHD": (
        [[drive, "import", "drive.vhd", "out.aboot"]],
        [["qemu-img", "convert", "-f", "vpc", "-O", "raw", "drive.vhd", "out.img"],
         ["cp", "sector.aboot", "out.aboot"],
         ["dd", "if=out.img", "of=out.aboot", "bs=1M", "seek=512", "oflag=seek_bytes",
          "conv=sparse,notrunc", "status=none"],
         ["truncate", "-s", "528482816", "out.aboot"]]),
}
outputs = {"export raw": "out.img", "export VHD": "out.vhd", "import VHD": "out.aboot"}
PY
"$build/quarnel-drive" export --vhd hardfile.aboot drive.vhd >/dev/null

python3 - "$runs" <<'PY'
import os, random, statistics, subprocess, sys, time
exec(open("jobs.py").read())
runs = int(sys.argv[1])
null = open(os.devnull, "w")
def clear():
    for name in ("out.img", "out.vhd", "out.aboot"):
        if os.path.exists(name):
            os.unlink(name)
def run(commands):
    clear()
    t = time.perf_counter_ns()
    for c in commands:
        subprocess.run(c, stdout=null, stderr=null, stdin=subprocess.DEVNULL, check=True)
    return time.perf_counter_ns() - t
data = os.stat("data.bin").st_size
print("| job (1024,16,63 drive, 10 MiB of files) | quarnel-drive (ms) | dd + qemu-img (ms) | ratio "
      "| quarnel-drive output (KiB on disk) | dd + qemu-img output (KiB on disk) |")
print("|---|---:|---:|---:|---:|---:|")
for job, (ours, theirs) in jobs.items():
    times = {"ours": [], "theirs": []}
    room = {}
    for _ in range(runs):
        order = ["ours", "theirs"]
        random.shuffle(order)
        for k in order:
            times[k].append(run(ours if k == "ours" else theirs))
            room[k] = os.stat(outputs[job]).st_blocks * 512
    a, b = statistics.median(times["ours"]), statistics.median(times["theirs"])
    print(f"| {job} | {a / 1e6:.1f} | {b / 1e6:.1f} | {a / b:.2f} | {room['ours'] // 1024} "
          f"| {room['theirs'] // 1024} |")
print(f"\nThe files themselves: {data // 1024} KiB.")
PY
