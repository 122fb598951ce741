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

# When the window cannot be set up, the window program exits 1 after one
# line on standard error that says why; its standard error is held until it
# ends so that the reason and the fallback make one line. Any other end
# (a window that opened and then failed included) is passed on as it is.
err=$(mktemp "${TMPDIR:-/tmp}/morvane-run.XXXXXX") || exit 1
trap 'rm -f "$err"' EXIT
"$BUILD/morvane" 2>"$err"
status=$?
reason=$(head -n 1 "$err")
case "$status:$reason" in
    "1:morvane: cannot open the display"* | "1:morvane: cannot create the window"* | \
    "1:morvane: cannot create the OpenGL context"*) ;;
    *) cat "$err" >&2; exit "$status" ;;
esac
echo "make run: ${reason#morvane: }: running the headless runner instead" >&2
rm -f "$err"
trap - EXIT
exec "${HEADLESS[@]}"
