# Shared by the sweep tests: paths, a scratch directory, failure counting and
# the checks every engine's sweep must pass. Sourced with BUILD_DIR and
# SOURCE_DIR as $1 and $2.
set -u
BUILD=$(cd "$1" && pwd)
SRC=$(cd "$2" && pwd)
SIM="$BUILD/morvane-sim"
SWEEP="$SRC/tools/morvane-sweep"
PY=/usr/bin/python3
WORK=$(mktemp -d)
FAILS=0
fail() { echo "FAIL: $*"; FAILS=$((FAILS + 1)); }
finish() {
    [ "$FAILS" = 0 ] && echo "all $1 checks passed"
    exit $((FAILS > 0))
}
command -v parallel >/dev/null || { echo "GNU parallel is not installed"; exit 77; }
"$PY" -c 'import matplotlib' 2>/dev/null || { echo "matplotlib is not installed"; exit 77; }

# What the runner writes besides the record.
EXTRA='"snapshot"'
"$SIM" --help | grep -q -- '--stats ' && EXTRA="$EXTRA, \"stats\""

# The small sweep of the tests: two world sizes, four seeds.
small_sweep() {
    cat >"$1" <<TOML
# eight small worlds
seed_count = 4
seed_start = 11
sizes = ["16x8", "24x8"]
steps = 240
threads = 1
writes = ["record", $EXTRA]
stats_every = 40
TOML
}

# check_sweep DIR ENGINE: the eight runs of small_sweep, file by file.
check_sweep() {
    local dir=$1 engine=$2
    local names
    "$PY" -c 'import json, sys; sys.exit(json.load(open(sys.argv[1]))["sim"] != sys.argv[2])' "$dir/plan.json" "$SIM" ||
        fail "$engine: the sweep ran another runner than the build's $SIM"
    names=$(ls -A "$dir/runs" | tr '\n' ' ')
    local want="w16-h8-n240-t1-s0000000b w16-h8-n240-t1-s0000000c w16-h8-n240-t1-s0000000d w16-h8-n240-t1-s0000000e w24-h8-n240-t1-s0000000b w24-h8-n240-t1-s0000000c w24-h8-n240-t1-s0000000d w24-h8-n240-t1-s0000000e "
    [ "$names" = "$want" ] || fail "$engine: run directories: $names"
    for run in $want; do
        local d="$dir/runs/$run"
        local files
        files=$(ls -A "$d" | tr '\n' ' ')
        case "$files" in
        "record.json snapshot.txt stderr.txt stdout.txt " | "record.json snapshot.txt stats.csv stderr.txt stdout.txt ") ;;
        *) fail "$engine: $run holds: $files" ;;
        esac
        "$PY" - "$d/record.json" "$run" <<'PYEOF' || fail "$engine: record of $run"
import json, re, sys
r = json.load(open(sys.argv[1]))
w, h, n, t, s = re.fullmatch(r"w(\d+)-h(\d+)-n(\d+)-t(\d+)-s([0-9a-f]{8})", sys.argv[2]).groups()
ok = (r["finished"] is True and r["exit_status"] == 0 and r["seed"] == int(s, 16)
      and (r["width"], r["height"], r["steps_asked"], r["steps_made"], r["threads"])
      == (int(w), int(h), int(n), int(n), int(t))
      and r["sweep"]["attempts"][0]["failure"] is None and len(r["sweep"]["attempts"]) == 1)
sys.exit(0 if ok else 1)
PYEOF
    done
    # One run's snapshot is what the runner gives by hand.
    "$SIM" --seed 0xd --width 24 --height 8 --steps 240 --snapshot "$WORK/hand.snap" >/dev/null 2>&1
    cmp -s "$WORK/hand.snap" "$dir/runs/w24-h8-n240-t1-s0000000d/snapshot.txt" ||
        fail "$engine: a run's snapshot differs from the runner's by hand"
}

# The results of a sweep that do not depend on where or when it ran: the
# gathered table, every snapshot and statistics file, and the records less
# their costs.
results() {
    local dir=$1
    cat "$dir/gathered.csv"
    (cd "$dir/runs" && md5sum */snapshot.txt */stats.csv 2>/dev/null)
    "$PY" - "$dir" <<'PYEOF'
import glob, json, sys
for p in sorted(glob.glob(sys.argv[1] + "/runs/*/record.json")):
    r = json.load(open(p))
    for k in ("wall_seconds", "cpu_seconds", "user_seconds", "system_seconds", "peak_memory_kib", "sweep"):
        r.pop(k, None)
    print(json.dumps(r, sort_keys=True))
PYEOF
}

# start_cluster NAME: starts the single-node Slurm cluster of the test NAME
# in WORK/cluster, stopped (and WORK removed) at exit, or by its watcher
# when the test is killed outright, and takes its
# settings; where Slurm is missing the test is skipped, and a cluster that
# does not start fails it.
start_cluster() {
    CLUSTER="$WORK/cluster"
    chmod 755 "$WORK" # the munge user reaches its socket through it
    trap 'bash "$SRC/tests/sweep/slurm_cluster.sh" stop "$CLUSTER"; rm -rf "$WORK"' EXIT
    bash "$SRC/tests/sweep/slurm_cluster.sh" start "$CLUSTER" $$ >"$WORK/cluster.out" 2>"$WORK/cluster.err"
    local rc=$?
    if [ "$rc" = 77 ]; then
        cat "$WORK/cluster.err"
        exit 77
    fi
    [ "$rc" = 0 ] || { fail "the cluster did not start: $(cat "$WORK/cluster.err")"; finish "$1"; }
    eval "$(cat "$WORK/cluster.out")"
}
