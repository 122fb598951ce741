#!/bin/bash
# Fitting a sweep to the scheduler, on a single-node Slurm cluster that this
# test starts and stops: a few hundred tiny runs packed into as many tasks as
# the packing says, with the gathered table of the local engine; a packed
# task with a failed run fails; a list of times is refused; a task past the
# partition's limits is refused with its line and nothing is submitted; and
# --max-running holds across arrays and on the local engine, as the
# attempts' start and end times show.
# Usage: sweep_pack.sh BUILD_DIR SOURCE_DIR
source "$(dirname "$0")/sweep_lib.sh"
trap 'rm -rf "$WORK"' EXIT
cd "$WORK" || exit 1

# The real runner behind a stand-in that fails the run of seed 0x7.
cat >sim <<SH
#!/bin/bash
case "\$*" in *"--seed 0x00000007 "*) echo "seed 7 fails" >&2; exit 3 ;; esac
exec "$SIM" "\$@"
SH
chmod +x sim

# A list-valued resource is refused before anything is made.
printf 'seed_count = 2\nsizes = ["16x8"]\nsteps = 10\ntime = [60, 120]\n' >listed.toml
"$SWEEP" run --sim "$SIM" listed.toml --out listed >listed.out 2>&1
rc=$?
[ "$rc" = 2 ] && [ "$(wc -l <listed.out)" = 1 ] && grep -q 'time: \[60, 120\] is a list' listed.out &&
    [ ! -e listed ] || fail "a list of times: status $rc, $(cat listed.out)"

start_cluster pack-sweep

# 200 tiny runs, 70 to a task: three tasks of one array, in a folder whose
# name the task's shell must keep whole.
cat >tiny.toml <<TOML
seed_count = 200
sizes = ["16x8"]
steps = 200
writes = ["record", $EXTRA]
stats_every = 50
pack = 70
TOML
packed='pa ck %j'
"$SWEEP" run --sim "$SIM" tiny.toml --out "$packed" --engine slurm >packed.out 2>&1 || fail "packed sweep: $(cat packed.out)"
grep -q '^slurm: job array [0-9]*, 200 runs of 1 thread in 3 tasks, 2 at once in a task$' packed.out &&
    [ "$(grep -c 'job array' packed.out)" = 1 ] || fail "packed submission: $(cat packed.out)"
grep -q '^finished 200 stopped 0 failed 0 missing 0$' packed.out ||
    fail "packed runs: $(tail -1 packed.out); the tasks said: $(grep -hv '^done' "$packed"/slurm/*.out | head -5)"
[ "$(ls "$packed/slurm" | grep -c '^[0-9]*_[0-2]\.out$')" = 3 ] || fail "packed task logs: $(ls "$packed/slurm")"
"$SWEEP" run --sim "$SIM" tiny.toml --out local --cores 2 >local.out 2>&1 || fail "local sweep: $(tail -3 local.out)"
"$SWEEP" gather "$packed" >/dev/null 2>&1
"$SWEEP" gather local >/dev/null 2>&1
cmp -s local/gathered.csv "$packed/gathered.csv" || fail "the packed sweep's gathered table differs from the local one's"
[ "$(results local)" = "$(results "$packed")" ] || fail "packed results differ from local ones"

# Packed by default: tiny runs share tasks. The task that held the failed
# run of seed 7 fails in Slurm; the others complete, and the failed run
# alone is retried and kept as failed.
sed '/^pack/d; s/^seed_count = 200/seed_count = 40/' tiny.toml >auto.toml
"$SWEEP" run --sim "$WORK/sim" auto.toml --out auto --engine slurm >auto.out 2>&1
grep -q '^slurm: job array [0-9]*, 40 runs of 1 thread in 1 tasks, 2 at once in a task$' auto.out &&
    grep -q '^finished 39 stopped 0 failed 1 missing 0$' auto.out || fail "auto packing: $(cat auto.out)"
state=$(scontrol -o show job "$(cat auto/slurm/jobs.txt)" | grep -o 'JobState=[A-Z]* .*ExitCode=[0-9:]*' |
    sed 's/JobState=\([A-Z]*\).*ExitCode=\([0-9:]*\)/\1 \2/')
[ "$state" = "FAILED 1:0" ] || fail "the task with a failed run: $state"
"$PY" -c 'import json, sys; r = json.load(open(sys.argv[1])); sys.exit(len(r["sweep"]["attempts"]) != 2)' \
    auto/runs/w16-h8-n200-t1-s00000007/record.json || fail "the failed packed run's attempts"

# The warning before a packed task's time limit stops its runs, which keep
# their checkpoints, and the task requeues itself. Slurm holds a requeued
# job for two minutes, so the test cancels it and the local engine goes on
# from each run's checkpoint, to the results of a sweep never stopped.
printf 'seed_count = 2\nsizes = ["160x80"]\nsteps = 20000\npack = 2\ncheckpoint_every = 2000\nwrites = ["record", "stats"]\n' >warned.toml
"$SWEEP" run --sim "$SIM" warned.toml --out warned --engine slurm --no-wait >warned.out 2>&1 || fail "warned sweep: $(cat warned.out)"
job=$(cat warned/slurm/jobs.txt)
for _ in $(seq 300); do
    [ "$(ls warned/runs/.*.ckpt/world 2>/dev/null | wc -l)" = 2 ] && break
    sleep 0.1
done
scancel --signal=USR1 --batch "$job"
restarts=0
for _ in $(seq 300); do
    scontrol -o show job "$job" | grep -q 'Restarts=1' && restarts=1 && break
    sleep 0.1
