#!/usr/bin/env bash
# Measures a complete run against /bin/true and against the same two files made with standard
# tools: instructions retired (callgrind), system calls (strace), peak memory (GNU time), disk
# blocks (stat) and wall time in interleaved paired runs. Prints a Markdown table of the figures
# and their ratios. Everything it writes stays in a temporary folder.
#
#   bench/run.sh [EXECUTABLE] [RUNS]     defaults: build/release/quarnel, 300 timed pairs
set -euo pipefail
exe=$(realpath "${1:-build/release/quarnel}")
runs=${2:-300}
for tool in valgrind strace /usr/bin/time stat python3; do
  command -v "$tool" >/dev/null || { echo "bench: $tool is needed" >&2; exit 2; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

# The same job with standard tools: the sector from printf and truncate, the image as a copy of
# it grown by truncate. Geometry 128,16,63: heads 00 10, sectors 00 3F, cylinders 00 80.
cat >recipe.sh <<'RECIPE'
printf 'ABOOT\000\000\000\000\020\000\077\000\200' >absector.bin
truncate -s 512 absector.bin
cp absector.bin hardfile.aboot
truncate -s 66060800 hardfile.aboot
RECIPE

clean() { rm -f absector.bin hardfile.aboot; }
# Each job as a command line; the recipe's count includes the shell that chains its tools.
declare -A cmd=([full]="$exe -y -d" [report]="$exe -n -d" [true]="/bin/true" [tools]="/bin/sh recipe.sh")
jobs=(full report true tools)

# The recipe must make exactly what the program makes, or the comparison means nothing.
clean; ${cmd[full]} >/dev/null; mv absector.bin q.bin; mv hardfile.aboot q.img
clean; ${cmd[tools]}
cmp -s q.bin absector.bin && cmp -s q.img hardfile.aboot || { echo "bench: recipe differs" >&2; exit 1; }
rm -f q.bin q.img

declare -A instr calls peak blocks wall
for job in "${jobs[@]}"; do
  clean
  valgrind --tool=callgrind --trace-children=yes --callgrind-out-file="$work/cg.%p" \
    ${cmd[$job]} >/dev/null 2>&1 </dev/null
  instr[$job]=$(cat cg.* | awk '/^summary:/ {n += $2} END {print n}')
  rm -f cg.*

  clean
  strace -f -c -o strace.out ${cmd[$job]} >/dev/null </dev/null
  calls[$job]=$(awk '$NF == "total" {print $4}' strace.out)

  clean
  peak[$job]=$( { /usr/bin/time -f '%M' ${cmd[$job]} >/dev/null </dev/null; } 2>&1 | tail -n 1)
  blocks[$job]=$( [ -e hardfile.aboot ] && stat -c '%b' hardfile.aboot || echo 0)
done
blocksize=$(stat -c '%B' recipe.sh)

# Wall time: each pair runs the program and the recipe in random order, several job kinds
# interleaved, so that drift in the machine's load affects both sides alike.
python3 - "$exe" "$runs" >wall.out <<'PY'
import os, random, statistics, subprocess, sys, time
exe, runs = sys.argv[1], int(sys.argv[2])
jobs = {
    "full": [exe, "-y", "-d"],
    "report": [exe, "-n", "-d"],
    "true": ["/bin/true"],
    "tools": ["/bin/sh", "recipe.sh"],
}
times = {k: [] for k in jobs}
null = open(os.devnull, "w")
for _ in range(runs):
    order = list(jobs)
    random.shuffle(order)
    for k in order:
        for f in ("absector.bin", "hardfile.aboot"):
            if os.path.exists(f):
                os.unlink(f)
        t = time.perf_counter_ns()
        subprocess.run(jobs[k], stdout=null, stdin=subprocess.DEVNULL, check=True)
        times[k].append(time.perf_counter_ns() - t)
for k, v in times.items():
    print(k, round(statistics.median(v) / 1000.0))
PY
while read -r job us; do wall[$job]=$us; done <wall.out

ratio() { python3 -c "print(f'{$1/$2:.2f}')"; }
kib() { python3 -c "print(f'{$1*$blocksize/1024:.0f}')"; }
echo "| measure | quarnel -y -d | quarnel -n -d | /bin/true | standard tools | -y -d / true | -y -d / tools |"
echo "|---|---:|---:|---:|---:|---:|---:|"
echo "| instructions | ${instr[full]} | ${instr[report]} | ${instr[true]} | ${instr[tools]} | $(ratio ${instr[full]} ${instr[true]}) | $(ratio ${instr[full]} ${instr[tools]}) |"
echo "| system calls | ${calls[full]} | ${calls[report]} | ${calls[true]} | ${calls[tools]} | $(ratio ${calls[full]} ${calls[true]}) | $(ratio ${calls[full]} ${calls[tools]}) |"
echo "| peak memory (KiB) | ${peak[full]} | ${peak[report]} | ${peak[true]} | ${peak[tools]} | $(ratio ${peak[full]} ${peak[true]}) | $(ratio ${peak[full]} ${peak[tools]}) |"
echo "| image on disk (KiB) | $(kib ${blocks[full]}) | - | - | $(kib ${blocks[tools]}) | - | - |"
echo "| wall time (µs, median of $runs) | ${wall[full]} | ${wall[report]} | ${wall[true]} | ${wall[tools]} | $(ratio ${wall[full]} ${wall[true]}) | $(ratio ${wall[full]} ${wall[tools]}) |"
