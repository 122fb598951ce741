#!/usr/bin/env bash
# Makes docs/screenshot-agents.png: agents up close with the agent panel open,
# from a real run of the window program under Xvfb (a fixed seed run to step
# 3,000 in a 1280 x 720 window, seen at detail level 5).
#
#   bash tools/screenshot_agents.sh [BUILD_DIR]     (from the source directory)
set -u
SRC=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-$SRC/build}
source "$SRC/tests/e2e/lib.sh"
e2e_init "$BUILD" "$SRC"
E2E_TIMEOUT=120

e2e_start_app "seed 4660
window 1280 720 0 0
camera 80 1700 0.8
tag show new
calc to 3000"

# Wait until the run has stopped: the picture no longer changes.
prev=""
for _ in $(seq 240); do
    sleep 0.5
    e2e_capture >/dev/null
    sum=$(md5sum <"$(e2e_tmp)/shot.ppm")
    [ "$sum" = "$prev" ] && break
    prev=$sum
done

# Pick an agent near the middle of the busy west, pin the info window and
# open the agent panel.
e2e_mouse_move 300 330
xdotool mousedown 3
sleep 0.3
e2e_key x
xdotool mouseup 3
e2e_key b
sleep 0.8
mkdir -p "$SRC/docs"
import -silent -window "$(e2e_window_id)" -depth 8 "png:$SRC/docs/screenshot-agents.png" ||
    e2e_fail "no screenshot"
echo "wrote $SRC/docs/screenshot-agents.png"
e2e_close_window
e2e_wait_exit 0
