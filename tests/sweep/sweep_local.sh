#!/bin/bash
# The sweep driver on this machine: eight small worlds through GNU parallel,
# checked file by file; a rerun that has nothing left to do; the same sweep
# over two ssh hosts (a stand-in ssh that runs the command here) and from a
# CSV of rows, with the same results; sweep files that are refused.
# Usage: sweep_local.sh BUILD_DIR SOURCE_DIR
source "$(dirname "$0")/sweep_lib.sh"
trap 'rm -rf "$WORK"' EXIT
cd "$WORK" || exit 1
small_sweep small.toml

"$SWEEP" run --sim "$SIM" small.toml --out local --cores 2 >local.out 2>&1 || fail "local sweep: $(cat local.out)"
grep -q '^local: 8 runs of 1 thread, 2 at once on 2 cores$' local.out || fail "local jobs: $(cat local.out)"
check_sweep local local
"$SWEEP" gather local >gather.out 2>&1 || fail "gather: $(cat gather.out)"
[ "$(wc -l <local/runs.csv)" = 9 ] && [ "$(grep -c ',finished,1,0,,240,' local/runs.csv)" = 8 ] ||
    fail "runs.csv: $(cat local/runs.csv)"
head -1 local/gathered.csv | grep -q '^run,seed,width,height,steps,threads' || fail "gathered header"
if grep -q stats <<<"$EXTRA"; then
    # 240 steps sampled every 40: seven samples a run, steps 0 to 240.
    [ "$(wc -l <local/gathered.csv)" = $((1 + 8 * 7)) ] || fail "gathered rows: $(wc -l <local/gathered.csv)"
    [ -s local/gathered.png ] && file local/gathered.png | grep -q 'PNG image' || fail "no plot"
fi

# A rerun finds every record finished and touches nothing.
before=$(find local/runs -type f -printf '%p %i %T@\n' | sort)
"$SWEEP" run --sim "$SIM" small.toml --out local --cores 2 >again.out 2>&1 || fail "rerun failed"
grep -q '^8 runs, 8 finished, 0 stopped, 0 to run$' again.out || fail "rerun: $(cat again.out)"
[ "$before" = "$(find local/runs -type f -printf '%p %i %T@\n' | sort)" ] || fail "rerun changed files"

# Two ssh hosts of two cores each, through a stand-in ssh that notes the host
# and runs the command here. It sets SHELL as a login does: GNU parallel's
# remote side runs each task with it, and the test may run without one.
cat >fake-ssh <<SH
#!/bin/bash
echo "\$1" >>"$WORK/hosts.log"
export SHELL=/bin/bash
shift
while [ "\${1#-}" != "\$1" ]; do shift; done
exec bash -c "\$*"
SH
chmod +x fake-ssh
"$SWEEP" run --sim "$SIM" small.toml --out ssh --engine ssh --hosts 2/alpha,2/beta --ssh "$WORK/fake-ssh" >ssh.out 2>&1 ||
    fail "ssh sweep: $(cat ssh.out)"
check_sweep ssh ssh
[ "$(sort -u hosts.log | tr '\n' ' ')" = "alpha beta " ] || fail "hosts used: $(sort hosts.log | uniq -c)"
"$SWEEP" gather ssh >/dev/null 2>&1
[ "$(results local)" = "$(results ssh)" ] || fail "ssh results differ from local ones"

# The same runs from a CSV of rows.
{
    echo "seed,width,height,steps,threads,writes,stats_every"
    for size in "16,8" "24,8"; do
        for s in 11 12 13 14; do echo "$s,$size,240,1,record ${EXTRA//[\",]/},40"; done
    done
} >rows.csv
"$SWEEP" run --sim "$SIM" rows.csv --out csv --cores 2 >csv.out 2>&1 || fail "csv sweep: $(cat csv.out)"
"$SWEEP" gather csv >/dev/null 2>&1
[ "$(results local)" = "$(results csv)" ] || fail "csv results differ from toml ones"

# Every kind of output a run can write, each where the run's directory
# says, and each what the runner gives by hand.
cat >all.toml <<TOML
seeds = [0x2a]
sizes = ["20x12"]
steps = 200
threads = 2
writes = ["record", "stats", "lineage", "picture", "world", "snapshot", "frames"]
stats_every = 50
frames_every = 100
TOML
"$SWEEP" run --sim "$SIM" all.toml --out all --cores 2 >all.out 2>&1 || fail "every output: $(cat all.out)"
d=all/runs/w20-h12-n200-t2-s0000002a
[ "$(cd $d && find . -type f | sort | tr '\n' ' ')" = "./end.world ./frames/frame_000000.png ./frames/frame_000001.png ./frames/frame_000002.png ./lineage.csv ./picture.png ./record.json ./snapshot.txt ./stats.csv ./stderr.txt ./stdout.txt " ] ||
    fail "every output: $(cd $d && find . -type f | sort)"
mkdir hand
"$SIM" --seed 0x2a --width 20 --height 12 --steps 200 --threads 2 --stats hand/stats.csv --stats-every 50 \
    --lineage hand/lineage.csv --picture hand/picture.png --save hand/end.world >/dev/null 2>&1
for f in stats.csv lineage.csv picture.png end.world; do
    cmp -s "hand/$f" "$d/$f" || fail "$f differs from the runner's by hand"
done

# Refused sweep files: a message, status 2, nothing run.
bad=(
    "seeds = [1]|seed_count = 2"
    "sizes = [\"16by8\"]"
    "threads = 65"
    "steps = -1"
    "writes = [\"movie\"]"
    "scripts = [\"no-such.txt\"]"
    "colour = 3"
    "seeds = []"
)
for b in "${bad[@]}"; do
    tr '|' '\n' <<<"$b" >bad.toml
    "$SWEEP" run --sim "$SIM" bad.toml --out badrun >bad.out 2>&1
    rc=$?
    [ "$rc" = 2 ] && grep -q '^morvane-sweep: ' bad.out || fail "'$b': status $rc: $(cat bad.out)"
    [ -e badrun ] && fail "'$b' made the sweep directory"
done
finish local-sweep
