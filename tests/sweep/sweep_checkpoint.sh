#!/bin/bash
# Runs that stop and continue: the runner keeps its checkpoint on SIGTERM
# and every N steps, and a run that finds it continues to the same outputs
# (statistics, lineage, snapshot, picture, end world, frames) as a run that
# never stopped, at another thread count too; it refuses a checkpoint of
# another run and a checkpoint with scripts. A sweep whose runs outlast
# their timeout, and one whose driver and tasks are killed outright after
# the first checkpoints, finish with the outputs of an uninterrupted sweep,
# each later attempt starting from its checkpoint, and the timeouts not
# counted as failures. A row that plays scripts starts again from step 0.
# Usage: sweep_checkpoint.sh BUILD_DIR SOURCE_DIR
source "$(dirname "$0")/sweep_lib.sh"
trap 'rm -rf "$WORK"' EXIT
cd "$WORK" || exit 1
record() { "$PY" -c 'import json,sys; r=json.load(open(sys.argv[1])); print(eval(sys.argv[2]))' "$1" "$2"; }
# (The world file's lineage log holds a step's births in the order the
# threads logged them, so end.world is compared at one thread count only.)
OUTPUTS="s.csv l.csv snap.txt p.png"
outs() { echo "--stats $1/s.csv --stats-every 50 --lineage $1/l.csv --snapshot $1/snap.txt --save $1/end.world --picture $1/p.png --frames $1/fr --frames-every 300"; }
same_outputs() { # DIR DIR: every output and frame equal
    local f
    for f in $OUTPUTS; do cmp -s "$1/$f" "$2/$f" || echo "$f differs"; done
    [ "$(cd "$1/fr" && md5sum *)" = "$(cd "$2/fr" && md5sum *)" ] || echo "the frames differ"
}

