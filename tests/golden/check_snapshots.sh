#!/bin/bash
# Runs the headless runner on the worlds of snapshots.txt and compares the
# SHA-256 of each snapshot with the stored one, on one, four and twelve
# threads (more than a small machine's cores, which changes nothing).
# Usage: check_snapshots.sh BUILD_DIR SOURCE_DIR short|long
# "short" takes the worlds of fewer than 10,000 steps, "long" the others.
set -u
BIN="$1/morvane-sim"
TABLE="$2/tests/golden/snapshots.txt"
MODE="$3"
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
FAILS=0
CASES=0

while read -r w h seed steps want; do
    case "$w" in '#'* | '') continue ;; esac
    if [ "$MODE" = short ] && [ "$steps" -ge 10000 ]; then continue; fi
    if [ "$MODE" = long ] && [ "$steps" -lt 10000 ]; then continue; fi
    for threads in 1 4 12; do
        CASES=$((CASES + 1))
        name="${w}x${h} seed $seed, $steps steps, $threads threads"
        if ! "$BIN" --width "$w" --height "$h" --seed "$seed" --steps "$steps" \
            --threads "$threads" --snapshot "$WORK/s" >/dev/null 2>"$WORK/err"; then
            echo "FAIL: $name: runner failed: $(cat "$WORK/err")"
            FAILS=$((FAILS + 1))
            continue
        fi
        got=$(sha256sum "$WORK/s" | cut -d' ' -f1)
        if [ "$got" != "$want" ]; then
            echo "FAIL: $name: snapshot digest $got, want $want"
            FAILS=$((FAILS + 1))
        fi
    done
done <"$TABLE"

if [ "$CASES" = 0 ]; then
    echo "FAIL: no worlds for mode '$MODE' in $TABLE"
    exit 1
fi
[ "$FAILS" = 0 ] || exit 1
echo "ok: $CASES snapshots match"
