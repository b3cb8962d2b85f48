#!/usr/bin/env bash
# Measures quarnel-drive against mtools on the largest drive (1024,16,63), prepared by
# quarnel-format: put of a tree of 300 files (2 to 64 KB) in 30 folders, ls -r of it, and get
# of it all, beside mtools' `mcopy -s` in, `mdir -/` and `mcopy -s` out. Wall time is the
# median of interleaved runs, each put on a fresh copy of the formatted image; peak memory is
# the largest resident set of a run. Prints a Markdown table; writes only in a temporary folder.
#
#   bench/drive.sh [BUILD] [RUNS]     defaults: build/release, 20 timed rounds
set -euo pipefail
build=$(realpath "${1:-build/release}")
runs=${2:-20}
for tool in mcopy mdir python3 /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "bench: $tool is needed" >&2; exit 2; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
"$build/quarnel" -y -chs 1024,16,63 >/dev/null
SOURCE_DATE_EPOCH=1797595200 "$build/quarnel-format" hardfile.aboot >/dev/null
mv hardfile.aboot formatted.aboot
python3 - <<'PY'
import os, random
random.seed(1)
for d in range(30):
    os.makedirs(f"tree/D{d:02}")
    for f in range(10):
        size = random.randrange(2000, 64001)
        open(f"tree/D{d:02}/F{f:02}.BIN", "wb").write(random.randbytes(size))
PY

python3 - "$build/quarnel-drive" "$runs" <<'PY'
import os, random, shutil, statistics, subprocess, sys, time
exe, runs = sys.argv[1], int(sys.argv[2])
at = "hardfile.aboot@@" + str(512 + 63 * 512)
jobs = {
    "put": ([exe, "put", "hardfile.aboot", "tree", "C:\\"], ["mcopy", "-s", "-i", at, "tree", "::"]),
    "ls -r": ([exe, "ls", "-r", "hardfile.aboot"], ["mdir", "-/", "-i", at, "::"]),
    "get": ([exe, "get", "hardfile.aboot", "C:\\TREE", "out"], ["mcopy", "-s", "-i", at, "::TREE", "out"]),
}
null = open(os.devnull, "w")
env = dict(os.environ, MTOOLS_SKIP_CHECK="1")
times = {(k, side): [] for k in jobs for side in (0, 1)}
peak = {}
for _ in range(runs):
    sides = [0, 1]
    random.shuffle(sides)
    for side in sides:
        subprocess.run(["cp", "--sparse=always", "formatted.aboot", "hardfile.aboot"], check=True)
        for k, pair in jobs.items():
            shutil.rmtree("out", ignore_errors=True)
            if k == "get" and side == 0:
                os.mkdir("out")
            t = time.perf_counter_ns()
            child = subprocess.Popen(pair[side], stdout=null, stderr=null, stdin=subprocess.DEVNULL, env=env)
            _, status, usage = os.wait4(child.pid, 0)
            times[(k, side)].append(time.perf_counter_ns() - t)
            child.returncode = os.waitstatus_to_exitcode(status)
            if child.returncode != 0:
                sys.exit(f"bench: {' '.join(pair[side])} failed")
            if side == 0:
                # A forked child counts the parent's pages until it execs: GNU time measures apart.
                shutil.rmtree("out", ignore_errors=True)
                if k == "get":
                    os.mkdir("out")
                if k == "put":
                    subprocess.run(["cp", "--sparse=always", "formatted.aboot", "hardfile.aboot"], check=True)
                subprocess.run(["/usr/bin/time", "-f", "%M", "-o", "rss.txt"] + pair[0], stdout=null,
                               stderr=null, check=True)
                peak[k] = max(peak.get(k, 0), int(open("rss.txt").read().split()[-1]))
print("| step | quarnel-drive (ms) | mtools (ms) | ratio | quarnel-drive peak memory (KiB) |")
print("|---|---:|---:|---:|---:|")
for k in jobs:
    ours, theirs = statistics.median(times[(k, 0)]), statistics.median(times[(k, 1)])
    print(f"| {k} | {ours / 1e6:.1f} | {theirs / 1e6:.1f} | {ours / theirs:.2f} | {peak[k]} |")
PY
