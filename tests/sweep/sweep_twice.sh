#!/bin/bash
# A packed task that runs twice at once, as when Slurm starts a task again
# while its first copy still runs: the second copy waits for a row the first
# holds instead of passing it over, so that when the first copy is stopped
# half-way through that row, the second continues it from its checkpoint
# and every row of the task ends with a finished record.
# Usage: sweep_twice.sh BUILD_DIR SOURCE_DIR
source "$(dirname "$0")/sweep_lib.sh"
trap 'rm -rf "$WORK"' EXIT
cd "$WORK" || exit 1

printf 'seed_count = 2\nsizes = ["160x80"]\nsteps = 30000\ncheckpoint_every = 2000\nwrites = ["record", "stats"]\n' >two.toml
"$SWEEP" run --sim "$SIM" two.toml --out two --dry-run >/dev/null 2>&1 || fail "the plan was not made"
echo '{"slots": 1, "packs": [[0, 1]]}' >two/packs.json
"$SWEEP" pack two two/packs.json 0 >first.out 2>&1 &
first=$!
for _ in $(seq 300); do
    [ -n "$(ls two/runs/.*.ckpt/world 2>/dev/null)" ] && break
    sleep 0.05
done
"$SWEEP" pack two two/packs.json 0 >second.out 2>&1 &
second=$!
for _ in $(seq 300); do
    grep -q 'another task runs it' second.out && break
    sleep 0.05
done
grep -q 'another task runs it' second.out || fail "the second copy did not find the first one's row: $(cat second.out)"
# The first copy is stopped as Slurm stops a job: its run keeps its checkpoint.
kill -TERM $first
wait $first
rc=$?
[ "$rc" = 143 ] || fail "the stopped copy: status $rc, $(cat first.out)"
wait $second
rc=$?
[ "$rc" = 0 ] || fail "the second copy: status $rc, $(cat second.out)"
"$SWEEP" status two >status.out 2>&1
grep -qx 'finished 2 stopped 0 failed 0 missing 0' status.out || fail "after both copies: $(cat status.out); the second copy said: $(cat second.out)"
"$PY" - two <<'PYEOF' || fail "the stopped row's attempts"
import json, sys
a = json.load(open(sys.argv[1] + "/runs/w160-h80-n30000-t1-s00000001/record.json"))["sweep"]["attempts"]
assert len(a) == 2 and a[0]["continued"] and a[1]["from_step"] > 0, a
PYEOF
finish sweep-twice
