#!/bin/bash
# Tiny runs on Slurm against the local engine on the same cores: RUNS runs
# of 16 x 8 cells and STEPS steps on a single-node cluster of CORES CPUs
# (started here, as the sweep tests start theirs; needs root, munge and
# Slurm), packed as the driver packs them, then through the local engine
# with --cores CORES, and with UNPACKED=1 also one task a run. Prints each
# sweep's wall time and its ratio to the local one; every sweep must
# finish and give the local gathered table.
# Usage: bench/bench_sweep_slurm.sh BUILD_DIR [RUNS] [STEPS] [CORES]
set -eu
BUILD=$(cd "$1" && pwd)
RUNS=${2:-1000}
STEPS=${3:-200}
CORES=${4:-2}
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
sizes = ["16x8"]
steps = $STEPS
writes = ["record", "stats"]
TOML
sed 's/^writes/pack = 1\nwrites/' tiny.toml >unpacked.toml
timed() { # timed NAME SWEEP ARGS...: runs a sweep into NAME, prints its wall seconds
    local name=$1 file=$2
    shift 2
    local t0 t1
    t0=$(date +%s.%N)
    "$SWEEP" run "$file" --out "$name" --sim "$BUILD/morvane-sim" "$@" >"$name.out" 2>&1 ||
        { echo "the $name sweep failed: $(tail -3 "$name.out")" >&2; exit 1; }
    t1=$(date +%s.%N)
    "$SWEEP" gather "$name" --no-plot >/dev/null
    echo "$t0 $t1" | awk '{printf "%.1f", $2 - $1}'
}
local_s=$(timed local tiny.toml --cores "$CORES")
slurm_s=$(timed slurm tiny.toml --engine slurm)
cmp -s local/gathered.csv slurm/gathered.csv || { echo "the gathered tables differ" >&2; exit 1; }
echo "$RUNS runs of 16 x 8, $STEPS steps, on $CORES cores:"
echo "  local engine            $local_s s"
echo "  slurm, packed           $slurm_s s ($(grep -c '^slurm: job array' slurm.out) arrays: $(grep '^slurm: job array' slurm.out | sed 's/.*thread in //' | paste -sd ';'))," \
    "ratio $(echo "$slurm_s $local_s" | awk '{printf "%.2f", $1 / $2}')"
if [ "${UNPACKED:-0}" = 1 ]; then
    unpacked_s=$(timed unpacked unpacked.toml --engine slurm)
    cmp -s local/gathered.csv unpacked/gathered.csv || { echo "the gathered tables differ" >&2; exit 1; }
    echo "  slurm, one task a run   $unpacked_s s, ratio $(echo "$unpacked_s $local_s" | awk '{printf "%.2f", $1 / $2}')"
fi
