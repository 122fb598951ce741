#!/bin/bash
# The sweep driver's cost and its use of cores. Runs RUNS default worlds of
# STEPS steps on THREADS threads each through `morvane-sweep run --cores
# CORES`, then the same runs through GNU parallel calling the runner
# directly, and prints:
#   - the runners' summed wall seconds (from their records) and what the
#     driver adds per run (each task's time in the joblog less its runner's),
#     as a share of that sum;
#   - the wall time of the whole sweep beside the bare GNU parallel one;
#   - the most runs at once and the threads they held, against CORES.
# Usage: bench/bench_sweep.sh BUILD_DIR [RUNS] [STEPS] [THREADS] [CORES]
set -eu
BUILD=$(cd "$1" && pwd)
RUNS=${2:-32}
STEPS=${3:-20000}
THREADS=${4:-1}
CORES=${5:-4}
SRC=$(cd "$(dirname "$0")/.." && pwd)
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
cd "$WORK"
cat >bench.toml <<TOML
seed_count = $RUNS
sizes = ["160x80"]
steps = $STEPS
threads = $THREADS
writes = ["record"]
TOML
t0=$(date +%s.%N)
"$SRC/tools/morvane-sweep" run bench.toml --out sweep --cores "$CORES" --sim "$BUILD/morvane-sim" >/dev/null
t1=$(date +%s.%N)
jobs=$((CORES / THREADS))
seq 1 "$RUNS" | parallel --will-cite -j "$jobs" "$BUILD/morvane-sim" --seed {} --steps "$STEPS" \
    --threads "$THREADS" --record "$WORK/bare-{}.json" >/dev/null 2>&1
t2=$(date +%s.%N)
/usr/bin/python3 - "$WORK" "$t0" "$t1" "$t2" "$CORES" "$THREADS" <<'PY'
import csv, glob, json, sys
work, t0, t1, t2, cores, threads = sys.argv[1], *map(float, sys.argv[2:5]), int(sys.argv[5]), int(sys.argv[6])
recs = [json.load(open(p)) for p in glob.glob(work + "/sweep/runs/*/record.json")]
runner = sum(r["wall_seconds"] for r in recs)
cpu = sum(r["cpu_seconds"] for r in recs)
rows = list(csv.DictReader(open(glob.glob(work + "/sweep/joblog-*.txt")[0]), delimiter="\t"))
task = sum(float(r["JobRuntime"]) for r in rows)
spans = sorted((float(r["Starttime"]), float(r["Starttime"]) + float(r["JobRuntime"])) for r in rows)
most = max(sum(1 for a, b in spans if a <= s < b) for s, _ in spans)
bare = [json.load(open(p)) for p in glob.glob(work + "/bare-*.json")]
print("runs %d, runner seconds summed %.1f (processor %.1f, %.2f per run-second)"
      % (len(recs), runner, cpu, cpu / runner))
print("driver adds %.3f s a run (%.2f s in all): %.2f %% of the runners' time"
      % ((task - runner) / len(recs), task - runner, 100 * (task - runner) / runner))
print("sweep wall %.1f s, bare GNU parallel wall %.1f s (bare runners summed %.1f s): ratio %.3f"
      % (t1 - t0, t2 - t1, sum(r["wall_seconds"] for r in bare), (t1 - t0) / (t2 - t1)))
print("most runs at once %d of %d threads each: %d threads on %d cores" % (most, threads, most * threads, cores))
PY
