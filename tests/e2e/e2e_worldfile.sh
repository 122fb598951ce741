#!/bin/bash
# World files from the real window: `world save` typed on the console writes
# the world as it is at that moment, the same world the headless runner
# builds to that step; `world load` of a file made headless takes the window
# to that world, and a later save of it is the same file; a damaged file
# changes nothing.
source "$2/tests/e2e/lib.sh"
e2e_init "$1" "$2"

SEED=42
T=$(e2e_tmp)
console_line() { e2e_key F2; e2e_type "$1"; e2e_key Return; e2e_key F2; }
# file_step FILE: the step the file's header gives.
file_step() { sed -n '4s/^step \([0-9]*\)$/\1/p' "$1"; }

e2e_start_app "seed $SEED; calc step 20 1500"
sleep 1
console_line "world save $T/window.world"
e2e_wait_for "the world file" test -s "$T/window.world"
S=$(file_step "$T/window.world")
[ -n "$S" ] || e2e_fail "no step in the header: $(head -c 120 "$T/window.world")"
e2e_log "saved at step $S"
"$E2E_BUILD/morvane-sim" --load "$T/window.world" --steps 0 --snapshot "$T/window.snap" 2>"$T/a.err" >/dev/null ||
    e2e_fail "the window's file does not load headless: $(cat "$T/a.err")"
"$E2E_BUILD/morvane-sim" --seed $SEED --steps "$S" --snapshot "$T/runner.snap" >/dev/null 2>&1
cmp -s "$T/window.snap" "$T/runner.snap" || e2e_fail "the window's world at step $S is not the runner's"

# A file made headless, loaded in the window (which stops at once: the
# file's run budget is 0), saved again: the same bytes.
"$E2E_BUILD/morvane-sim" --seed 7 --width 40 --height 30 --steps 300 --save "$T/headless.world" >/dev/null 2>&1
console_line "stop; world load $T/headless.world; world save $T/again.world"
e2e_wait_for "the second save" test -s "$T/again.world"
cmp -s "$T/headless.world" "$T/again.world" || e2e_fail "loading and saving in the window changed the file"

# A damaged file is refused and the world stays the loaded one.
head -c 500 "$T/headless.world" >"$T/cut.world"
console_line "world load $T/cut.world; world save $T/after.world"
e2e_wait_for "the save after the refusal" test -s "$T/after.world"
cmp -s "$T/headless.world" "$T/after.world" || e2e_fail "a refused file changed the world"

e2e_close_window
e2e_wait_exit 0
e2e_pass
