#!/bin/bash
# make run: opens the window on a world seeded from the clock. Where no
# window can open (no display named, or one that cannot be reached), runs
# the headless runner instead and says so in one line.
# Usage: tools/run.sh [BUILD_DIR]   (default: build)
BUILD=${1:-build}
HEADLESS=("$BUILD/morvane-sim" --steps 2000 --threads 4)

if [ -z "$DISPLAY$WAYLAND_DISPLAY" ]; then
    echo "make run: no display (DISPLAY is not set): running the headless runner instead" >&2
    exec "${HEADLESS[@]}"
fi

# The window program says why it could not set up on standard error and
# exits 1; its standard error is held until it ends so that the reason and
# the fallback make one line.
err=$(mktemp "${TMPDIR:-/tmp}/morvane-run.XXXXXX") || exit 1
trap 'rm -f "$err"' EXIT
"$BUILD/morvane" 2>"$err"
status=$?
if [ "$status" -ne 1 ]; then
    cat "$err" >&2
    exit "$status"
fi
reason=$(head -n 1 "$err")
reason=${reason#morvane: }
echo "make run: ${reason:-the window could not be set up}: running the headless runner instead" >&2
rm -f "$err"
trap - EXIT
exec "${HEADLESS[@]}"
