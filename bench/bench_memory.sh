#!/bin/bash
# Peak memory per world size: the headless runner's own peak resident set
# (peak_memory_kib of its run record, the kernel's high-water mark) for a
# world of each size at the step given, one thread, sampling on as by
# default, seed 1.
# Usage: bash bench/bench_memory.sh [BUILD_DIR]   (default: build)
SRC=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-$SRC/build}
SIM="$BUILD/morvane-sim"
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
status=0
for size in "160 80 2000" "512 512 1000" "1024 1024 1000"; do
    set -- $size
    if ! "$SIM" --seed 1 --width "$1" --height "$2" --steps "$3" --record "$WORK/run.json" >/dev/null 2>&1; then
        echo "memory    ${1}x$2 steps 0..$3: the run failed"
        status=1
        continue
    fi
    kib=$(sed -n 's/^ *"peak_memory_kib": \([0-9]*\),$/\1/p' "$WORK/run.json")
    if [ -z "$kib" ]; then
        echo "memory    ${1}x$2 steps 0..$3: the run record names no peak"
        status=1
        continue
    fi
    awk -v w="$1" -v h="$2" -v s="$3" -v k="$kib" \
        'BEGIN { printf "memory    %4dx%-4d steps 0..%-5d peak resident %8.1f MiB\n", w, h, s, k / 1024 }'
done
exit $status
