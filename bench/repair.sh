#!/usr/bin/env bash
# Measures quarnel-drive repair on the largest drive (1024,16,63, 504 MiB) holding 4000 files of
# 3000 bytes in folders of 100, with damage of the kinds a cut DOS leaves (a cross-link, a size
# beyond its chain, a chain beyond its size, lost chains, FAT copies apart), beside the way
# round it: the volume cut out with dd, `fsck.fat -a -f` on it, and dd writing it back. Wall
# time is the median of interleaved runs, each on a fresh copy of the damaged image; peak
# memory is the largest resident set of a repair. Prints a Markdown table.
#
# FOLDER is where the images are written (on tmpfs, /dev/shm, a flush costs nothing).
#
#   bench/repair.sh [BUILD] [RUNS] [FOLDER]     defaults: build/release, 5 timed rounds, $TMPDIR
set -euo pipefail
build=$(realpath "${1:-build/release}")
runs=${2:-5}
for tool in dd fsck.fat python3 /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "bench: $tool is needed" >&2; exit 2; }
done

work=$(mktemp -d -p "${3:-${TMPDIR:-/tmp}}")
trap 'rm -rf "$work"' EXIT
cd "$work"
"$build/quarnel" -y -chs 1024,16,63 >/dev/null
python3 - <<'PY'
import os, random
random.seed(1)
for i in range(4000):
    folder = f"tree/D{i // 100:02}"
    os.makedirs(folder, exist_ok=True)
    open(f"{folder}/F{i % 100:03}.TXT", "wb").write(random.randbytes(3000))
PY
SOURCE_DATE_EPOCH=1797595200 "$build/quarnel-format" hardfile.aboot tree >/dev/null
# The damage, written into the image's bytes: the volume starts at sector 63 of the drive.
python3 - <<'PY'
import struct
img = open("hardfile.aboot", "r+b")
vol = 512 + 63 * 512
img.seek(vol); bpb = img.read(64)
cluster = bpb[13] * 512
reserved, fats, roots = struct.unpack_from("<HBH", bpb, 14)
fat_sectors = struct.unpack_from("<H", bpb, 22)[0]
fat = vol + reserved * 512
root = fat + fats * fat_sectors * 512
data = root + (roots * 32 + 511) // 512 * 512
def entry(folder, n):
    img.seek(folder + 32 * n); return bytearray(img.read(32))
def put(folder, n, e):
    img.seek(folder + 32 * n); img.write(e)
def setfat(c, v, copies=(0, 1)):
    for k in copies:
        img.seek(fat + k * fat_sectors * 512 + 2 * c); img.write(struct.pack("<H", v))
def named(folder, name):
    for n in range(512):
        if entry(folder, n)[:11] == name:
            return data + (struct.unpack_from("<H", entry(folder, n), 26)[0] - 2) * cluster
folder = named(named(root, b"TREE       "), b"D00        ")
first = lambda n: struct.unpack_from("<H", entry(folder, n), 26)[0]
e = entry(folder, 2); struct.pack_into("<HI", e, 26, first(3), 2000); put(folder, 2, e)  # cross-link
e = entry(folder, 4); struct.pack_into("<I", e, 28, 3 * cluster + 1); put(folder, 4, e)  # size
e = entry(folder, 5); struct.pack_into("<I", e, 28, 0); put(folder, 5, e)               # chain
for c in range(60000, 60010): setfat(c, 0xFFFF)                                         # lost
setfat(61000, 0xFFFF, (1,))                                                             # FATs
PY
mv hardfile.aboot damaged.aboot
start=$((512 + 63 * 512))
length=$(( (1024 * 16 * 63 - 63) * 512 ))
cat >fsck.sh <<RECIPE
dd if=hardfile.aboot of=part bs=1M iflag=skip_bytes,count_bytes skip=$start count=$length conv=sparse status=none
fsck.fat -a -f part >/dev/null || [ \$? = 1 ]
dd if=part of=hardfile.aboot bs=1M oflag=seek_bytes seek=$start conv=notrunc,sparse status=none
rm part
RECIPE

python3 - "$build/quarnel-drive" "$runs" <<'PY'
import os, random, statistics, subprocess, sys, time
exe, runs = sys.argv[1], int(sys.argv[2])
null = open(os.devnull, "w")
sides = {"repair": [exe, "repair", "hardfile.aboot"], "fsck": ["/bin/sh", "fsck.sh"]}
times = {k: [] for k in sides}
peak = 0
for _ in range(runs):
    order = list(sides)
    random.shuffle(order)
    for k in order:
        subprocess.run(["cp", "--sparse=always", "damaged.aboot", "hardfile.aboot"], check=True)
        t = time.perf_counter_ns()
        child = subprocess.run(sides[k], stdout=null, stderr=null)
        times[k].append(time.perf_counter_ns() - t)
        if child.returncode != 0:
            sys.exit(f"bench: {' '.join(sides[k])} failed")
        if k == "repair":
            check = subprocess.run([exe, "check", "hardfile.aboot"], stdout=null)
            if check.returncode != 0:
                sys.exit("bench: the repaired drive is not clean")
subprocess.run(["cp", "--sparse=always", "damaged.aboot", "hardfile.aboot"], check=True)
subprocess.run(["/usr/bin/time", "-f", "%M", "-o", "rss.txt"] + sides["repair"], stdout=null, check=True)
peak = int(open("rss.txt").read().split()[-1])
ours, theirs = statistics.median(times["repair"]), statistics.median(times["fsck"])
print("| job | quarnel-drive repair (ms) | dd + fsck.fat -a -f + dd (ms) | ratio | repair peak memory (KiB) |")
print("|---|---:|---:|---:|---:|")
print(f"| 4000 files, 504 MiB | {ours / 1e6:.1f} | {theirs / 1e6:.1f} | {ours / theirs:.2f} | {peak} |")
PY
