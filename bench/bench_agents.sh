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
