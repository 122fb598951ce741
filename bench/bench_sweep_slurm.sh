#!/bin/bash
# Tiny runs on Slurm against the local engine on the same cores: RUNS runs
# of SIZE (default 16 x 8) cells and STEPS steps on a single-node cluster of
# CORES CPUs (started here, as the sweep tests start theirs; needs root,
# munge and Slurm), packed as the driver packs them, then through the local
# engine with --cores CORES, and with UNPACKED=1 also one task a run.
# Prints each sweep's wall time and its ratio to the local one, and for the
# packed Slurm sweep what the driver costs beside the runners' summed wall
# time: its own processor time with every sbatch and squeue it ran (the
# polling), how often it polled, and what each task adds to its runners
# (an attempt's time less its runner's). Every sweep must finish and give
# the local gathered table. Pin it with taskset to compare rounds.
# Usage: bench/bench_sweep_slurm.sh BUILD_DIR [RUNS] [STEPS] [CORES] [SIZE]
set -eu
BUILD=$(cd "$1" && pwd)
RUNS=${2:-1000}
STEPS=${3:-200}
CORES=${4:-2}
SIZE=${5:-16x8}
SRC=$(cd "$(dirname "$0")/.." && pwd)
SWEEP="$SRC/tools/morvane-sweep"
WORK=$(mktemp -d)
chmod 755 "$WORK"
trap 'bash "$SRC/tests/sweep/slurm_cluster.sh" stop "$WORK/cluster"; [ -n "${KEEP:-}" ] || rm -rf "$WORK"' EXIT
cd "$WORK"
[ -n "${KEEP:-}" ] && echo "work in $WORK"
eval "$(SLURM_TEST_CPUS=$CORES bash "$SRC/tests/sweep/slurm_cluster.sh" start "$WORK/cluster")"
cat >tiny.toml <<TOML
seed_count = $RUNS
sizes = ["$SIZE"]
steps = $STEPS
writes = ["record", "stats"]
TOML
sed 's/^writes/pack = 1\nwrites/' tiny.toml >unpacked.toml
# squeue as the driver calls it, counted.
mkdir bin
printf '#!/bin/bash\necho >>"%s/polls"\nexec %s "$@"\n' "$WORK" "$(command -v squeue)" >bin/squeue
chmod +x bin/squeue
timed() { # timed NAME SWEEP ARGS...: runs a sweep into NAME, prints its wall seconds; NAME.cpu
    local name=$1 file=$2           # gets the processor seconds of the driver and what it ran
    shift 2
    PATH="$WORK/bin:$PATH" /usr/bin/python3 - "$name" "$SWEEP" run "$file" --out "$name" --sim "$BUILD/morvane-sim" "$@" <<'PY' ||
import resource, subprocess, sys, time
name = sys.argv[1]
t0 = time.monotonic()
with open(name + ".out", "wb") as out:
    rc = subprocess.run(sys.argv[2:], stdout=out, stderr=subprocess.STDOUT).returncode
wall = time.monotonic() - t0
r = resource.getrusage(resource.RUSAGE_CHILDREN)
open(name + ".cpu", "w").write("%.3f\n" % (r.ru_utime + r.ru_stime))
print("%.1f" % wall)
sys.exit(rc)
PY
        { echo "the $name sweep failed: $(tail -3 "$name.out")" >&2; exit 1; }
    "$SWEEP" gather "$name" --no-plot >/dev/null
}
local_s=$(timed local tiny.toml --cores "$CORES")
rm -f polls
slurm_s=$(timed slurm tiny.toml --engine slurm)
polls=$(wc -l <polls)
cmp -s local/gathered.csv slurm/gathered.csv || { echo "the gathered tables differ" >&2; exit 1; }
echo "$RUNS runs of $SIZE, $STEPS steps, on $CORES cores:"
echo "  local engine            $local_s s"
echo "  slurm, packed           $slurm_s s ($(grep -c '^slurm: job array' slurm.out) arrays: $(grep '^slurm: job array' slurm.out | sed 's/.*thread in //' | paste -sd ';'))," \
    "ratio $(echo "$slurm_s $local_s" | awk '{printf "%.2f", $1 / $2}')"
/usr/bin/python3 - slurm "$(cat slurm.cpu)" "$polls" "$slurm_s" "$CORES" <<'PY'
import glob, json, sys
recs = [json.load(open(p)) for p in glob.glob(sys.argv[1] + "/runs/*/record.json")]
runner = sum(r["wall_seconds"] for r in recs)
tasks = sum(a["seconds"] for r in recs for a in r["sweep"]["attempts"]) - runner
driver = float(sys.argv[2])
idle = float(sys.argv[4]) * int(sys.argv[5]) - runner
print("  runners' wall time summed %.1f s; the driver's processor time %.2f s with its %s squeue polls"
      " and sbatch (%.2f %%); the tasks add %.3f s a run beyond their runners (%.2f %%);"
      " the sweep's wall time on every core less the runners' %.1f s (%.1f %%)"
      % (runner, driver, sys.argv[3], 100 * driver / runner, tasks / len(recs), 100 * tasks / runner,
         idle, 100 * idle / runner))
PY
if [ "${UNPACKED:-0}" = 1 ]; then
    unpacked_s=$(timed unpacked unpacked.toml --engine slurm)
    cmp -s local/gathered.csv unpacked/gathered.csv || { echo "the gathered tables differ" >&2; exit 1; }
    echo "  slurm, one task a run   $unpacked_s s, ratio $(echo "$unpacked_s $local_s" | awk '{printf "%.2f", $1 / $2}')"
fi
