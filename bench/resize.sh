#!/usr/bin/env bash
# Measures quarnel-drive resize against the route an owner has without it, with our own tools:
# a new image (quarnel), quarnel-format --system, get of the tree and put of it. The drive is
# 20 MiB (615,4,17) holding a system and 4000 small files in 40 folders, grown to 504 MiB
# (1024,16,63): wall time (median of interleaved runs) and resize's peak memory, there and on
# a 504 MiB drive holding 400 MiB, shrunk to 420 MiB. Prints a Markdown table. Everything it
# writes stays in a temporary folder, or in FOLDER where given (a disk, say, rather than tmpfs).
#
#   bench/resize.sh [BUILD] [RUNS] [FOLDER]     defaults: build/release, 10 timed pairs
set -euo pipefail
build=$(realpath "${1:-build/release}")
runs=${2:-10}
for tool in python3 /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "bench: $tool is needed" >&2; exit 2; }
done

work=$(mktemp -d "${3:-${TMPDIR:-/tmp}}/quarnel-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir sys tree
head -c 33000 /dev/urandom >sys/IO.SYS
head -c 37000 /dev/urandom >sys/MSDOS.SYS
head -c 37000 /dev/urandom >sys/COMMAND.COM
python3 - <<'PY'
import os, random
random.seed(1)
for d in range(40):
    os.mkdir(f"tree/D{d:02}")
    for f in range(100):
        with open(f"tree/D{d:02}/F{f:03}.TXT", "wb") as out:
            out.write(os.urandom(random.randint(200, 3000)))
PY
"$build/quarnel" -y -chs 615,4,17 >/dev/null
"$build/quarnel-format" --system sys hardfile.aboot tree/* >/dev/null
mv hardfile.aboot small.aboot
rm -rf tree

cat >jobs.py <<PY
b = "$build"
ours = [[b + "/quarnel-drive", "resize", "hardfile.aboot", "-chs", "1024,16,63"]]
theirs = [["sh", "-c", "mkdir new out && cd new && '" + b + "/quarnel' -y -chs 1024,16,63"],
          [b + "/quarnel-format", "--system", "sys", "new/hardfile.aboot"],
          [b + "/quarnel-drive", "get", "hardfile.aboot", "C:/D*", "out"],
          ["sh", "-c", "'" + b + "/quarnel-drive' put new/hardfile.aboot out/* C:/"]]
PY

python3 - "$runs" <<'PY'
import os, random, shutil, statistics, subprocess, sys, time
exec(open("jobs.py").read())
runs = int(sys.argv[1])
null = open(os.devnull, "w")
def fresh():
    for name in ("new", "out"):
        shutil.rmtree(name, ignore_errors=True)
    subprocess.run(["cp", "--sparse=always", "small.aboot", "hardfile.aboot"], check=True)
def run(commands):
    fresh()
    t = time.perf_counter_ns()
    for c in commands:
        subprocess.run(c, stdout=null, stderr=null, stdin=subprocess.DEVNULL, check=True)
    return time.perf_counter_ns() - t
times = {"ours": [], "theirs": []}
room = {}
outputs = {"ours": "hardfile.aboot", "theirs": "new/hardfile.aboot"}
for _ in range(runs):
    order = ["ours", "theirs"]
    random.shuffle(order)
    for k in order:
        times[k].append(run(ours if k == "ours" else theirs))
        room[k] = os.stat(outputs[k]).st_blocks * 512 // 1024
a, b = statistics.median(times["ours"]), statistics.median(times["theirs"])
print("| job | resize (ms) | new image, format --system, get, put (ms) | ratio "
      "| resize's image (KiB on disk) | the other's (KiB on disk) |")
print("|---|---:|---:|---:|---:|---:|")
print(f"| 615,4,17 with a system and 4000 files in 40 folders to 1024,16,63 | {a / 1e6:.1f} "
      f"| {b / 1e6:.1f} | {a / b:.2f} | {room['ours']} | {room['theirs']} |")
PY

# Peak memory: the small drive grown, and a big one full of data shrunk.
cp --sparse=always small.aboot hardfile.aboot
small=$( { /usr/bin/time -f '%M' "$build/quarnel-drive" resize hardfile.aboot -chs 1024,16,63 \
  >/dev/null; } 2>&1 | tail -n 1)
"$build/quarnel" -y -chs 1024,16,63 >/dev/null
mkdir big
for i in $(seq 1 40); do head -c 10485760 /dev/urandom >"big/F$i.BIN"; done
"$build/quarnel-format" hardfile.aboot big >/dev/null
rm -rf big
large=$( { /usr/bin/time -f '%M' "$build/quarnel-drive" resize hardfile.aboot -chs 853,16,63 \
  >/dev/null; } 2>&1 | tail -n 1)
echo
echo "resize's peak memory: $small KiB for the 20 MiB drive, $large KiB for 400 MiB of files."