done
scancel "$job"
for _ in $(seq 100); do [ -z "$(squeue -h)" ] && break; sleep 0.1; done
# The task says it requeued itself once Slurm took the request; Slurm's own
# line on the requeue comes only if the task had not ended by then.
[ "$restarts" = 1 ] && grep -q '^requeued the task of 2 runs$' warned/slurm/*.out ||
    fail "the warned task did not requeue itself: restarts $restarts, $(cat warned/slurm/*.out)"
[ -z "$(ls warned/runs | grep -v '^\.')" ] && [ "$(ls -a warned/runs | grep -c '\.ckpt$')" = 2 ] ||
    fail "the warned task's runs: $(ls -a warned/runs)"
"$SWEEP" run --sim "$SIM" warned.toml --out warned --cores 2 >/dev/null 2>&1 || fail "the warned runs' continuation"
"$SWEEP" run --sim "$SIM" warned.toml --out warned-whole --cores 2 >/dev/null 2>&1
"$SWEEP" gather warned >/dev/null 2>&1
"$SWEEP" gather warned-whole >/dev/null 2>&1
cmp -s warned/gathered.csv warned-whole/gathered.csv || fail "the warned runs' table differs from an uninterrupted sweep's"
"$PY" - warned <<'PYEOF' || fail "the warned runs' attempts"
import glob, json, sys
for p in glob.glob(sys.argv[1] + "/runs/*/record.json"):
    a = json.load(open(p))["sweep"]["attempts"]
    assert len(a) == 2 and a[0]["continued"] and a[1]["from_step"] > 0 and a[1]["failure"] is None, a
PYEOF

# Tasks the partition could never run: each is refused in one line naming
# its run and the limit, and nothing is submitted.
printf 'seed_count = 3\nsizes = ["16x8"]\nsteps = 200\npack = 1\n' >three.toml
while IFS='|' read -r what update extra want; do
    scontrol update PartitionName=sweep $update
    printf "$extra" >>three.toml
    rm -rf over
    "$SWEEP" run --sim "$SIM" three.toml --out over --engine slurm >over.out 2>over.err
    rc=$?
    [ "$rc" = 2 ] && [ "$(wc -l <over.err)" = 1 ] && grep -q "^morvane-sweep: w16-h8-n200-t[14]-s00000001 .*$want.*; nothing was submitted$" over.err &&
        [ ! -e over/slurm/jobs.txt ] && [ -z "$(squeue -h)" ] || fail "$what: status $rc, $(cat over.err)"
    scontrol update PartitionName=sweep MaxTime=UNLIMITED MaxMemPerNode=0
    sed -i '/^time\|^mem\|^threads/d' three.toml
done <<'CASES'
a time past MaxTime|MaxTime=5|time = "1:00:00"\n|of time 1:00:00 needs 1:03:20 .* past partition sweep's MaxTime 0:05:00
memory past MaxMemPerNode|MaxMemPerNode=100|mem = 200\n|mem 200 MiB .* past partition sweep's MaxMemPerNode 100 MiB
memory past every node's|MaxTime=UNLIMITED|mem = "5G"\n|mem 5120 MiB .* more than any node of partition sweep with 1 CPU has
more CPUs than a node's|MaxTime=UNLIMITED|threads = 4\n|a task of 4 CPUs is more than any node of partition sweep has (2)
CASES

# A default time past MaxTime is cut to it: the run goes on in its next task.
scontrol update PartitionName=sweep MaxTime=7
printf 'seeds = [1]\nsizes = ["16x8"]\nsteps = 1000000000\n' >endless.toml
"$SWEEP" run --sim "$SIM" endless.toml --out endless --engine slurm --no-wait >endless.out 2>&1 || fail "a long run: $(cat endless.out)"
job=$(cat endless/slurm/jobs.txt)
scontrol -o show job "$job" | grep -q 'TimeLimit=00:07:00' || fail "a long run's time: $(scontrol -o show job "$job")"
scancel "$job"
scontrol update PartitionName=sweep MaxTime=UNLIMITED
for _ in $(seq 100); do [ -z "$(squeue -h)" ] && break; sleep 0.1; done

# overlap DIR: the most runs whose attempts ran at the same time.
overlap() {
    "$PY" - "$1" <<'PYEOF'
import glob, json, sys
spans = [(a["started"], a["started"] + a["seconds"])
         for p in glob.glob(sys.argv[1] + "/runs/*/record.json")
         for a in json.load(open(p))["sweep"]["attempts"]]
print(max(sum(1 for s, e in spans if s <= t < e) for t, _ in spans))
PYEOF
}
# Seven runs of about half a second each, in two arrays (MaxArraySize is
# 6): with --max-running 1 never two at once, though the node has two CPUs,
# as it has without.
cat >seven.toml <<TOML
seed_count = 7
sizes = ["160x80"]
steps = 4000
pack = 1
TOML
"$SWEEP" run --sim "$SIM" seven.toml --out free --engine slurm >free.out 2>&1 || fail "unthrottled: $(cat free.out)"
[ "$(overlap free)" = 2 ] || fail "unthrottled runs at once: $(overlap free)"
"$SWEEP" run --sim "$SIM" seven.toml --out one --engine slurm --max-running 1 >one.out 2>&1 || fail "throttled: $(cat one.out)"
[ "$(grep -c 'job array' one.out)" = 2 ] || fail "throttled submission: $(cat one.out)"
[ "$(overlap one)" = 1 ] || fail "slurm --max-running 1: $(overlap one) runs at once"
"$SWEEP" run --sim "$SIM" seven.toml --out local-one --cores 2 --max-running 1 >local-one.out 2>&1 ||
    fail "local throttled: $(cat local-one.out)"
[ "$(overlap local-one)" = 1 ] || fail "local --max-running 1: $(overlap local-one) runs at once"
finish pack-sweep
