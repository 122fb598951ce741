#!/bin/bash
# What `status` says of each run with what the scheduler says of its task:
# squeue and sacct here are stand-ins that answer as Slurm does, one case a
# run; and on this machine, the runs of a driver that runs are running or
# pending.
# Usage: sweep_status.sh BUILD_DIR SOURCE_DIR
source "$(dirname "$0")/sweep_lib.sh"
trap 'rm -rf "$WORK"' EXIT
cd "$WORK" || exit 1

printf 'seeds = [1, 2, 3, 4, 5, 6, 7, 8, 9, 10]\nsizes = ["16x8"]\nsteps = 20\n' >nine.toml
"$SWEEP" run --sim "$SIM" nine.toml --out sw --cores 2 >run.out 2>&1 || fail "the sweep: $(cat run.out)"
# Runs 0 to 5 and 8 have no record (their tasks have not ended well); 6 and
# 7 finished. Rows 0-7 ran in array 40, row 8 last in task 0 of array 41,
# a task of packed runs; row 9 ran on this machine, where the sweep's
# timeout stopped every try.
for s in 1 2 3 4 5 6 9; do rm -r sw/runs/w16-h8-n20-t1-s0000000$s; done
"$PY" - sw/runs/w16-h8-n20-t1-s0000000a/record.json <<'PYEOF'
import json, sys
r = json.load(open(sys.argv[1]))
r.update(finished=False, exit_status=143)
r["sweep"]["failure"] = "timed out after 3 s"
json.dump(r, open(sys.argv[1], "w"))
PYEOF
mkdir sw/slurm
printf '40\n41\n' >sw/slurm/jobs.txt
printf '40 0 0-7\n41 pack 0 8\n' >sw/slurm/arrays.txt

mkdir bin
# squeue -o "%F_%K|%T|%r|%N": the controller's view; 41 is purged.
cat >bin/squeue <<'SH'
#!/bin/sh
[ -e "$STANDIN/squeue-down" ] && { echo "squeue: error: cannot reach the controller" >&2; exit 1; }
cat <<OUT
40_0|PENDING|Priority|
40_1|RUNNING|None|node7
40_2|TIMEOUT|TimeLimit|node7
40_3|PREEMPTED|None|node7
40_4|OUT_OF_MEMORY|OutOfMemory|node7
40_5|NODE_FAIL|None|node7
40_6|CANCELLED|None|node7
40_7|COMPLETED|None|node7
OUT
SH
cat >bin/scontrol <<'SH'
#!/bin/sh
echo "AccountingStorageType   = $(cat "$STANDIN/accounting")"
SH
cat >bin/sacct <<'SH'
#!/bin/sh
echo "41_0|CANCELLED by 0|None|node3"
SH
chmod +x bin/*
export STANDIN=$WORK PATH=$WORK/bin:$PATH
R=w16-h8-n20-t1-s0000000

echo accounting_storage/none >accounting
"$SWEEP" status sw >status.out 2>&1
[ $? = 1 ] || fail "status of unfinished runs exited 0"
want="${R}1 pending: job 40_0 PENDING (Priority)
${R}2 running: job 40_1 RUNNING on node7
${R}3 timed out: job 40_2 reached its time limit
${R}4 preempted: job 40_3 was preempted
${R}5 out of memory: job 40_4 ran out of memory
${R}6 failed: job 40_5 ended as its node failed
${R}7 finished
${R}8 finished
${R}9 missing: job 41_0 has left the queue and the cluster keeps no accounting: how it ended is not known
${R}a timed out: timed out after 3 s
finished 2 stopped 0 failed 1 missing 1 pending 1 running 1 timed out 2 preempted 1 out of memory 1"
[ "$(cat status.out)" = "$want" ] || fail "status without accounting: $(diff <(echo "$want") status.out)"

# With accounting, the purged task's end is the cluster's.
echo accounting_storage/slurmdbd >accounting
"$SWEEP" status sw >status.out 2>&1
grep -qx "${R}9 failed: job 41_0 was cancelled" status.out || fail "status with accounting: $(cat status.out)"

# Without a controller to ask, the records alone, and a line that says so.
touch squeue-down
"$SWEEP" status sw >status.out 2>&1
grep -qx "morvane-sweep: squeue cannot be asked; the states are the records'" status.out &&
    grep -qx "${R}1 missing" status.out && grep -qx 'finished 2 stopped 0 failed 0 missing 7 timed out 1' status.out ||
    fail "status without squeue: $(cat status.out)"
rm -r sw/slurm squeue-down

# On this machine: a driver holds byte 0 of the lock and the task of row 0
# its byte; the other runs wait their turn.
"$PY" -c '
import fcntl, os, sys, time
fd = os.open("sw/lock", os.O_RDWR)
fcntl.lockf(fd, fcntl.LOCK_EX | fcntl.LOCK_NB, 2, 0)
open("held", "w").close()
time.sleep(30)' &
holder=$!
for _ in $(seq 100); do [ -e held ] && break; sleep 0.05; done
"$SWEEP" status sw >status.out 2>&1
kill $holder
wait $holder 2>/dev/null
grep -qx "${R}1 running" status.out && grep -qx "${R}2 pending: the sweep's driver runs; this run waits for its turn" status.out &&
    grep -qx "${R}7 finished" status.out && grep -qx 'finished 2 stopped 0 failed 0 missing 0 pending 7 running 1' status.out ||
    fail "status while the driver runs: $(cat status.out)"
# Once the driver is gone, the records alone.
"$SWEEP" status sw >status.out 2>&1
grep -qx 'finished 2 stopped 0 failed 0 missing 7 timed out 1' status.out || fail "status after the driver: $(cat status.out)"
finish sweep-status