# The runner by hand: stopped by SIGTERM half-way, killed outright after a
# checkpoint, then continued on two threads.
RUN="--seed 0x2a --width 96 --height 48 --steps 6000"
mkdir whole cut
"$SIM" $RUN $(outs whole) >/dev/null 2>&1 || fail "the uninterrupted run failed"
"$SIM" $RUN $(outs cut) --checkpoint cut/ck --checkpoint-every 1000 >/dev/null 2>cut1.err &
pid=$!
for _ in $(seq 200); do [ -e cut/ck ] && break; sleep 0.01; done
kill -TERM $pid
wait $pid
rc=$?
step=$(sed -n 4s/step\ //p cut/ck 2>/dev/null)
[ "$rc" = 143 ] && [ "$step" -gt 0 ] && [ "$step" -lt 6000 ] || fail "stopped run: status $rc, checkpoint at step $step: $(cat cut1.err)"
grep -q "stopped by SIGTERM at step $step\$" cut1.err || fail "the checkpoint is not of the stop: $(cat cut1.err)"
"$SIM" $RUN $(outs cut) --checkpoint cut/ck --checkpoint-every 1000 >/dev/null 2>&1 &
pid=$!
for _ in $(seq 300); do [ "$(sed -n 4s/step\ //p cut/ck)" -gt "$step" ] && break; sleep 0.01; done
kill -KILL $pid
wait $pid 2>/dev/null
step2=$(sed -n 4s/step\ //p cut/ck)
[ "$((step2 % 1000))" = 0 ] && [ "$step2" -gt "$step" ] || fail "the periodic checkpoint is at step $step2 (the stop's at $step)"
"$SIM" $RUN $(outs cut) --checkpoint cut/ck --checkpoint-every 1000 --threads 2 --record cut/r.json >/dev/null 2>cut3.err ||
    fail "the continued run: $(cat cut3.err)"
grep -q "^loaded 'cut/ck' at step $step2\$" cut3.err || fail "the continued run did not start at its checkpoint: $(cat cut3.err)"
[ "$(record cut/r.json '(r["finished"], r["steps_asked"], r["steps_made"], r["loaded"]["step"])')" = "(True, 6000, 6000, $step2)" ] ||
    fail "continued run's record: $(cat cut/r.json)"
diff=$(same_outputs whole cut)
[ -z "$diff" ] || fail "the continued run's outputs: $diff"
[ -n "$(awk -F, 'NR > 1 && $4 != ""' whole/l.csv | head -1)" ] || fail "the lineage table holds no death steps to compare"

# What a checkpoint is refused for: one line, nothing run, nothing written.
# NAME|options|status|the line
cases=(
    "another seed|--seed 0x2b --width 96 --height 48 --steps 6000 --checkpoint cut/ck|5|it is another run's (its seed differs)"
    "another size|--seed 0x2a --width 95 --height 48 --steps 6000 --checkpoint cut/ck|5|it is another run's (its width differs)"
    "past the steps|--seed 0x2a --width 96 --height 48 --steps 10 --checkpoint cut/ck|5|is past the 10 steps asked"
    "not a world|--seed 1 --checkpoint cut1.err|5|cannot continue from checkpoint 'cut1.err'"
    "with a script|--seed 1 --script cut1.err --checkpoint new.ck|2|leave out --load and --script"
    "every alone|--seed 1 --checkpoint-every 5|2|--checkpoint-every needs --checkpoint FILE"
)
for c in "${cases[@]}"; do
    IFS='|' read -r name opts want why <<<"$c"
    before=$(md5sum cut/ck)
    "$SIM" $opts --snapshot refused.snap >/dev/null 2>case.err
    rc=$?
    [ "$rc" = "$want" ] && [ "$(wc -l <case.err)" = 1 ] && grep -qF -- "$why" case.err || fail "$name: status $rc: $(cat case.err)"
    [ -e refused.snap ] || [ -e new.ck ] && fail "$name: a refused run wrote"
    [ "$before" = "$(md5sum cut/ck)" ] || fail "$name: the checkpoint changed"
done

# A sweep whose runs outlast their timeout: each attempt is stopped, keeps
# its checkpoint, and the next continues; none counts against retries = 0.
cat >long.toml <<TOML
seeds = [3, 4]
sizes = ["160x80"]
steps = 30000
writes = ["record", "stats", "snapshot", "world", "picture", "frames"]
stats_every = 100
frames_every = 1000
checkpoint_every = 1500
timeout = 3
grace = 20
retries = 0
TOML
sed '/^timeout/d' long.toml >whole.toml
"$SWEEP" run --sim "$SIM" whole.toml --out whole-sweep --cores 2 >whole.out 2>&1 || fail "uninterrupted sweep: $(cat whole.out)"
"$SWEEP" run --sim "$SIM" long.toml --out timed --cores 2 >timed.out 2>&1 || fail "timed-out sweep: $(cat timed.out)"
for run in w160-h80-n30000-t1-s00000003 w160-h80-n30000-t1-s00000004; do
    d=timed/runs/$run
    [ "$(record $d/record.json '(r["finished"], len(r["sweep"]["attempts"]) > 1, all(a["from_step"] > 0 for a in r["sweep"]["attempts"][1:]), all(a.get("continued") for a in r["sweep"]["attempts"][:-1]))')" = \
        "(True, True, True, True)" ] || fail "$run: $(cat $d/record.json)"
    for f in stats.csv snapshot.txt end.world picture.png; do
        cmp -s $d/$f whole-sweep/runs/$run/$f || fail "$run: $f differs from the uninterrupted run's"
    done
    [ "$(cd $d/frames && md5sum *)" = "$(cd whole-sweep/runs/$run/frames && md5sum *)" ] || fail "$run: frames differ"
done
[ -z "$(ls -A timed/runs | grep '^\.')" ] || fail "left in runs: $(ls -A timed/runs)"

# The driver, its engine and its tasks killed outright (a node going down)
# after the first checkpoints: the next run continues from them.
"$PY" -c 'import os, sys; os.setsid(); os.execv(sys.argv[1], sys.argv[1:])' \
    "$SWEEP" run --sim "$SIM" whole.toml --out killed --cores 2 >killed.out 2>&1 &
leader=$!
for _ in $(seq 300); do
    [ "$(ls killed/runs/.*.ckpt/world 2>/dev/null | wc -l)" = 2 ] && break
    sleep 0.02
done
# Every process of the sweep, the runners in their own sessions too.
tree() {
    local p
    for p in $(ps -o pid= --ppid "$1"); do tree "$p"; done
    echo "$1"
}
kill -KILL $(tree $leader) 2>/dev/null
wait $leader 2>/dev/null
[ "$(ls killed/runs/.*.ckpt/world 2>/dev/null | wc -l)" = 2 ] || fail "no checkpoints before the kill: $(ls -AR killed/runs)"
"$SWEEP" run --sim "$SIM" whole.toml --out killed --cores 2 >killed2.out 2>&1 || fail "the run after the kill: $(cat killed2.out)"
for run in w160-h80-n30000-t1-s00000003 w160-h80-n30000-t1-s00000004; do
    d=killed/runs/$run
    [ "$(record $d/record.json 'r["finished"] and r["sweep"]["attempts"][0]["from_step"] >= 1500')" = True ] ||
        fail "$run after the kill: $(cat $d/record.json)"
    for f in stats.csv snapshot.txt end.world picture.png; do
        cmp -s $d/$f whole-sweep/runs/$run/$f || fail "$run after the kill: $f differs"
    done
done

# A row that plays scripts keeps no checkpoint: its runs start from step 0.
echo "calc to 1" >s.txt
printf 'seeds = [5]\nsizes = ["16x8"]\nsteps = 50\nscripts = ["s.txt"]\n' >scripted.toml
"$SWEEP" run --sim "$SIM" scripted.toml --out scripted --dry-run >dry.out 2>&1
grep -q -- '--script' dry.out && ! grep -q -- '--checkpoint' dry.out || fail "scripted row: $(cat dry.out)"
finish checkpoint
