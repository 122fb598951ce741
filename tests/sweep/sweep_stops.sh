#!/bin/bash
# Runs that Slurm stops on a single-node cluster this test starts: one
# whose time limit comes half-way (the task asks for SIGUSR1 before it,
# keeps its checkpoint and requeues itself), one preempted by a job of a
# partition that preempts with requeue, and one whose node is set down and
# resumed. Each finishes with the statistics, snapshot and end world (and
# for the node set down the lineage) of an uninterrupted run, a later
# attempt starting from its checkpoint, and `status` says what Slurm says
# of a run while it runs and once it is requeued. A stopped attempt of the
# first two keeps its checkpoint at the step it stopped at.
# Usage: sweep_stops.sh BUILD_DIR SOURCE_DIR
source "$(dirname "$0")/sweep_lib.sh"
trap 'rm -rf "$WORK"' EXIT
cd "$WORK" || exit 1
record() { "$PY" -c 'import json,sys; r=json.load(open(sys.argv[1])); print(eval(sys.argv[2]))' "$1" "$2"; }

start_cluster sweep-stops

# One row a case: the time-limited run outlasts the first SIGUSR1, which
# Slurm sends within 30 s of the start, whatever the limit; the others are
# stopped once their first checkpoint is kept.
W='record stats snapshot world'
cat >all.csv <<CSV
seed,width,height,steps,writes,stats_every,checkpoint_every
0x11,160,80,90000,$W,5000,5000
0x12,96,48,60000,$W,2000,2000
0x13,64,32,60000,$W lineage,2000,2000
CSV
sed -n 1,2p all.csv >limit.csv
sed -n 1p all.csv >preempt.csv && sed -n 3p all.csv >>preempt.csv
sed -n 1p all.csv >down.csv && sed -n 4p all.csv >>down.csv

# wait_gone DIR SECONDS: until the sweep's arrays have left the queue.
wait_gone() {
    local left
    for _ in $(seq $(($2 * 4))); do
        left=$(squeue -h -j "$(paste -sd, "$1/slurm/jobs.txt")" -o %i 2>/dev/null)
        [ -z "$left" ] && return 0
        sleep 0.25
    done
    fail "$1: still queued after $2 s: $left"
    return 1
}
# wait_checkpoint DIR: until its run keeps a checkpoint past step 0.
wait_checkpoint() {
    local f
    for _ in $(seq 600); do
        for f in "$1"/runs/.*.ckpt/world; do
            [ -s "$f" ] && [ "$(sed -n 4s/step\ //p "$f" 2>/dev/null)" -gt 0 ] 2>/dev/null && return 0
        done
        sleep 0.1
    done
    fail "$1: no checkpoint within 60 s"
}
# same_as_whole DIR CASE: the run's files equal the uninterrupted run's, and
# an attempt after the first started from a checkpoint.
same_as_whole() {
    local run
    run=$(ls "$1/runs")
    [ -n "$run" ] && [ -e "whole/runs/$run" ] || {
        fail "$2: runs: $(ls -A "$1/runs"); the tasks: $(squeue -h -t all -j "$(paste -sd, "$1/slurm/jobs.txt")" -o '%i %T %r'; cat "$1"/slurm/*.out "$1"/runs/.*.ckpt/attempts.json)"
        return
    }
    local d=$1/runs/$run f
    [ "$(record $d/record.json 'r["finished"] and len(r["sweep"]["attempts"]) > 1 and r["sweep"]["attempts"][-1]["from_step"] > 0')" = True ] ||
        fail "$2: record: $(cat $d/record.json)"
    for f in $(cd "whole/runs/$run" && ls | grep -v '^std\|^record'); do
        cmp -s "$d/$f" "whole/runs/$run/$f" || fail "$2: $f differs from the uninterrupted run's"
    done
    [ -z "$(ls -A "$1/runs" | grep '^\.')" ] || fail "$2: left in runs: $(ls -A "$1/runs")"
}

