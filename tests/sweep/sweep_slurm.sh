#!/bin/bash
# The sweep as one Slurm job array on a single-node cluster that this test
# starts and stops: the same files and the same gathered table as the sweep
# through GNU parallel, every task completed, and no daemon left running.
# Usage: sweep_slurm.sh BUILD_DIR SOURCE_DIR
source "$(dirname "$0")/sweep_lib.sh"
trap 'rm -rf "$WORK"' EXIT
cd "$WORK" || exit 1
small_sweep small.toml
echo "pack = 1" >>small.toml # one task a row

start_cluster slurm-sweep

"$SWEEP" run --sim "$SIM" small.toml --out slurm --engine slurm >slurm.out 2>&1 || fail "slurm sweep: $(cat slurm.out)"
# Eight runs in arrays of at most six indices (the cluster's MaxArraySize).
[ "$(grep -c '^slurm: job array [0-9]*, [0-9]* runs of 1 thread$' slurm.out)" = 2 ] &&
    grep -q '^slurm: job array [0-9]*, 6 runs of 1 thread$' slurm.out &&
    grep -q '^slurm: job array [0-9]*, 2 runs of 1 thread$' slurm.out || fail "submission: $(cat slurm.out)"
jobs=$(cat slurm/slurm/jobs.txt)
[ "$(echo $jobs | wc -w)" = 2 ] || fail "kept job ids: $jobs"
check_sweep slurm slurm
# Every array task completed with status 0, as the controller saw it.
states=$(for job in $jobs; do scontrol -o show job "$job" 2>/dev/null; done | grep -o 'JobState=[A-Z]* .*ExitCode=[0-9:]*' |
    sed 's/JobState=\([A-Z]*\).*ExitCode=\([0-9:]*\)/\1 \2/' | sort | uniq -c | tr -s ' ')
[ "$states" = " 8 COMPLETED 0:0" ] || fail "task states: $states"
[ "$(ls slurm/slurm | grep -c '^[0-9]*_[0-5]\.out$')" = 8 ] || fail "task logs: $(ls slurm/slurm)"

"$SWEEP" run --sim "$SIM" small.toml --out local --cores 2 >local.out 2>&1 || fail "local sweep: $(cat local.out)"
"$SWEEP" gather slurm >/dev/null 2>&1
"$SWEEP" gather local >/dev/null 2>&1
[ "$(results local)" = "$(results slurm)" ] || fail "slurm results differ from local ones"
cmp -s local/gathered.csv slurm/gathered.csv || fail "gathered tables differ"

# A resubmission has nothing to do and submits nothing.
"$SWEEP" run --sim "$SIM" small.toml --out slurm --engine slurm >again.out 2>&1
grep -q '^8 runs, 8 finished, 0 stopped, 0 to run$' again.out && ! grep -q 'job array' again.out ||
    fail "resubmission: $(cat again.out)"

# A sweep folder whose name holds every kind of hostile character, and a %
# that sbatch would read as a pattern: its runs finish, and nothing of the
# name runs as a command.
hostile='sp ace q'"'"'"$(touch pwned-d)`touch pwned-b`;touch pwned-s;%j'
"$SWEEP" run --sim "$SIM" small.toml --out "$hostile" --engine slurm >hostile.out 2>&1 || fail "hostile name: $(cat hostile.out)"
grep -q '^finished 8 stopped 0 failed 0 missing 0$' hostile.out || fail "hostile name: $(cat hostile.out)"
[ "$(ls "$hostile/slurm" | grep -c '^[0-9]*_[0-5]\.out$')" = 8 ] || fail "hostile name's task logs: $(ls "$hostile/slurm")"
[ -z "$(find "$WORK" -name 'pwned-*')" ] || fail "a name ran as a command: $(find "$WORK" -name 'pwned-*')"

# Ctrl+C while the driver waits leaves its arrays to the cluster: the
# driver says so and ends, and the runs finish without it.
"$PY" -c 'import os, signal, sys
signal.signal(signal.SIGINT, signal.SIG_DFL)
os.execv(sys.argv[1], sys.argv[1:])' "$SWEEP" run --sim "$SIM" small.toml --out left --engine slurm >left.out 2>&1 &
driver=$!
for _ in $(seq 300); do
    grep -q '^slurm: job array .*, 2 runs' left.out && break
    sleep 0.1
done
kill -INT "$driver"
wait "$driver"
rc=$?
[ "$rc" = 130 ] && grep -q '^slurm: the driver stops; the job arrays [0-9]*, [0-9]* run on' left.out ||
    fail "an interrupted driver exited $rc: $(cat left.out)"
for _ in $(seq 120); do
    [ -z "$(squeue -h -j "$(paste -sd, left/slurm/jobs.txt)" 2>/dev/null)" ] && break
    sleep 0.5
done
"$SWEEP" status left >left-status.out 2>&1
grep -q '^finished 8 stopped 0 failed 0 missing 0$' left-status.out ||
    fail "the arrays of an interrupted driver did not run on: $(cat left-status.out)"

pids=$(cat "$CLUSTER"/slurmctld.pid "$CLUSTER"/slurmd.pid "$CLUSTER"/munge/munged.pid)
bash "$SRC/tests/sweep/slurm_cluster.sh" stop "$CLUSTER"
for p in $pids; do
    kill -0 "$p" 2>/dev/null && fail "daemon $p still runs after stop"
done
finish slurm-sweep
