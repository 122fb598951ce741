#!/usr/bin/env bash
# Makes docs/screenshot-front.png: a busy front while the world runs, from a
# real run of the window program under Xvfb: a fixed seed run to step 3,000
# in a 1280 x 720 window, then on at one step per frame, seen up close so
# that newborns gliding to their targets and fights show.
#
#   bash tools/screenshot_front.sh [BUILD_DIR]     (from the source directory)
set -u
SRC=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-$SRC/build}
CAMERA=${CAMERA:-0 1950 1.6}
source "$SRC/tests/e2e/lib.sh"
e2e_init "$BUILD" "$SRC"
E2E_TIMEOUT=120

e2e_start_app "seed 4660
window 1280 720 0 0
camera $CAMERA
step 20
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

# Run on, one step a frame, and take the picture mid-run.
e2e_mouse_move 1279 719
e2e_key F2
e2e_type "step 1; calc"
e2e_key Return
e2e_key F2
sleep 2
mkdir -p "$SRC/docs"
import -silent -window "$(e2e_window_id)" -depth 8 "png:$SRC/docs/screenshot-front.png" ||
    e2e_fail "no screenshot"
echo "wrote $SRC/docs/screenshot-front.png"
e2e_close_window
e2e_wait_exit 0
