#!/bin/bash
# Window benchmarks under Xvfb with software rendering:
#   1. an idle window on a stopped world: CPU use of the process over 10 s
#      (goal: under 2 % of one core);
#   2. the running default world at detail level 1: rendered frames per
#      second (goal: at least 50);
#   3. the steps per second the adaptive controller reaches with 1 and with
#      4 threads (step rate 999, so only the work time limits it), over ten
#      seconds of a world seeded from the clock;
#   4. the same over one span of work: the world of seed 0x25e5c131 from its
#      start to step 30,000. A faster program reaches later, busier steps in
#      ten seconds than a slower one, so only this figure compares two builds
#      on the same steps.
# Figures 2 and 3 come from the timing line the program prints once a second
# while the extended processing info is on ("feel set debug").
# Usage: bash bench/bench_window.sh [BUILD_DIR]   (default: build)
SRC=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-$SRC/build}
source "$SRC/tests/e2e/lib.sh"
E2E_TIMEOUT=60
e2e_init "$BUILD" "$SRC"

# cpu_ticks PID: user plus system clock ticks used so far.
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }

# field_mean FIELD: the mean of FIELD over the timing lines on standard input.
field_mean() {
    awk -v f="$1" '
        $1 == "timing" { for (i = 2; i < NF; i += 2) if ($i == f) { s += $(i + 1); n++ } }
        END { if (n) printf "%.1f", s / n; else print "none" }'
}

# timing_mean FIELD SECONDS: waits SECONDS, then averages FIELD of the
# timing lines printed meanwhile.
timing_mean() {
    local field=$1 secs=$2 out="$E2E_TMP/app.out" start
    start=$(wc -l <"$out")
    sleep "$secs"
    tail -n +"$((start + 1))" "$out" | field_mean "$field"
}

restart() {
    if [ -n "$E2E_APP_PID" ]; then
        e2e_close_window
        e2e_wait_exit 0
    fi
    e2e_start_app "$1"
}

hz=$(getconf CLK_TCK)

restart ""
sleep 2
pid=$(e2e_app_pid)
t0=$(cpu_ticks "$pid"); s0=$(date +%s.%N)
sleep 10
t1=$(cpu_ticks "$pid"); s1=$(date +%s.%N)
idle=$(awk -v a="$t0" -v b="$t1" -v s="$s0" -v e="$s1" -v hz="$hz" 'BEGIN { printf "%.2f", (b - a) / hz / (e - s) * 100 }')
echo "idle window, stopped world: CPU ${idle} % of one core (goal < 2 %)"

restart "feel set debug; calc"
sleep 3
fps=$(timing_mean fps 10)
echo "running default world, detail level 1: ${fps} frames per second (goal >= 50)"

for t in 1 4; do
    restart "feel set debug; thread $t; step 999; calc"
    sleep 5
    sps=$(timing_mean steps 10)
    echo "adaptive stepping, $t thread(s): ${sps} steps per second"
done

# span_rate TARGET: waits until a timing line shows step TARGET or later, then
# averages the steps per second of every timing line printed since the start.
span_rate() {
    local out="$E2E_TMP/app.out" deadline=$((SECONDS + 300)) step
    while [ $SECONDS -lt $deadline ]; do
        step=$(awk '$1 == "timing" { for (i = 2; i < NF; i += 2) if ($i == "step") s = $(i + 1) } END { print s + 0 }' "$out")
        [ "$step" -ge "$1" ] && break
        sleep 0.2
    done
    field_mean steps <"$out"
}

for t in 1 4; do
    restart "feel set debug; seed 0x25e5c131; thread $t; step 999; calc"
    sps=$(span_rate 30000)
    echo "adaptive stepping, $t thread(s), seed 0x25e5c131 steps 0 to 30,000: ${sps} steps per second"
done

e2e_close_window
e2e_wait_exit 0
