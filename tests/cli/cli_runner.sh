#!/bin/bash
# The headless runner end to end: repeatable snapshots, seeds that differ,
# thread counts that do not, the output streams, bad options, exit statuses,
# stop signals and whole-or-nothing snapshots.
# Usage: cli_runner.sh BUILD_DIR SOURCE_DIR
source "$(dirname "$0")/runner_lib.sh"

SMALL=(--width 32 --height 16 --steps 300)

run a "${SMALL[@]}" --seed 0x25e5c131 --snapshot "$WORK/a.snap"
run b "${SMALL[@]}" --seed 0x25e5c131 --snapshot "$WORK/b.snap"
run t4 "${SMALL[@]}" --seed 0x25e5c131 --threads 4 --snapshot "$WORK/t4.snap"
run t12 "${SMALL[@]}" --seed 0x25e5c131 --threads 12 --snapshot "$WORK/t12.snap"
run other "${SMALL[@]}" --seed 0x25e5c132 --snapshot "$WORK/other.snap"
for r in a b t4 t12 other; do
    [ "$(cat "$WORK/$r.rc")" = 0 ] || fail "run $r exited $(cat "$WORK/$r.rc"): $(cat "$WORK/$r.err")"
done
# Standard error, not a terminal, holds the seed line alone: no progress.
grep -qx 'seed 0x25e5c131 width 32 height 16 threads 1' "$WORK/a.err" &&
    [ "$(wc -l <"$WORK/a.err")" = 1 ] || fail "standard error of a plain run: $(cat "$WORK/a.err")"
grep -qx 'seed 0x25e5c131 width 32 height 16 threads 4' "$WORK/t4.err" || fail "seed line: $(cat "$WORK/t4.err")"
cmp -s "$WORK/a.snap" "$WORK/b.snap" || fail "two runs of one seed differ"
cmp -s "$WORK/a.snap" "$WORK/t4.snap" || fail "four threads differ from one"
cmp -s "$WORK/a.snap" "$WORK/t12.snap" || fail "twelve threads differ from one"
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

# The snapshot alone on standard output, the summary on standard error, so
# two runs compare with diff; the seed in decimal means the same as in
# hexadecimal.
run dash "${SMALL[@]}" --seed 635814193 --snapshot -
cmp -s "$WORK/dash.out" "$WORK/a.snap" || fail "--snapshot - differs from the file"
tail -1 "$WORK/dash.err" | grep -q '^steps 300 threads 1 ' || fail "summary of --snapshot -: $(cat "$WORK/dash.err")"

# A run seeded from the clock is reproduced from the seed it printed.
run clock "${SMALL[@]}" --snapshot "$WORK/clock.snap"
clock_seed=$(sed -n 's/^seed \(0x[0-9a-f]\{8\}\) width 32 height 16 threads 1$/\1/p' "$WORK/clock.err")
if [ -n "$clock_seed" ]; then
    run again "${SMALL[@]}" --seed "$clock_seed" --snapshot "$WORK/again.snap"
    cmp -s "$WORK/clock.snap" "$WORK/again.snap" || fail "seed $clock_seed did not reproduce the run"
else
    fail "no seed line: $(cat "$WORK/clock.err")"
fi

# Dimensions are clamped by the world build, with a warning for each; no
# steps is a valid run.
run clamp --width 2 --height 5000 --steps 0 --seed 1 --snapshot "$WORK/clamp.snap"
head -1 "$WORK/clamp.snap" | grep -Eq '^snapshot 4 1024 step 0 ' || fail "clamping: $(head -1 "$WORK/clamp.snap")"
grep -q 'width 2 .*using 4' "$WORK/clamp.err" && grep -q 'height 5000 .*using 1024' "$WORK/clamp.err" ||
    fail "clamping warnings: $(cat "$WORK/clamp.err")"
grep -q 'using' "$WORK/a.err" && fail "warning for a size that was not clamped"
run eq --steps=5 --seed=0x10 --width=8 --height=8
grep -q '^steps 5 threads 1 ' "$WORK/eq.out" || fail "--name=value form: $(cat "$WORK/eq.out" "$WORK/eq.err")"

