#!/bin/bash
# The headless runner end to end: repeatable snapshots, seeds that differ,
# thread counts that do not, the output lines, and bad options.
# Usage: cli_runner.sh BUILD_DIR SOURCE_DIR
set -u
BIN="$1/morvane-sim"
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
FAILS=0

fail() { echo "FAIL: $*"; FAILS=$((FAILS + 1)); }

# run NAME ARGS...: runs the runner, keeping stdout, stderr and the status.
run() {
    local name=$1
    shift
    "$BIN" "$@" >"$WORK/$name.out" 2>"$WORK/$name.err"
    echo $? >"$WORK/$name.rc"
}

SMALL=(--width 32 --height 16 --steps 300)

run a "${SMALL[@]}" --seed 0x25e5c131 --snapshot "$WORK/a.snap"
run b "${SMALL[@]}" --seed 0x25e5c131 --snapshot "$WORK/b.snap"
run t4 "${SMALL[@]}" --seed 0x25e5c131 --threads 4 --snapshot "$WORK/t4.snap"
run other "${SMALL[@]}" --seed 0x25e5c132 --snapshot "$WORK/other.snap"
for r in a b t4 other; do
    [ "$(cat "$WORK/$r.rc")" = 0 ] || fail "run $r exited $(cat "$WORK/$r.rc"): $(cat "$WORK/$r.err")"
    [ -s "$WORK/$r.err" ] && fail "run $r wrote to standard error, which is not a terminal"
done
cmp -s "$WORK/a.snap" "$WORK/b.snap" || fail "two runs of one seed differ"
cmp -s "$WORK/a.snap" "$WORK/t4.snap" || fail "four threads differ from one"
cmp -s "$WORK/a.snap" "$WORK/other.snap" && fail "different seeds gave the same snapshot"

head -1 "$WORK/a.snap" | grep -Eq '^snapshot 32 16 step 300 word [0-9a-f]{8}$' ||
    fail "header line: $(head -1 "$WORK/a.snap")"
sed -n 2p "$WORK/a.snap" | grep -Eq '^cell 0 sd( -?[0-9]+){4} md( -?[0-9]+){4} bd( -?[0-9]+){4} s( [0-9]+){4} m( [0-9]+){4}$' ||
    fail "first cell line: $(sed -n 2p "$WORK/a.snap")"
sed -n 514p "$WORK/a.snap" | grep -Eq '^rec 0 state [0-9]+ dir [0-3] sub [0-3] pc [0-9]+$' ||
    fail "first record line: $(sed -n 514p "$WORK/a.snap")"
sed -n 515p "$WORK/a.snap" | grep -qx 'agent 0 <<<' || fail "dump block after the record line"
lines=$(wc -l <"$WORK/a.snap")
[ "$lines" = $((1 + 512 + 4096 * 35)) ] || fail "snapshot has $lines lines"
grep -q $'\r' "$WORK/a.snap" && fail "carriage return in the snapshot"
grep -Eqx 'steps 300 threads 1 seconds [0-9]+\.[0-9]{3} steps_per_s [0-9]+\.[0-9]' "$WORK/a.out" ||
    fail "summary line: $(cat "$WORK/a.out")"
grep -Eqx 'steps 300 threads 4 seconds [0-9.]+ steps_per_s [0-9.]+' "$WORK/t4.out" ||
    fail "summary line with four threads: $(cat "$WORK/t4.out")"

# The snapshot on standard output, with the summary as the last line; the
# seed in decimal means the same as in hexadecimal.
run dash "${SMALL[@]}" --seed 635814193 --snapshot -
head -n -1 "$WORK/dash.out" | cmp -s - "$WORK/a.snap" || fail "--snapshot - differs from the file"
tail -1 "$WORK/dash.out" | grep -q '^steps 300 threads 1 ' || fail "last line of --snapshot -"

# Dimensions are clamped by the world build; no steps is a valid run.
run clamp --width 2 --height 5000 --steps 0 --seed 1 --snapshot "$WORK/clamp.snap"
head -1 "$WORK/clamp.snap" | grep -Eq '^snapshot 4 1024 step 0 ' || fail "clamping: $(head -1 "$WORK/clamp.snap")"
run eq --steps=5 --seed=0x10 --width=8 --height=8
grep -q '^steps 5 threads 1 ' "$WORK/eq.out" || fail "--name=value form: $(cat "$WORK/eq.out" "$WORK/eq.err")"

# Bad options: a message on standard error and status 2.
bad=(
    "--threads 0" "--threads 5" "--threads two" "--steps -1" "--steps 12abc"
    "--steps 99999999999" "--seed 0x1g" "--seed 4294967296" "--seed" "--width"
    "--width 1e3" "--bogus" "positional" "--snapshot="
)
for args in "${bad[@]}"; do
    # shellcheck disable=SC2086
    run bad $args
    rc=$(cat "$WORK/bad.rc")
    [ "$rc" = 2 ] || fail "'$args' exited $rc"
    [ -s "$WORK/bad.err" ] || fail "'$args' gave no message"
    [ -s "$WORK/bad.out" ] && fail "'$args' wrote to standard output"
done
run help --help
[ "$(cat "$WORK/help.rc")" = 0 ] && grep -q -- '--snapshot' "$WORK/help.out" || fail "--help"

# A snapshot that cannot be written is an error, not a success: a name that
# cannot be opened fails before the run, a full device after it.
run nowrite --steps 1 --width 4 --height 4 --snapshot "$WORK/no/such/dir/x.snap"
[ "$(cat "$WORK/nowrite.rc")" = 1 ] || fail "unopenable snapshot exited $(cat "$WORK/nowrite.rc")"
[ -s "$WORK/nowrite.err" ] || fail "unopenable snapshot gave no message"
[ -s "$WORK/nowrite.out" ] && fail "unopenable snapshot still ran"
if [ -w /dev/full ]; then
    run full --steps 1 --width 4 --height 4 --snapshot /dev/full
    [ "$(cat "$WORK/full.rc")" = 1 ] || fail "snapshot on a full device exited $(cat "$WORK/full.rc")"
    [ -s "$WORK/full.err" ] || fail "snapshot on a full device gave no message"
fi

[ "$FAILS" = 0 ] && echo "all runner checks passed"
exit $((FAILS > 0))