# saved_at_stop DIR CASE: the stopped attempt's runner kept its checkpoint
# at the step it stopped at (one stop, though Slurm signals every process
# of the task and the task passes its own on), or, stopped during its final
# writes, at the last step, and the next went on from it.
saved_at_stop() {
    "$PY" - "$1" <<'PYEOF' || fail "$2: work lost to the stop"
import glob, json, sys
for p in glob.glob(sys.argv[1] + "/runs/*/record.json"):
    a = json.load(open(p))["sweep"]["attempts"]
    for stopped, next in zip(a, a[1:]):
        tail = stopped["stderr_tail"]
        at_step = "stopped by SIGTERM at step %d" % next["from_step"] in tail
        in_writes = "stopped by SIGTERM during the final writes" in tail and stopped["to_step"] == next["from_step"]
        assert stopped["continued"] and (at_step or in_writes), (next["from_step"], stopped)
PYEOF
}

# The time limit: a minute. Meanwhile the uninterrupted runs, locally.
"$SWEEP" run --sim "$SIM" limit.csv --out limit --engine slurm --no-wait --sbatch-arg=--time=1 >limit.out 2>&1 ||
    fail "time-limited sweep: $(cat limit.out)"
wait_checkpoint limit
"$SWEEP" status limit >status.out 2>&1
# (Running, unless its first SIGUSR1 has just come.)
grep -qx "w160-h80-n90000-t1-s00000011 running: job $(cat limit/slurm/jobs.txt)_0 RUNNING on node0; its checkpoint is at step [1-9][0-9]*" status.out &&
    grep -qx 'finished 0 stopped 0 failed 0 missing 0 running 1' status.out ||
    grep -q "^w160-h80-n90000-t1-s00000011 pending: job $(cat limit/slurm/jobs.txt)_0 " status.out ||
    fail "status of the running run: $(cat status.out)"
"$SWEEP" run --sim "$SIM" all.csv --out whole --cores 1 >whole.out 2>&1 || fail "uninterrupted sweep: $(cat whole.out)"
wait_gone limit 150
same_as_whole limit "time limit"
saved_at_stop limit "time limit"
grep -q 'requeued w160-h80-n90000-t1-s00000011 at step [1-9]' limit/slurm/*.out || fail "the task did not requeue itself: $(cat limit/slurm/*.out)"

# Preemption: a job of the urgent partition takes the node.
"$SWEEP" run --sim "$SIM" preempt.csv --out preempt --engine slurm --no-wait >preempt.out 2>&1 ||
    fail "preempted sweep: $(cat preempt.out)"
wait_checkpoint preempt
job=$(cat preempt/slurm/jobs.txt)
sbatch -Q -p urgent --cpus-per-task=2 -o /dev/null --wrap 'sleep 1'
for _ in $(seq 100); do
    scontrol -o show job "$job" | grep -q 'Restarts=[1-9]' && break
    sleep 0.1
done
"$SWEEP" status preempt >status.out 2>&1
grep -q "^w96-h48-n60000-t1-s00000012 \(pending\|running\): job ${job}_0 [A-Z_]*\( (BeginTime)\)\?\( on node0\)\?; its checkpoint is at step [1-9][0-9]*$" status.out ||
    fail "status of the preempted run: $(cat status.out)"
wait_gone preempt 60
same_as_whole preempt preemption
saved_at_stop preempt preemption
"$SWEEP" status preempt >status.out 2>&1
grep -qx "w96-h48-n60000-t1-s00000012 finished" status.out && grep -qx 'finished 1 stopped 0 failed 0 missing 0' status.out ||
    fail "status of the preempted run at the end: $(cat status.out)"

# A node set down and resumed.
"$SWEEP" run --sim "$SIM" down.csv --out down --engine slurm --no-wait >down.out 2>&1 || fail "node-down sweep: $(cat down.out)"
wait_checkpoint down
scontrol update nodename=node0 state=down reason=test
# The node comes back by itself when its slurmd answers (ReturnToService=2);
# else it is resumed.
sleep 1
sinfo -h -n node0 -o %t | grep -q '^down' && scontrol update nodename=node0 state=resume
wait_gone down 60
same_as_whole down "node down"

finish sweep-stops