# Bad options: one line on standard error and status 2; an unknown option
# points to --help.
bad=(
    "--threads 0" "--threads 65" "--threads two" "--steps -1" "--steps 12abc"
    "--steps 99999999999" "--seed 0x1g" "--seed 4294967296" "--seed" "--width"
    "--width 1e3" "--bogus" "positional" "--snapshot=" "--version=1"
)
for args in "${bad[@]}"; do
    # shellcheck disable=SC2086
    run bad $args
    rc=$(cat "$WORK/bad.rc")
    [ "$rc" = 2 ] || fail "'$args' exited $rc"
    [ "$(wc -l <"$WORK/bad.err")" = 1 ] || fail "'$args' gave not one line: $(cat "$WORK/bad.err")"
    [ -s "$WORK/bad.out" ] && fail "'$args' wrote to standard output"
done
run bad --bogus --steps 1
grep -q -- "'--bogus'.*--help" "$WORK/bad.err" || fail "unknown option: $(cat "$WORK/bad.err")"
run help --help
[ "$(cat "$WORK/help.rc")" = 0 ] && grep -q -- '--snapshot' "$WORK/help.out" || fail "--help"
run version --version
[ "$(cat "$WORK/version.rc")" = 0 ] && grep -qx 'morvane-sim 3.0.0' "$WORK/version.out" &&
    [ ! -s "$WORK/version.err" ] || fail "--version: $(cat "$WORK/version.out" "$WORK/version.err")"

# A snapshot that cannot be written is an error, not a success: a target
# that cannot be written fails before the run, output lost after it fails
# after it.
run nowrite --steps 1 --width 4 --height 4 --snapshot "$WORK/no/such/dir/x.snap"
[ "$(cat "$WORK/nowrite.rc")" = 1 ] || fail "unopenable snapshot exited $(cat "$WORK/nowrite.rc")"
grep -q 'x.snap' "$WORK/nowrite.err" || fail "unopenable snapshot gave no message"
grep -q '^seed' "$WORK/nowrite.err" && fail "unopenable snapshot still ran"
if [ -w /dev/full ]; then
    run full --steps 1 --width 4 --height 4 --snapshot /dev/full
    [ "$(cat "$WORK/full.rc")" = 1 ] || fail "snapshot on a device exited $(cat "$WORK/full.rc")"
    grep -q 'not a regular file' "$WORK/full.err" || fail "snapshot on a device: $(cat "$WORK/full.err")"
    # Standard output lost to a full device: the summary, and the snapshot on -.
    for args in "" "--snapshot -"; do
        # shellcheck disable=SC2086
        "$BIN" --steps 1 --width 4 --height 4 $args >/dev/full 2>"$WORK/lost.err"
        rc=$?
        [ "$rc" = 1 ] || fail "standard output on /dev/full ($args) exited $rc"
        grep -q 'standard output\|snapshot' "$WORK/lost.err" || fail "lost output not reported ($args)"
    done
fi

# The snapshot replaces its target only when written whole: the old content
# stays while the run goes, and the target keeps its mode; a script named as
# the snapshot is read before it is replaced.
printf 'old\n' >"$WORK/keep.snap"
chmod 600 "$WORK/keep.snap"
"$BIN" --width 32 --height 16 --steps 2000000000 --snapshot "$WORK/keep.snap" 2>/dev/null &
pid=$!
sleep 0.5
[ "$(cat "$WORK/keep.snap")" = old ] || fail "the snapshot target changed while the run went on"
kill -KILL $pid
wait $pid 2>/dev/null
[ "$(cat "$WORK/keep.snap")" = old ] || fail "a killed run damaged the snapshot target"
run keep "${SMALL[@]}" --seed 0x25e5c131 --snapshot "$WORK/keep.snap"
cmp -s "$WORK/keep.snap" "$WORK/a.snap" || fail "snapshot over an existing file"
[ "$(stat -c %a "$WORK/keep.snap")" = 600 ] || fail "snapshot target mode $(stat -c %a "$WORK/keep.snap")"
ls -a "$WORK" | grep -q '\.tmp$' && fail "scratch file left behind"
printf 'echo from the script\n' >"$WORK/self.txt"
run selfsnap --width 4 --height 4 --script "$WORK/self.txt" --snapshot "$WORK/self.txt"
grep -q '^from the script$' "$WORK/selfsnap.out" || fail "script named as the snapshot was emptied first"
head -1 "$WORK/self.txt" | grep -q '^snapshot 4 4 ' || fail "snapshot over the script"

