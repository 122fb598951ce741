#!/bin/bash
# The runner's world files end to end: --save writes a file whose first
# bytes say what it is, --load resumes it so that a + b steps equal the run
# without the stop on any thread count, and a file that does not load (a
# pipe among them, without waiting for a writer), or --load beside --seed,
# stops the runner before it runs.
# Usage: cli_world.sh BUILD_DIR SOURCE_DIR
source "$(dirname "$0")/runner_lib.sh"

SIZE=(--width 48 --height 24 --seed 0xbeef)
run straight "${SIZE[@]}" --steps 900 --threads 2 --snapshot "$WORK/straight.snap"
run first "${SIZE[@]}" --steps 400 --save "$WORK/w.world"
ok straight
ok first
head -c 200 "$WORK/w.world" | head -4 >"$WORK/head.txt"
printf 'morvane world 4\nseed 0000beef\nsize 48 24\nstep 400\n' | cmp -s - "$WORK/head.txt" ||
    fail "head of the world file: $(cat "$WORK/head.txt")"
for t in 1 4 12; do
    run resume$t --load "$WORK/w.world" --steps 500 --threads $t --snapshot "$WORK/resume$t.snap"
    ok resume$t
    cmp -s "$WORK/straight.snap" "$WORK/resume$t.snap" || fail "resumed on $t threads differs from the straight run"
    grep -q "loaded '$WORK/w.world' at step 400" "$WORK/resume$t.err" || fail "no load line: $(cat "$WORK/resume$t.err")"
done

# Saving again after a load and no steps gives the same bytes.
run again --load "$WORK/w.world" --steps 0 --save "$WORK/again.world"
ok again
cmp -s "$WORK/w.world" "$WORK/again.world" || fail "a loaded world saved with no steps differs"

# The file, lineage log included, is the same whatever the threads that ran
# and saved the world, and the threads that load and save it again.
run rec1 "${SIZE[@]}" --steps 1500 --lineage "$WORK/rec1.csv" --save "$WORK/rec1.world"
run rec12 "${SIZE[@]}" --steps 1500 --threads 12 --lineage "$WORK/rec12.csv" --save "$WORK/rec12.world"
run again1 --load "$WORK/rec12.world" --steps 0 --save "$WORK/again1.world"
run again12 --load "$WORK/rec1.world" --steps 0 --threads 12 --save "$WORK/again12.world"
for r in rec1 rec12 again1 again12; do ok $r; done
[ "$(wc -l <"$WORK/rec1.csv")" -gt 1000 ] || fail "the recorded run logged few births"
cmp -s "$WORK/rec1.world" "$WORK/rec12.world" || fail "a world saved on 12 threads differs from one saved on 1"
cmp -s "$WORK/rec1.world" "$WORK/again1.world" || fail "a 12-thread file loaded and saved on 1 thread differs"
cmp -s "$WORK/rec1.world" "$WORK/again12.world" || fail "a 1-thread file loaded and saved on 12 threads differs"

# Refusals: nothing runs, one reason on standard error.
head -c 300 "$WORK/w.world" >"$WORK/cut.world"
run cut --load "$WORK/cut.world" --steps 10
[ "$(cat "$WORK/cut.rc")" = 5 ] || fail "a cut file exited $(cat "$WORK/cut.rc")"
grep -q "cannot load world '$WORK/cut.world': the file is truncated" "$WORK/cut.err" ||
    fail "cut file message: $(cat "$WORK/cut.err")"
run missing --load "$WORK/none.world"
[ "$(cat "$WORK/missing.rc")" = 5 ] || fail "a missing file exited $(cat "$WORK/missing.rc")"
run both --load "$WORK/w.world" --seed 3
[ "$(cat "$WORK/both.rc")" = 2 ] || fail "--load with --seed exited $(cat "$WORK/both.rc")"
mkfifo "$WORK/pipe.world"
timeout 20 "$BIN" --load "$WORK/pipe.world" --steps 1 >"$WORK/pipe.out" 2>"$WORK/pipe.err"
[ $? = 5 ] || fail "a pipe given to --load did not stop the runner with 5"
grep -q "cannot load world '$WORK/pipe.world': not a regular file" "$WORK/pipe.err" ||
    fail "pipe message: $(cat "$WORK/pipe.err")"
mkdir "$WORK/dir.world"
run nodir --steps 1 --save "$WORK/dir.world"
[ "$(cat "$WORK/nodir.rc")" = 1 ] || fail "--save onto a folder exited $(cat "$WORK/nodir.rc")"

if [ "$FAILS" -gt 0 ]; then
    echo "$FAILS failed"
    exit 1
fi
echo "cli_world: all passed"
