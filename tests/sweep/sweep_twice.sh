#!/bin/bash
# A packed task that runs twice at once, as when Slurm starts a task again
# while its first copy still runs: the second copy waits for a row the first
# holds instead of passing it over, so that when the first copy is stopped
# half-way through that row, the second continues it from its checkpoint
# and every row of the task ends with a finished record. And a driver whose
# squeue loses the arrays while their tasks still run (stand-ins for
# sbatch and squeue, no cluster) waits for the tasks that hold their runs.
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

mkdir bin
cat >bin/sbatch <<'SH'
#!/bin/bash
# Starts every task of the array at once, in the background, as job 77.
for a in "$@"; do
    case "$a" in --array=*) ids=${a#--array=} ;; --wrap=*) wrap=${a#--wrap=} ;; esac
done
ids=${ids%\%*}
for part in ${ids//,/ }; do
    for i in $(seq ${part%-*} ${part#*-}); do
        SLURM_JOB_ID=77 SLURM_ARRAY_JOB_ID=77 SLURM_ARRAY_TASK_ID=$i bash -c "$wrap" >>"$STANDIN_LOG" 2>&1 &
    done
done
echo 77
SH
# Lists the array once, a second after it was submitted, and then not again.
cat >bin/squeue <<'SH'
#!/bin/bash
[ -e "$STANDIN_LOG.seen" ] || { touch "$STANDIN_LOG.seen"; sleep 1; echo 77; exit 0; }
echo "slurm_load_jobs error: Invalid job id specified" >&2
exit 1
SH
printf '#!/bin/bash\nexit 1\n' >bin/scontrol
cp bin/scontrol bin/sinfo
printf '#!/bin/bash\nexit 0\n' >bin/scancel
chmod +x bin/*
printf 'seed_count = 2\nsizes = ["160x80"]\nsteps = 20000\npack = 1\nwrites = ["record", "stats"]\n' >lost.toml
PATH="$WORK/bin:$PATH" STANDIN_LOG="$WORK/tasks.log" "$SWEEP" run --sim "$SIM" lost.toml --out lost --engine slurm >lost.out 2>&1 ||
    fail "a sweep whose squeue loses its arrays: $(cat lost.out); the tasks: $(cat tasks.log)"
grep -qx 'slurm: squeue lists none of the arrays, but tasks still run 2 runs; waiting for them' lost.out &&
    grep -qx 'finished 2 stopped 0 failed 0 missing 0' lost.out || fail "the lost arrays' sweep: $(cat lost.out)"
finish sweep-twice
