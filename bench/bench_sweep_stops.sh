#!/bin/bash
# The work a stop loses: runs stopped by their Slurm time limit (a minute),
# by preemption (on a single-node cluster of two CPUs started here, as the
# sweep tests start theirs; needs root, munge and Slurm) and by the sweep's
# own timeout (locally), each continued to its end. Prints, for every stop
# of every run, the step its runner stopped at, the step the next attempt
# went on from and the steps between them (the work lost), against the
# run's checkpoint_every.
# Usage: bench/bench_sweep_stops.sh BUILD_DIR
set -eu
BUILD=$(cd "$1" && pwd)
SRC=$(cd "$(dirname "$0")/.." && pwd)
SWEEP="$SRC/tools/morvane-sweep"
SIM="$BUILD/morvane-sim"
WORK=$(mktemp -d)
chmod 755 "$WORK"
trap 'bash "$SRC/tests/sweep/slurm_cluster.sh" stop "$WORK/cluster"; rm -rf "$WORK"' EXIT
cd "$WORK"
eval "$(bash "$SRC/tests/sweep/slurm_cluster.sh" start "$WORK/cluster")"
gone() { # gone DIR: waits until the sweep's arrays have left the queue
    while [ -n "$(squeue -h -j "$(paste -sd, "$1/slurm/jobs.txt")" -o %i 2>/dev/null)" ]; do sleep 0.5; done
}
kept() { # kept DIR: waits until its run keeps a checkpoint past step 0
    until [ "$(sed -n 4s/step\ //p "$1"/runs/.*.ckpt/world 2>/dev/null)" -gt 0 ] 2>/dev/null; do sleep 0.1; done
}
printf 'seed,width,height,steps,writes,checkpoint_every\n0x11,160,80,90000,record stats,5000\n' >limit.csv
printf 'seed,width,height,steps,writes,checkpoint_every\n0x12,96,48,60000,record stats,2000\n' >preempt.csv
printf 'seed_count = 2\nsizes = ["160x80"]\nsteps = 40000\ncheckpoint_every = 3000\ntimeout = 2\nwrites = ["record", "stats"]\n' >timeout.toml
"$SWEEP" run --sim "$SIM" limit.csv --out limit --engine slurm --no-wait --sbatch-arg=--time=1 >/dev/null
"$SWEEP" run --sim "$SIM" preempt.csv --out preempt --engine slurm --no-wait >/dev/null
kept preempt
sbatch -Q -p urgent --cpus-per-task=2 -o /dev/null --wrap 'sleep 1'
"$SWEEP" run --sim "$SIM" timeout.toml --out timeout --cores 2 >/dev/null || true
gone preempt
gone limit
/usr/bin/python3 - limit preempt timeout <<'PY'
import glob, json, re, sys
for d in sys.argv[1:]:
    for p in sorted(glob.glob(d + "/runs/*/record.json")):
        r = json.load(open(p))
        a = r["sweep"]["attempts"]
        every = json.load(open(d + "/plan.json"))["runs"][0]["checkpoint_every"]
        for stop, nxt in zip(a, a[1:]):
            m = re.search(r"stopped by SIG[A-Z]+ at step ([0-9]+)", stop.get("stderr_tail", ""))
            at = int(m.group(1)) if m else None
            print("%-8s %s: stopped at step %s, went on from %d: %s steps lost (checkpoint_every %d)"
                  % (d, r["sweep"]["run"], at, nxt["from_step"],
                     "?" if at is None else at - nxt["from_step"], every))
        print("%-8s %s: %s after %d attempts" % (d, r["sweep"]["run"],
              "finished" if r["finished"] else "not finished", len(a)))
PY