# Every output asked for is written, also when an option is repeated: each
# file is what the option alone writes.
run one --width 16 --height 8 --steps 200 --seed 5 --stats "$WORK/one.csv" --lineage "$WORK/one.nwk" \
    --picture "$WORK/one.png" --snapshot "$WORK/one.snap" --save "$WORK/one.world"
run many --width 16 --height 8 --steps 200 --seed 5 --stats "$WORK/m.csv" --stats "$WORK/m.png" \
    --lineage "$WORK/m.csv.nwk" --lineage "$WORK/m.nwk" --picture "$WORK/m1.png" --picture "$WORK/m2.png" \
    --snapshot "$WORK/m1.snap" --snapshot "$WORK/m2.snap" --save "$WORK/m1.world" --save "$WORK/m2.world" \
    --record "$WORK/m1.json" --record "$WORK/m2.json"
[ "$(cat "$WORK/many.rc")" = 0 ] || fail "repeated outputs exited $(cat "$WORK/many.rc"): $(cat "$WORK/many.err")"
for pair in one.csv:m.csv one.nwk:m.csv.nwk one.nwk:m.nwk one.png:m1.png one.png:m2.png one.snap:m1.snap \
    one.snap:m2.snap one.world:m1.world one.world:m2.world; do
    cmp -s "$WORK/${pair%%:*}" "$WORK/${pair##*:}" || fail "repeated output ${pair##*:} is not ${pair%%:*}"
done
head -c 8 "$WORK/m.png" | od -An -tx1 | grep -q '89 50 4e 47' || fail "the second --stats is not its plot"
[ -s "$WORK/m1.json" ] && [ -s "$WORK/m2.json" ] || fail "a repeated --record was not written"
for args in "--frames $WORK/fa --frames $WORK/fb" "--load $WORK/a --load $WORK/b" "--snapshot - --snapshot -" \
    "--frames-replace"; do
    # shellcheck disable=SC2086
    run twice --steps 1 $args
    [ "$(cat "$WORK/twice.rc")" = 2 ] && [ "$(wc -l <"$WORK/twice.err")" = 1 ] ||
        fail "'$args': exit $(cat "$WORK/twice.rc"): $(cat "$WORK/twice.err")"
done

# A stop signal during the final writes still gives its status, and every
# output is still written: the snapshot on standard output blocks on a pipe
# that is read only after the signal.
mkfifo "$WORK/pipe"
"$BIN" --width 32 --height 16 --steps 10 --seed 3 --snapshot - --stats "$WORK/late.csv" --record "$WORK/late.json" \
    >"$WORK/pipe" 2>"$WORK/late.err" &
pid=$!
exec 3<"$WORK/pipe"
head -c 1 <&3 >/dev/null
kill -TERM $pid
cat <&3 >"$WORK/late.snap"
exec 3<&-
wait $pid
rc=$?
[ "$rc" = 143 ] || fail "SIGTERM during the final writes: exit $rc, not 143"
grep -q 'stopped by SIGTERM' "$WORK/late.err" || fail "SIGTERM during the final writes: $(cat "$WORK/late.err")"
[ "$(wc -l <"$WORK/late.snap")" = $((1 + 512 + 4096 * 35)) ] && [ -s "$WORK/late.csv" ] ||
    fail "SIGTERM during the final writes lost an output"
grep -q '"exit_status": 143' "$WORK/late.json" || fail "the record of a late SIGTERM: $(cat "$WORK/late.json")"

