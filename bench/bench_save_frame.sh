#!/bin/bash
# The window's longest frame during a world save: a SIZE x SIZE world
# (default 512, seed 0x25e5c131 at step 1,000, made once by the headless
# runner into BUILD_DIR) is loaded in the window under Xvfb, `world save` is
# typed on its console, and the timing lines the program prints once a
# second ("feel set debug") give the longest time between two frames' ends
# from the line before the save to the one after the file is there, the
# events handled between frames included (goal: under 100 ms at 512 x 512).
# Also the seconds from the Enter key to the file. Three rounds.
# Usage: bash bench/bench_save_frame.sh [BUILD_DIR] [SIZE]   (default: build 512)
SRC=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-$SRC/build}
SIZE=${2:-512}
for t in Xvfb xdotool import; do
    command -v "$t" >/dev/null || { echo "window save: skipped, no $t (tools/install-deps.sh test installs it)"; exit 0; }
done
source "$SRC/tests/e2e/lib.sh"
E2E_TIMEOUT=120
e2e_init "$BUILD" "$SRC"
T=$(e2e_tmp)
WORLD="$(cd "$BUILD" && pwd)/save_bench_${SIZE}.world"
if [ ! -s "$WORLD" ]; then
    "$BUILD/morvane-sim" --seed 0x25e5c131 --width "$SIZE" --height "$SIZE" --steps 1000 --save "$WORLD" >/dev/null 2>&1 ||
        e2e_fail "the runner could not make $WORLD"
fi

# longest FROM: the largest longest_ms of the timing lines from line FROM on.
longest() {
    tail -n +"$1" "$T/app.out" | awk '$1 == "timing" { for (i = 2; i < NF; i += 2) if ($i == "longest_ms" && $(i + 1) > m) m = $(i + 1) }
        END { printf "%.1f", m }'
}
timing_lines() { grep -c '^timing' "$T/app.out"; }
has_lines() { [ "$(timing_lines)" -ge "$1" ]; }

e2e_start_app "feel set debug; world load $WORLD"
for round in 1 2 3; do
    out="$T/out$round.world"
    # Two timing lines first: the load and the first frames are behind.
    start=$(timing_lines)
    e2e_wait_for "timing lines" has_lines $((start + 2))
    from=$(($(wc -l <"$T/app.out") + 1))
    e2e_key F2
    e2e_type "world save $out"
    t0=$(date +%s.%N)
    e2e_key Return
    while [ ! -e "$out" ]; do sleep 0.01; done
    t1=$(date +%s.%N)
    e2e_key F2
    # The line that covers the frame after the save, and one more.
    n=$(timing_lines)
    e2e_wait_for "timing lines" has_lines $((n + 2))
    secs=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.2f", b - a }')
    echo "window save, $SIZE x $SIZE world, round $round: longest frame $(longest "$from") ms, file after $secs s"
    rm -f "$out"
done
e2e_close_window
e2e_wait_exit 0
