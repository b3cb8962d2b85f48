#!/usr/bin/env bash
# Measures the cost per file of copying many small files onto the largest drive (1024,16,63):
# quarnel-format with the tree, and quarnel-drive put of it onto a drive quarnel-format made,
# beside the mtools route (mpartition, mformat and one mcopy -s; and mcopy -s alone for put).
# Trees of 10, 100, 1000 and 4000 files of 3000 bytes in folders of 100, and the 300-file tree
# of bench/drive.sh. Wall time is the median of interleaved runs, each on a fresh copy of the
# image; system calls are counted by strace -f -c once. Prints a Markdown table.
#
# FOLDER is where the images are written: on tmpfs (/dev/shm) a flush costs nothing, which
# shows what the rest of the work costs.
#
#   bench/many.sh [BUILD] [RUNS] [FOLDER]     defaults: build/release, 5 timed rounds, $TMPDIR
set -euo pipefail
build=$(realpath "${1:-build/release}")
runs=${2:-5}
for tool in mpartition mformat mcopy strace python3; do
  command -v "$tool" >/dev/null || { echo "bench: $tool is needed" >&2; exit 2; }
done

work=$(mktemp -d -p "${3:-${TMPDIR:-/tmp}}")
trap 'rm -rf "$work"' EXIT
cd "$work"
"$build/quarnel" -y -chs 1024,16,63 >/dev/null
mv hardfile.aboot empty.aboot
cp --sparse=always empty.aboot hardfile.aboot
SOURCE_DATE_EPOCH=1797595200 "$build/quarnel-format" hardfile.aboot >/dev/null
mv hardfile.aboot formatted.aboot
python3 - <<'PY'
import os, random
random.seed(1)
for count in (10, 100, 1000, 4000):
    for i in range(count):
        folder = f"t{count}/D{i // 100:02}"
        os.makedirs(folder, exist_ok=True)
        open(f"{folder}/F{i % 100:03}.TXT", "wb").write(random.randbytes(3000))
for d in range(30):
    os.makedirs(f"t300/D{d:02}")
    for f in range(10):
        open(f"t300/D{d:02}/F{f:02}.BIN", "wb").write(random.randbytes(random.randrange(2000, 64001)))
PY
cat >mformat.sh <<'RECIPE'
cat > mtoolsrc <<CONF
drive z: file="hardfile.aboot" offset=512 partition=1 cylinders=1024 heads=16 sectors=63 mformat_only
CONF
export MTOOLSRC=$PWD/mtoolsrc MTOOLS_SKIP_CHECK=1
mpartition -I z:
mpartition -c -b 63 -l 1032129 -T 0x06 -a z:
mformat -i hardfile.aboot@@32768 -T 1032129 -h 16 -s 63 -H 63 -c 16 ::
mcopy -s -i hardfile.aboot@@32768 "$1" ::
RECIPE

python3 - "$build" "$runs" <<'PY'
import os, random, statistics, subprocess, sys, time
build, runs = sys.argv[1], int(sys.argv[2])
null = open(os.devnull, "w")
env = dict(os.environ, MTOOLS_SKIP_CHECK="1")
at = "hardfile.aboot@@32768"
def routes(tree):
    return {
        "quarnel-format": ("empty.aboot", [f"{build}/quarnel-format", "hardfile.aboot", tree]),
        "mtools: mpartition, mformat, mcopy -s": ("empty.aboot", ["/bin/sh", "mformat.sh", tree]),
        "quarnel-drive put": ("formatted.aboot", [f"{build}/quarnel-drive", "put", "hardfile.aboot", tree, "C:\\"]),
        "mtools: mcopy -s": ("formatted.aboot", ["mcopy", "-s", "-i", at, tree, "::"]),
    }
def run(image, command):
    subprocess.run(["cp", "--sparse=always", image, "hardfile.aboot"], check=True)
    t = time.perf_counter_ns()
    subprocess.run(command, stdout=null, stderr=null, stdin=subprocess.DEVNULL, check=True, env=env)
    return time.perf_counter_ns() - t
def calls(image, command):
    """The calls of one run, and the wall time its flushes to the disk took (ms)."""
    subprocess.run(["cp", "--sparse=always", image, "hardfile.aboot"], check=True)
    subprocess.run(["strace", "-f", "-c", "-w", "-o", "calls.txt"] + command, stdout=null,
                   stderr=null, check=True, env=env)
    lines = [l.split() for l in open("calls.txt") if l.strip() and l.split()[0][0].isdigit()]
    total = sum(int(l[3]) for l in lines if l[-1] == "total")
    flush = sum(float(l[1]) for l in lines if l[-1] in ("fdatasync", "fsync"))
    return total, flush * 1000
print("| files | route | wall time (ms) | of it flushing (ms) | µs per file | calls per file | ratio to mtools |")
print("|---:|---|---:|---:|---:|---:|---:|")
for count, tree in ((10, "t10"), (100, "t100"), (1000, "t1000"), (4000, "t4000"), (300, "t300")):
    jobs = routes(tree)
    times = {k: [] for k in jobs}
    for _ in range(runs):
        order = list(jobs)
        random.shuffle(order)
        for k in order:
            times[k].append(run(*jobs[k]))
    median = {k: statistics.median(v) for k, v in times.items()}
    pairs = {"quarnel-format": "mtools: mpartition, mformat, mcopy -s", "quarnel-drive put": "mtools: mcopy -s"}
    for k in jobs:
        ratio = f"{median[k] / median[pairs[k]]:.2f}" if k in pairs else "-"
        name = f"{count} ({'2-64 KB' if tree == 't300' else '3000 B'})"
        n, flush = calls(*jobs[k])
        print(f"| {name} | {k} | {median[k] / 1e6:.1f} | {flush:.1f} | {median[k] / 1e3 / count:.0f} | "
              f"{n / count:.1f} | {ratio} |")
PY