# A stop signal ends the run after the current step: the summary, the
# snapshot of the step reached, status 128 + the signal. Job control keeps
# SIGINT from being ignored in the background job.
set -m
for sig in INT TERM; do
    "$BIN" --width 32 --height 16 --steps 2000000000 --seed 3 --snapshot "$WORK/sig.snap" \
        >"$WORK/sig.out" 2>"$WORK/sig.err" &
    pid=$!
    sleep 0.5
    kill -$sig $pid
    wait $pid
    rc=$?
    want=$((128 + $(kill -l $sig)))
    [ "$rc" = $want ] || fail "SIG$sig: exit $rc, not $want"
    made=$(sed -n 's/^steps \([0-9]*\) threads 1 .*/\1/p' "$WORK/sig.out")
    [ -n "$made" ] && [ "$made" -gt 0 ] || fail "SIG$sig: summary $(cat "$WORK/sig.out")"
    head -1 "$WORK/sig.snap" | grep -q "^snapshot 32 16 step $made " ||
        fail "SIG$sig: snapshot $(head -1 "$WORK/sig.snap") after $made steps"
    grep -q "stopped by SIG$sig" "$WORK/sig.err" || fail "SIG$sig: $(cat "$WORK/sig.err")"
done
# A second signal once the first has stopped the run (it blocks writing
# its snapshot to a pipe): a repeated SIGTERM (a batch scheduler's and the
# task's above the runner) is the same stop, which keeps its checkpoint at
# the step reached and writes every output; a second SIGINT (Ctrl+C twice)
# ends the run at once, without them. NAME|signal|stops
while IFS='|' read -r what sig stops; do
    rm -f "$WORK/twice.ck" "$WORK/twice.json" "$WORK/twice.pipe"
    mkfifo "$WORK/twice.pipe"
    "$BIN" --width 32 --height 16 --steps 2000000000 --seed 3 --snapshot - --record "$WORK/twice.json" \
        --checkpoint "$WORK/twice.ck" >"$WORK/twice.pipe" 2>"$WORK/twice.err" &
    pid=$!
    exec 3<"$WORK/twice.pipe"
    sleep 0.5
    kill -$sig $pid
    for _ in $(seq 500); do grep -q "stopped by SIG$sig" "$WORK/twice.err" && break; sleep 0.01; done
    kill -$sig $pid
    cat <&3 >"$WORK/twice.snap"
    exec 3<&-
    wait $pid
    rc=$?
    made=$(sed -n 's/^steps \([0-9]*\) threads 1 .*/\1/p' "$WORK/twice.err")
    if [ "$stops" = yes ]; then
        [ "$rc" = 143 ] && [ -n "$made" ] && [ "$(sed -n 4s/step\ //p "$WORK/twice.ck")" = "$made" ] &&
            head -1 "$WORK/twice.snap" | grep -q "^snapshot 32 16 step $made " && [ -s "$WORK/twice.json" ] ||
            fail "$what: exit $rc, $made steps, checkpoint $(sed -n 4p "$WORK/twice.ck" 2>&1): $(cat "$WORK/twice.err")"
    else
        [ "$rc" = 130 ] && [ ! -e "$WORK/twice.json" ] || fail "$what: exit $rc, $(cat "$WORK/twice.err")"
    fi
done <<'CASES'
a repeated SIGTERM|TERM|yes
a second SIGINT|INT|no
CASES
set +m

# A worker thread that cannot be started (a process limit for an unprivileged
# user) is reported, the run goes on with the threads that did start, the
# summary counts those, and the status says so.
if [ "$(id -u)" = 0 ] && command -v setpriv >/dev/null && command -v prlimit >/dev/null; then
    # (The leak checker of a sanitizer build needs a thread of its own at exit.)
    ASAN_OPTIONS=detect_leaks=0 setpriv --reuid=nobody --regid=nogroup --clear-groups prlimit --nproc=1 \
        "$BIN" --steps 5 --width 8 --height 8 --threads 4 >"$WORK/few.out" 2>"$WORK/few.err"
    rc=$?
    [ "$rc" = 4 ] || fail "thread start failure exited $rc: $(cat "$WORK/few.err")"
    grep -q '^steps 5 threads 1 ' "$WORK/few.out" || fail "thread start failure: $(cat "$WORK/few.out")"
    grep -q 'only 1 of 4 threads' "$WORK/few.err" || fail "thread start failure not reported"
fi

[ "$FAILS" = 0 ] && echo "all runner checks passed"
exit $((FAILS > 0))
