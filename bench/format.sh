#!/usr/bin/env bash
# Measures quarnel-format against the mtools route on the largest drive (1024,16,63) with a
# 100 KB file and 20 small ones: wall time (median of interleaved runs, each on a fresh copy of
# the image) and the disk room the prepared image takes beyond the empty one. Prints a Markdown
# table. Everything it writes stays in a temporary folder.
#
#   bench/format.sh [BUILD] [RUNS]     defaults: build/release, 30 timed pairs
set -euo pipefail
build=$(realpath "${1:-build/release}")
runs=${2:-30}
for tool in mpartition mformat mcopy python3; do
  command -v "$tool" >/dev/null || { echo "bench: $tool is needed" >&2; exit 2; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
"$build/quarnel" -y -chs 1024,16,63 >/dev/null
mv hardfile.aboot empty.aboot
python3 - <<'PY'
import random
random.seed(1)
open("big.bin", "wb").write(bytes(random.randrange(256) for _ in range(100000)))
for i in range(1, 21):
    open(f"f{i:02}.txt", "w").write(f"REM small file {i}\r\n" * (10 * i))
PY
files="big.bin $(echo f*.txt)"

# The same drive by mtools: the table, the file system behind the second track, the files.
cat >mtools.sh <<RECIPE
cat > mtoolsrc <<CONF
drive z: file="hardfile.aboot" offset=512 partition=1 cylinders=1024 heads=16 sectors=63 mformat_only
CONF
export MTOOLSRC=\$PWD/mtoolsrc MTOOLS_SKIP_CHECK=1
mpartition -I z:
mpartition -c -b 63 -l 1032129 -T 0x06 -a z:
mformat -i hardfile.aboot@@32768 -T 1032129 -h 16 -s 63 -H 63 -c 16 ::
mcopy -i hardfile.aboot@@32768 $files ::
RECIPE

python3 - "$build/quarnel-format" "$runs" "$files" <<'PY'
import os, random, shutil, statistics, subprocess, sys, time
exe, runs, files = sys.argv[1], int(sys.argv[2]), sys.argv[3].split()
jobs = {"quarnel-format": [exe, "hardfile.aboot"] + files, "mtools": ["/bin/sh", "mtools.sh"]}
null = open(os.devnull, "w")
times = {k: [] for k in jobs}
room = {}
empty = os.stat("empty.aboot").st_blocks * 512
for _ in range(runs):
    order = list(jobs)
    random.shuffle(order)
    for k in order:
        subprocess.run(["cp", "--sparse=always", "empty.aboot", "hardfile.aboot"], check=True)
        t = time.perf_counter_ns()
        subprocess.run(jobs[k], stdout=null, stderr=null, stdin=subprocess.DEVNULL, check=True)
        times[k].append(time.perf_counter_ns() - t)
        room[k] = os.stat("hardfile.aboot").st_blocks * 512 - empty
data = sum(os.stat(f).st_blocks * 512 for f in files)
ours, theirs = statistics.median(times["quarnel-format"]), statistics.median(times["mtools"])
print("| measure | quarnel-format | mtools route | ratio |")
print("|---|---:|---:|---:|")
print(f"| wall time (µs, median of {runs}) | {ours / 1000:.0f} | {theirs / 1000:.0f} | {ours / theirs:.2f} |")
print(f"| image room beyond the empty image (KiB) | {room['quarnel-format'] // 1024} | {room['mtools'] // 1024} | {room['quarnel-format'] / room['mtools']:.2f} |")
print(f"| the files' own room (KiB) | {data // 1024} | {data // 1024} | - |")
PY
