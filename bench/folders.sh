#!/usr/bin/env bash
# Measures how the cost grows with the size of a folder, on the largest drive (1024,16,63):
# 1000 and 10000 files of 300 bytes in one folder, and 4000 files of 3000 bytes in folders of
# 100, each put with quarnel-drive put and made with quarnel-format, then listed (ls -r),
# copied out (get) and removed (rm -r), beside mtools (mcopy -s; mpartition, mformat and
# mcopy -s; mdir -/; mcopy -s out; mdeltree). mtools flushes nothing, so its put is timed once
# more followed by `sync --data IMAGE`, at the safety put has. Wall time is the median of
# interleaved runs, each put and format on a fresh copy of the image, each rm on a fresh copy
# of the filled one; peak memory is the largest resident set of one run. Prints a Markdown
# table, and how much longer each step takes for 10000 files in one folder than for 1000.
#
# FOLDER is where the images and trees are written: on tmpfs (/dev/shm) a flush costs nothing,
# which shows what the rest of the work costs.
#
#   bench/folders.sh [BUILD] [RUNS] [FOLDER]     defaults: build/release, 3 timed rounds, $TMPDIR
set -euo pipefail
build=$(realpath "${1:-build/release}")
runs=${2:-3}
for tool in mpartition mformat mcopy mdir mdeltree sync python3 /usr/bin/time; do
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
for tree, count, size, per in (("one1000", 1000, 300, 1000), ("one10000", 10000, 300, 10000),
                               ("spread4000", 4000, 3000, 100)):
    for i in range(count):
        folder = f"{tree}/F" if per == count else f"{tree}/F/D{i // per:02}"
        os.makedirs(folder, exist_ok=True)
        open(f"{folder}/F{i:05}.TXT", "wb").write(random.randbytes(size))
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
import os, random, shutil, statistics, subprocess, sys, time
build, runs = sys.argv[1], int(sys.argv[2])
drive, fmt = f"{build}/quarnel-drive", f"{build}/quarnel-format"
null = open(os.devnull, "w")
env = dict(os.environ, MTOOLS_SKIP_CHECK="1")
at = "hardfile.aboot@@32768"
# Each step: the image it starts from, whether it writes into "out", and both commands.
def steps(tree):
    return {
        "put": ("formatted.aboot", False, [drive, "put", "hardfile.aboot", f"{tree}/F", "C:\\"],
                ["mcopy", "-s", "-i", at, f"{tree}/F", "::"]),
        "put (mtools + sync --data)": ("formatted.aboot", False, None,
                                       ["sh", "-c", f"mcopy -s -i {at} {tree}/F :: && sync --data hardfile.aboot"]),
        "quarnel-format": ("empty.aboot", False, [fmt, "hardfile.aboot", f"{tree}/F"],
                           ["sh", "mformat.sh", f"{tree}/F"]),
        "ls -r": (None, False, [drive, "ls", "-r", "hardfile.aboot"], ["mdir", "-/", "-i", at, "::"]),
        "get": (None, True, [drive, "get", "hardfile.aboot", "C:\\F", "out"],
                ["mcopy", "-s", "-i", at, "::F", "out"]),
        "rm -r": ("filled.aboot", False, [drive, "rm", "-r", "hardfile.aboot", "C:\\F"],
                  ["mdeltree", "-i", at, "::F"]),
    }
def run(image, out, command, timed=True):
    if image is not None:
        subprocess.run(["cp", "--sparse=always", image, "hardfile.aboot"], check=True)
    shutil.rmtree("out", ignore_errors=True)
    if out:
        os.mkdir("out")
    t = time.perf_counter_ns()
    subprocess.run(command, stdout=null, stderr=null, stdin=subprocess.DEVNULL, check=True, env=env)
    return time.perf_counter_ns() - t
def peak(image, out, command):
    if image is not None:
        subprocess.run(["cp", "--sparse=always", image, "hardfile.aboot"], check=True)
    shutil.rmtree("out", ignore_errors=True)
    if out:
        os.mkdir("out")
    subprocess.run(["/usr/bin/time", "-f", "%M", "-o", "rss.txt"] + command, stdout=null,
                   stderr=null, check=True)
    return int(open("rss.txt").read().split()[-1])
medians = {}
print("| files | step | quarnel (ms) | mtools (ms) | ratio | quarnel peak memory (KiB) |")
print("|---|---|---:|---:|---:|---:|")
for tree, label in (("one1000", "1000 in one folder"), ("one10000", "10000 in one folder"),
                    ("spread4000", "4000 in folders of 100")):
    subprocess.run(["cp", "--sparse=always", "formatted.aboot", "hardfile.aboot"], check=True)
    subprocess.run([drive, "put", "hardfile.aboot", f"{tree}/F", "C:\\"], stdout=null, check=True)
    shutil.copy("hardfile.aboot", "filled.aboot")
    jobs = steps(tree)
    times = {(k, side): [] for k in jobs for side in (0, 1)}
    for _ in range(runs):
        order = [(k, side) for k in jobs for side in (0, 1) if jobs[k][2 + side] is not None]
        random.shuffle(order)
        for k, side in order:
            image, out, ours, theirs = jobs[k]
            if image is None:
                shutil.copy("filled.aboot", "hardfile.aboot")
            times[(k, side)].append(run(image, out, ours if side == 0 else theirs))
    put_ours = statistics.median(times[("put", 0)])
    for k, (image, out, ours, theirs) in jobs.items():
        if image is None:
            shutil.copy("filled.aboot", "hardfile.aboot")
        theirs_ms = statistics.median(times[(k, 1)]) / 1e6
        if ours is None:
            # mtools at put's safety, against put itself.
            print(f"| {label} | {k} | {put_ours / 1e6:.1f} | {theirs_ms:.1f} | "
                  f"{put_ours / 1e6 / theirs_ms:.2f} | - |")
            continue
        ours_ms = statistics.median(times[(k, 0)]) / 1e6
        medians[(tree, k)] = ours_ms
        print(f"| {label} | {k} | {ours_ms:.1f} | {theirs_ms:.1f} | {ours_ms / theirs_ms:.2f} | "
              f"{peak(image, out, ours)} |")
print()
print("| step | 10000 files against 1000 in one folder |")
print("|---|---:|")
for k in ("put", "quarnel-format", "ls -r", "get", "rm -r"):
    print(f"| {k} | {medians[('one10000', k)] / medians[('one1000', k)]:.1f}x |")
PY
