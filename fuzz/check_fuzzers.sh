#!/bin/bash
# Checks of the fuzz targets themselves: the regression inputs run in the
# order given within the time limit (an input must not inherit work from the
# ones before it), and a fuzzing run that is interrupted, stopped or killed
# leaves no scratch directory behind.
# Usage: check_fuzzers.sh FUZZ_BUILD_DIR SOURCE_DIR
set -u
BUILD=$(cd "$1" && pwd)
SRC=$(cd "$2" && pwd)
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
FAILS=0
fail() { echo "FAIL: $*"; FAILS=$((FAILS + 1)); }

cd "$WORK" || exit 1
# Relative input paths are read from the starting directory.
cp -r "$SRC/fuzz/regress_console" regress
if ! "$BUILD/fuzz_console" -timeout=10 -rss_limit_mb=2048 regress/* >regress.log 2>&1; then
    fail "regression inputs: $(grep -m1 -E 'ERROR|timeout' regress.log)"
fi
ls | grep -qE '^(crash|timeout|leak|oom)-' && fail "artifacts written: $(ls)"

for target in console script tag_file; do
    for sig in INT TERM KILL; do
        tmp=$(mktemp -d -p "$WORK")
        TMPDIR=$tmp "$BUILD/fuzz_$target" -max_total_time=60 >/dev/null 2>&1 &
        pid=$!
        for _ in $(seq 50); do
            [ -n "$(ls -A "$tmp")" ] && break
            sleep 0.1
        done
        [ -n "$(ls -A "$tmp")" ] || fail "$target: no scratch directory in TMPDIR"
        sleep 1
        kill -$sig $pid
        # libFuzzer's own handler of INT and TERM allocates, and so can
        # deadlock when the signal lands inside the allocator: a fuzzer that
        # has not ended after 10 s is killed, and its scratch directory must
        # still go, as after any kill.
        for _ in $(seq 100); do
            kill -0 $pid 2>/dev/null || break
            sleep 0.1
        done
        if kill -0 $pid 2>/dev/null; then
            echo "note: fuzz_$target did not end within 10 s of SIG$sig; killed"
            kill -KILL $pid
        fi
        wait $pid 2>/dev/null
        for _ in $(seq 50); do
            [ -z "$(ls -A "$tmp")" ] && break
            sleep 0.1
        done
        [ -z "$(ls -A "$tmp")" ] || fail "$target after SIG$sig: left $(ls -A "$tmp")"
    done
done

[ "$FAILS" = 0 ] && echo "fuzz target checks passed"
exit $((FAILS > 0))
