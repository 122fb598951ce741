#!/usr/bin/env bash
# Frame cost of cells and agents up close under Xvfb with software GL:
# the whole default world in view at detail levels 1, 3 and 5 (a large
# window), the 1280 x 720 window at level 3 after 3,000 steps, and the same
# window on a world four times the size.
#
#   bash bench/bench_agents.sh [BUILD_DIR]     (from the source directory)
set -eu
BUILD=${1:-build}
SRC=$(cd "$(dirname "$0")/.." && pwd)
cmake -S "$SRC" -B "$BUILD" >/dev/null
cmake --build "$BUILD" -j8 --target agents_frame_bench >/dev/null
BIN="$BUILD/agents_frame_bench"

TMP=$(mktemp -d /tmp/morvane-bench.XXXXXX)
Xvfb -displayfd 3 -screen 0 10240x5120x24 -nolisten tcp 3>"$TMP/display" >"$TMP/xvfb.log" 2>&1 &
XVFB=$!
trap 'kill $XVFB 2>/dev/null; wait $XVFB 2>/dev/null; rm -rf "$TMP"' EXIT
for _ in $(seq 100); do [ -s "$TMP/display" ] && break; sleep 0.1; done
export DISPLAY=":$(head -n1 "$TMP/display" | tr -d ' \n')"
export LIBGL_ALWAYS_SOFTWARE=1

run() { echo "$1: $("$BIN" "${@:2}")"; }
# The whole 160 x 80 world (12800 x 6400 units) at the lowest zoom of each level.
run "level 1, whole world" 1280 640 0.1 3000 20
run "level 3, whole world" 4480 2240 0.35 3000 10 0 0 compare
run "level 5, whole world" 10240 5120 0.8 3000 5
# The goal: a 1280 x 720 window at level 3 after 3,000 steps, both paths.
run "level 3, 1280x720" 1280 720 0.35 3000 30 0 0 compare
run "level 3, 1280x720, immediate path" 1280 720 0.35 3000 30 0 0 immediate
# The same view of a world four times the size: the cost follows the view.
MORVANE_BENCH_WORLD=320x160 run "level 3, 1280x720, 320x160 world" 1280 720 0.35 3000 30 0 0

# The real program: a 1280 x 720 window at detail level 3 (zoom 0.35, over the
# busy west) running the default world to step 3,000; frames per second and
# render time from the timing line it prints once a second with "feel set debug"
# (the second in which the run ends is left out: it is only partly running).
(
    source "$SRC/tests/e2e/lib.sh"
    E2E_TIMEOUT=120
    e2e_init "$BUILD" "$SRC" 2>/dev/null
    e2e_start_app "seed 20261222
feel set debug
window 1280 720 0 0
camera 0 0 0.35
calc to 3000" 2>/dev/null
    out="$(e2e_tmp)/app.out"
    for _ in $(seq 600); do
        last=$(awk '$1 == "timing" { for (i = 2; i < NF; i += 2) if ($i == "step") s = $(i + 1) } END { print s + 0 }' "$out")
        [ "$last" -ge 3000 ] && break
        sleep 0.5
    done
    awk '$1 == "timing" { for (i = 2; i < NF; i += 2) v[$i] = $(i + 1);
                          if (v["steps"] > 0 && v["step"] < 3000) { n++; f += v["fps"]; r += v["render_ms"]; if (min == "" || v["fps"] < min) min = v["fps"] } }
         END { if (n) printf "program, 1280x720 level 3, running to step 3000: mean %.1f fps, lowest %.1f fps, render %.2f ms (%d seconds)\n", f / n, min, r / n, n;
               else print "program: no timing lines while running" }' "$out"
    e2e_close_window
    e2e_wait_exit 0
)
