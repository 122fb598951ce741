#!/bin/bash
# Saves docs/screenshot-plot.png: the window with the plot panel (key g)
# on the default world, from a real run under Xvfb: a fixed seed run for
# half a minute at up to 10 steps a frame.
# Usage: tools/screenshot_plot.sh [BUILD_DIR]   (default: build)
SRC=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-$SRC/build}
[ -x "$BUILD/morvane" ] || { echo "build the program first (make build)" >&2; exit 1; }
source "$SRC/tests/e2e/lib.sh"
E2E_TIMEOUT=60
e2e_init "$BUILD" "$SRC"
e2e_start_app "seed 0x25e5c131; step 10; calc"
e2e_key g
sleep 30
e2e_mouse_move 790 440
sleep 0.5
mkdir -p "$SRC/docs"
import -silent -window "$(e2e_window_id)" "$SRC/docs/screenshot-plot.png" || e2e_fail "capture failed"
echo "wrote $SRC/docs/screenshot-plot.png"
e2e_close_window
e2e_wait_exit 0
